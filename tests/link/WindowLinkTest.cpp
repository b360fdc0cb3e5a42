/*
 * Runs a WindowLink over fake serial ports with a fake scheduler, operator and log, and checks
 * what its client hears. Bytes fed to the port reach the client as chunks, and a stop or a timeout
 * ends the exchange. The finish is posted to the scheduler, so a test has to run the clock before
 * it can see onFinished. The fakes of a Rig and its client write to one Recorder, whose entries
 * the tests pick out by their first word.
 */
#include "LinkFakes.h"
#include "link/WindowLink.h"

#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::test;
using namespace std::chrono_literals;

namespace {

// What a records or settings exchange would do, recorded.
struct Client final : WindowLinkClient {
  explicit Client(Recorder& r) : rec(r) {}
  void onChunk(std::string_view c) override { chunks += c; }
  void onAcknowledged() override { rec.add("acknowledged"); }
  void onReplyEnd(FrameEnd end) override {
    rec.add(std::string("end ") + FrameEndName(end));
    // Lets a test call back into the link, such as stop(), while the link is still inside its own
    // callback.
    if (afterEnd) afterEnd(end);
  }
  void onTimeout(WindowTimeout t) override { rec.add(t == WindowTimeout::Send ? "timeout send" : "timeout receive"); }
  void onLineFailed(const std::string& reason) override { rec.add("failed " + reason); }
  void onFinished() override {
    rec.add("finished");
    ++finished;
  }
  Recorder& rec;
  std::string chunks;
  int finished = 0;
  std::function<void(FrameEnd)> afterEnd;
};

// Member order matters: rec comes first because the fakes take its address, and link comes after
// the four objects it is built on.
struct Rig {
  Recorder rec;
  FakeScheduler clock{&rec};
  FakeOperator op{&rec};
  FakeLog log{&rec};
  FakeSerialFactory ports{&rec};
  WindowLink link{ports, clock, op, log};
  Client client{rec};
  FakeSerial& port() { return *ports.last; }
  // The clock moves before onTick(), so a pause that runs out within the second has done its work
  // when the limits are counted.
  void tick(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(1s);
      link.onTick();
    }
  }
};

}  // namespace

TEST(WindowLink, RunsACommandReadsInChunksOfItsSizeAndClosesAfterTheWriteLeft) {
  Rig t;
  ASSERT_EQ(t.link.open("/dev/pts/9", PortTemplate{}, t.client), SerialOpenResult::Opened);
  EXPECT_EQ(t.port().readSize, DataReadSize);
  t.client.afterEnd = [&](FrameEnd) { t.link.stop(); };
  t.link.expect(code::Rqinf);
  ASSERT_TRUE(t.link.writeLine("RQINF"));
  EXPECT_TRUE(t.link.awaiting());
  // 5 + 300 + 2 + 5 = 312 bytes; the client joins its chunks, so the comparison holds however the
  // reply was divided.
  std::string reply = "ACK\r\n" + std::string(300, 'x') + "\r\nETR\r\n";
  t.port().feed(reply);
  EXPECT_EQ(t.client.chunks, reply);
  EXPECT_EQ(t.link.framer().reply(), reply);
  EXPECT_EQ(t.client.finished, 0);  // posted, not inside the handler
  t.clock.runAll();
  EXPECT_EQ(t.client.finished, 1);
  EXPECT_TRUE(t.port().closed);
  t.port().drain();
  EXPECT_EQ(t.port().written, "RQINF\r\n");  // written before the close, still delivered
  EXPECT_FALSE(t.link.busy());
  EXPECT_EQ(t.rec.only("end"), std::vector<std::string>{"end complete"});
}

TEST(WindowLink, SendLimitBeforeTheAcknowledgementAndGapLimitAfterIt) {
  {
    Rig t;
    t.link.open("/dev/pts/9", PortTemplate{}, t.client);
    t.link.expect(code::Rqinf);
    t.link.writeLine("RQINF");
    t.tick(4);
    EXPECT_TRUE(t.rec.only("timeout").empty());
    // Four silent seconds pass without a timeout and the fifth reaches the send limit, as no ACK
    // has come.
    t.tick(1);
    EXPECT_EQ(t.rec.only("timeout"), std::vector<std::string>{"timeout send"});
    t.clock.runAll();
    // The timeout finishes the exchange by itself; the test never calls stop().
    EXPECT_EQ(t.client.finished, 1);
  }
  {
    // A record that keeps arriving for a minute is never cut: the limits are a silent unit's
    // and a gap's, and the record number line does not re-arm the first.
    Rig t;
    t.link.open("/dev/pts/9", PortTemplate{}, t.client);
    t.link.expect(code::Rqdat);
    t.link.writeLine("RQDAT");
    t.port().feed("ACK\r\n");
    t.link.pause(700ms, [&] { t.link.writeLine("5"); });
    for (int s = 0; s < 60; ++s) {
      t.tick(1);
      t.port().feed(std::string(128, '1') + "\r\n");
    }
    EXPECT_TRUE(t.rec.only("timeout").empty());
    // The ACK ended the wait for an acknowledgement, and the "5" written when the pause ran out
    // did not start a new one.
    EXPECT_FALSE(t.link.awaiting());
    // Each round ticks and then feeds, so the gap starts from zero here: nine quiet seconds pass
    // and the tenth is the timeout.
    t.tick(9);
    EXPECT_TRUE(t.rec.only("timeout").empty());
    t.tick(1);
    EXPECT_EQ(t.rec.only("timeout"), std::vector<std::string>{"timeout receive"});
  }
}

