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
