// The simulator's store shapes and misbehaviours that the data management exchanges meet: a busy
// unit, continuous recordings where a test wants them, a full store, a long list, dummy messages
// inside and before replies, a slow TCP link.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <thread>

using namespace simtest;

namespace {

// Finds the first line whose first comma field begins with the key and returns the fields after
// it, so index 0 belongs to record 1. The match is by prefix: "Z-" takes whichever Z- line comes
// first. An empty result means that no line matched or that the line held nothing but its key.
std::vector<std::string> listRow(const std::string& payload, const std::string& key) {
  for (auto& l : lines(payload)) {
    auto f = splitCommas(l);
    if (!f.empty() && f[0].rfind(key, 0) == 0) return std::vector<std::string>(f.begin() + 1, f.end());
  }
  return {};
}

std::string rqinf(Wire& w) {
  w.send("RQINF\r\n");
  return body(w.readUntil("ETR\r\n", 10000));
}

// Unlike rqinf, this returns the raw reply with ACK and terminator still on, so callers strip it
// with body(). The pause keeps the record number apart from the word, as two separate sends.
std::string rqdat(Wire& w, int n) {
  w.send("RQDAT\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  w.send(std::to_string(n) + "\r\n");
  return w.readUntil("ETR\r\n", 15000);
}

}  // namespace

TEST(SimStore, ContinuousRecordingsWhereAsked) {
  SimProcess sim({"--tcp", "0", "--fast", "--records", "8", "--continuous", "4-6,7-8"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  // Record k sits at index k - 1: group 4-6 is trigger[3] to trigger[5], group 7-8 is trigger[6]
  // and trigger[7]. Members of a group share one trigger time.
  const auto trigger = listRow(rqinf(w), "Trigger");
  ASSERT_EQ(trigger.size(), 8u);
  EXPECT_NE(trigger[1], trigger[2]) << "the default pairing of records 2 and 3 is gone";
  EXPECT_EQ(trigger[3], trigger[4]);
  EXPECT_EQ(trigger[4], trigger[5]);
  EXPECT_NE(trigger[2], trigger[3]);
  EXPECT_EQ(trigger[6], trigger[7]);
  const auto record = listRow(rqinf(w), "Record");
  EXPECT_NE(record[3], record[4]) << "each part keeps its own record time";

  // Deleting one record of a recording deletes the whole recording.
  w.send("WQCLR\r\n");
  EXPECT_EQ(w.readUntil("\r\n"), "ACK\r\n");
  w.send("05\r\n");
  EXPECT_EQ(w.readUntil("\r\n"), "ETW\r\n");
  // Deleting 5 takes 4, 5 and 6 with it; of eight records five remain, and they are numbered anew
  // from 1 without a gap.
  EXPECT_EQ(listRow(rqinf(w), "Data No"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  SimProcess none({"--tcp", "0", "--fast", "--records", "4", "--continuous", "none"});
  ASSERT_TRUE(none.ready());
  Wire n = Wire::tcp(none.tcpPort());
  const auto single = listRow(rqinf(n), "Trigger");
  ASSERT_EQ(single.size(), 4u);
  EXPECT_NE(single[1], single[2]);

  int code = 0;
  runSim({"--records", "5", "--continuous", "4-6", "--print-list"}, &code);
  EXPECT_EQ(code, 2) << "a group past the store is refused";
}

TEST(SimStore, SixtyOneRecordsAndALongList) {
  SimProcess sim({"--tcp", "0", "--fast", "--capacity", "61", "--records", "61", "--long-list", "9000"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  const std::string list = rqinf(w);
  EXPECT_GE(list.size(), 9000u);
  EXPECT_EQ(listRow(list, "Data No").size(), 61u);
  EXPECT_EQ(listRow(list, "Z-").size(), 61u);
  EXPECT_GT(list.find("Remark"), list.find("Z-Max")) << "padding follows the list lines";
  // The 61st record is there to be read.
  EXPECT_EQ(body(rqdat(w, 61)), runSim({"--capacity", "61", "--records", "61", "--print-record", "61"}));
}

TEST(SimStore, BusyUnitAnswersTheDeletionLate) {
  SimProcess sim({"--tcp", "0", "--fast", "--fault", "WQCLR:busy:1500"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  w.send("WQCLR\r\n");
  EXPECT_EQ(w.readUntil("\r\n"), "ACK\r\n");
  // The clock starts before the value line goes out, because the delay falls on the answer to the
  // value and not on the ACK of the word.
  QElapsedTimer t;
  t.start();
  w.send("01\r\n");
  // Gives up after 500 ms of silence, or 900 ms at most, both short of the 1500 ms delay, so the
  // ETW is still to come for the next read.
  EXPECT_EQ(w.readQuiet(500, 900), "") << "nothing before the unit is done";
  EXPECT_EQ(w.readUntil("ETW\r\n", 10000), "ETW\r\n");
  EXPECT_GE(t.elapsed(), 1500);
}

TEST(SimStore, DummyMessagesInsideAndBeforeReplies) {
  const std::string record = runSim({"--print-record", "1"});
  ASSERT_GT(record.size(), 100000u);
  struct Case {
    std::string fault;
    std::string dummy;
    bool inside;
  } cases[] = {
      {"RQDAT:dummy-inside", "EDUMY\r\nETR\r\n", true},
      {"RQDAT:dummy-inside:bare", "EDUMY\r\n", true},
      {"RQDAT:dummy-before", "EDUMY\r\nETR\r\n", false},
      {"RQDAT:dummy-before:bare", "EDUMY\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    SimProcess sim({"--tcp", "0", "--fast", "--fault", QString::fromStdString(c.fault)});
    ASSERT_TRUE(sim.ready());
    Wire w = Wire::tcp(sim.tcpPort());
    w.send("RQDAT\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w.send("1\r\n");
    // Read to the real terminator: the whole record and its ETR line at the end.
    std::string reply = w.readUntil(record.substr(record.size() - 40) + "ETR\r\n", 15000);
    const size_t at = reply.find(c.dummy);
    ASSERT_NE(at, std::string::npos);
    if (c.inside) {
      EXPECT_GT(at, reply.size() / 4);
      EXPECT_EQ(reply[at - 1], '\n') << "the dummy starts a line";
    } else {
      EXPECT_EQ(at, 0u);
    }
    // With the dummy cut out, the reply must match byte for byte: the message is inserted between
    // the unit's bytes and replaces none of them.
    reply.erase(at, c.dummy.size());
    EXPECT_EQ(reply, "ACK\r\n" + record + "ETR\r\n");
  }
}

TEST(SimStore, TcpThrottledToAChosenRate) {
  SimProcess sim({"--tcp", "0", "--fast", "--tcp-rate", "8000", "--long-list", "6000"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  QElapsedTimer t;
  t.start();
  const std::string list = rqinf(w);
  EXPECT_GE(list.size(), 6000u);
  // 6000 bytes at 8000 a second take 750 ms; the bound of 600 leaves some slack for timing.
  EXPECT_GE(t.elapsed(), 600) << "6 KB at 8 KB/s";
  EXPECT_GT(w.reads().size(), 5u) << "arrived in pieces";
}