TEST(WindowLink, BorrowedLineIsHandedBackOpenWithItsOwnCallbacks) {
  Recorder rec;
  FakeSerial line(&rec);
  std::string lenderGot;
  line.onBytes = [&](std::string_view b) { lenderGot += b; };
  Rig t;
  // The lender's onBytes is already set at this point; the link takes its place until the exchange
  // finishes, then puts it back.
  t.link.borrow(line, t.client);
  t.client.afterEnd = [&](FrameEnd) { t.link.stop(); };
  t.link.expect(code::Rseti);
  t.link.writeLine("RSETI");
  line.feed("ACK\r\n1,2\r\nETR\r\n");
  t.clock.runAll();
  EXPECT_EQ(t.client.finished, 1);
  EXPECT_FALSE(line.closed);
  EXPECT_TRUE(lenderGot.empty());
  line.feed("OK\r\n");  // the modem line's own reader again
  EXPECT_EQ(lenderGot, "OK\r\n");
  EXPECT_EQ(t.client.chunks, "ACK\r\n1,2\r\nETR\r\n");
}

// While a question is on screen nothing reaches the exchange; what came meanwhile follows the
// answer, in order. A flood during a pause makes the port stop reading instead of queueing.
TEST(WindowLink, BytesDuringAQuestionOrAPauseWaitAndAreBounded) {
  Rig t;
  t.link.open("/dev/pts/9", PortTemplate{}, t.client);
  t.link.expect(code::Rqdat);
  t.port().feed("ACK\r\npart1\r\n");
  t.op.answers = {true};
  t.op.onAsk = [&] { t.port().feed("part2\r\nETR\r\n"); };
  std::string seenDuringBox;
  ASSERT_TRUE(t.link.ask(sj("再送信を行いますか？"), sj("確認"), Icon::Question));
  seenDuringBox = t.client.chunks;
  EXPECT_EQ(seenDuringBox, "ACK\r\npart1\r\n");
  EXPECT_TRUE(t.rec.only("end").empty());
  // The bytes held during the question are delivered from the scheduler, not by ask() itself, so
  // part2 appears only after this.
  t.clock.runAll();
  EXPECT_EQ(t.client.chunks, "ACK\r\npart1\r\npart2\r\nETR\r\n");
  EXPECT_EQ(t.rec.only("end"), std::vector<std::string>{"end complete"});

  // The first reply is complete but nothing stopped the link, so a second one can be awaited on
  // the same open port.
  t.link.expectFollowUp(code::Rqdat);
  t.link.pause(2000ms, [] {});
  const std::string junk(128, 'j');
  for (int i = 0; i < 2000; ++i) t.port().feed(junk);  // 256 KB during the pause
  EXPECT_FALSE(t.port().reading);                      // the port was asked to stop
  EXPECT_GT(t.link.droppedChunks(), 0u);               // and what it sent anyway is bounded
  t.clock.advance(2000ms);
  EXPECT_TRUE(t.port().reading);
  // The first reply's 24 bytes fit in the 30; of the 256000 fed during the pause, at most twice
  // the held limit may come through.
  EXPECT_LE(t.client.chunks.size(), 30u + 2 * DefaultHeldLimit);
}

TEST(WindowLink, OpenFailureKeepsTheReasonAndRunsNothing) {
  Rig t;
  t.ports.status = SerialOpenResult::OpenFailed;
  // The returned status and the cause are kept apart: open() gives the general failure,
  // openCause() the particular one.
  t.ports.cause = SerialOpenResult::Busy;
  t.ports.reason = "Device or resource busy; the port is in use by another program";
  EXPECT_EQ(t.link.open("/dev/ttyS0", PortTemplate{}, t.client), SerialOpenResult::OpenFailed);
  EXPECT_EQ(t.link.openCause(), SerialOpenResult::Busy);
  EXPECT_NE(t.link.openFailure().find("in use"), std::string::npos);
  EXPECT_FALSE(t.link.busy());
  // The message is announced to the fake operator before the write that raises it; with no port
  // open, writeLine() reports the error and returns false.
  t.op.expectMessage("ERROR: COM_Write_Port");
  EXPECT_FALSE(t.link.writeLine("RQINF"));
}
