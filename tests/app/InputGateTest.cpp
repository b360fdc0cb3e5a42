#include "Fakes.h"
#include "app/InputGate.h"

#include <gtest/gtest.h>

using namespace zadezi;
using namespace std::chrono_literals;

TEST(InputGate, HoldsInputDuringPauseAndReplaysInOrder) {
  test::FakeScheduler clock;
  std::string got;
  InputGate gate(clock, [&](std::string_view c) { got += c; got += '|'; });
  gate.feed("a");
  gate.pause(700ms, [&] { got += "step|"; });
  gate.feed("b");
  gate.feed("c");
  clock.advance(699ms);
  EXPECT_EQ(got, "a|");
  clock.advance(1ms);
  EXPECT_EQ(got, "a|step|b|c|");
  gate.feed("d");
  EXPECT_EQ(got, "a|step|b|c|d|");
}

TEST(InputGate, ReplayStopsWhenAChunkStartsANewPause) {
  test::FakeScheduler clock;
  std::string got;
  InputGate* g = nullptr;
  InputGate gate(clock, [&](std::string_view c) {
    got += c;
    if (c == "b") g->pause(100ms, [&] { got += "+"; });
  });
  g = &gate;
  gate.hold();
  gate.feed("a");
  gate.feed("b");
  gate.feed("c");
  gate.release();
  EXPECT_EQ(got, "ab");
  clock.advance(100ms);
  EXPECT_EQ(got, "ab+c");
}

TEST(InputGate, ResetDropsHeldInputAndPendingSteps) {
  test::FakeScheduler clock;
  std::string got;
  InputGate gate(clock, [&](std::string_view c) { got += c; });
  gate.pause(500ms, [&] { got += "step"; });
  gate.feed("late");
  gate.reset();
  clock.advance(1s);
  EXPECT_EQ(got, "");
  gate.feed("new");
  EXPECT_EQ(got, "new");
}

TEST(InputGate, HeldInputIsCappedAndTheSourceIsAskedToStopReading) {
  test::FakeScheduler clock;
  size_t got = 0;
  std::vector<bool> full;
  InputGate gate(clock, [&](std::string_view c) { got += c.size(); }, 4096);
  gate.onFull = [&](bool f) { full.push_back(f); };
  gate.hold();
  const std::string chunk(1024, 'x');
  for (int i = 0; i < 4; ++i) gate.feed(chunk);
  EXPECT_EQ(full, std::vector<bool>{true});  // the fourth chunk reached the limit
  // A source that keeps sending anyway: held to twice the limit, the rest counted as dropped.
  for (int i = 0; i < 100; ++i) gate.feed(chunk);
  EXPECT_EQ(gate.heldBytes(), 8192u);
  EXPECT_EQ(gate.dropped(), 96u);
  gate.release();
  EXPECT_EQ(got, 8192u);
  EXPECT_EQ(full, (std::vector<bool>{true, false}));
}

// Bytes that arrive while a message box is open wait until it is answered and the handler that
// asked has returned; then they come in order.
TEST(InputGate, InputDuringAQuestionIsHandledAfterTheAnswerInOrder) {
  test::FakeScheduler clock;
  std::string got;
  InputGate gate(clock, [&](std::string_view c) { got += c; });
  gate.feed("a");
  const bool answer = gate.whileAsking([&] {
    gate.feed("b");  // the box's nested event loop delivers bytes
    gate.feed("c");
    got += "[answered]";
    return true;
  });
  got += "[handler goes on]";
  EXPECT_TRUE(answer);
  EXPECT_EQ(got, "a[answered][handler goes on]");
  gate.feed("d");
  clock.runAll();
  EXPECT_EQ(got, "a[answered][handler goes on]bcd");
}
