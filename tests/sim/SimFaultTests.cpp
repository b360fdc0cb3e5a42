// The simulator's named faults and its behaviour on bad input.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

using namespace simtest;

namespace {

class ControlledSim {
public:
  explicit ControlledSim(QStringList args) : sim_(args << "--control-port" << "0" << "--fast") {
    std::string c = sim_.face("CONTROL");
    if (!c.empty()) control_.emplace(Wire::tcp(std::stoi(c.substr(c.rfind(':') + 1))));
  }
  bool ready() const { return sim_.ready() && control_ && control_->ok(); }
  SimProcess& sim() { return sim_; }
  // Switches faults through the control port and waits for the unit's answer.
  std::string run(const std::string& line) {
    control_->send(line + "\n");
    return control_->readUntil("\n");
  }

private:
  SimProcess sim_;
  std::optional<Wire> control_;
};

std::string rqdat(Wire& w, int n, const std::string& end = "ETR\r\n") {
  w.send("RQDAT\r\n");
  w.send(std::to_string(n) + "\r\n");
  return w.readUntil(end, 10000);
}

}  // namespace

TEST(SimFaults, EachFaultShapesTheReply) {
  ControlledSim u({"--tcp", "0"});
  ASSERT_TRUE(u.ready());
  Wire w = Wire::tcp(u.sim().tcpPort());
  w.send("RSETI\r\n");
  const std::string normal = w.readUntil("ETR\r\n");
  const std::string settings = normal.substr(5, normal.size() - 10);  // between ACK and ETR
  ASSERT_EQ(normal, "ACK\r\n" + settings + "ETR\r\n");

  struct Case {
    std::string fault;
    std::function<void(Wire&)> check;
  } cases[] = {
      {"RSETI:nak", [](Wire& c) { EXPECT_EQ(c.readQuiet(300), "NAK\r\n"); }},
      {"RSETI:silent", [](Wire& c) { EXPECT_EQ(c.readQuiet(400), ""); }},
      {"RSETI:ack-no-terminator", [&](Wire& c) { EXPECT_EQ(c.readQuiet(400), "ACK\r\n" + settings); }},
      {"RSETI:stale-etr", [&](Wire& c) { EXPECT_EQ(c.readQuiet(400), "ETR\r\n" + normal); }},
      {"RSETI:split:7:30",
       [&](Wire& c) {
         c.reads().clear();
         EXPECT_EQ(c.readUntil("ETR\r\n"), normal);
         EXPECT_GE(c.reads().size(), normal.size() / 7 / 2);  // arrived in pieces, not at once
       }},
      {"*:nak", [](Wire& c) { EXPECT_EQ(c.readQuiet(300), "NAK\r\n"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(u.run("fault " + c.fault), "OK fault\n");
    w.send("RSETI\r\n");
    c.check(w);
    EXPECT_EQ(u.run("clear-faults"), "OK clear-faults\n");
    w.send("RSETI\r\n");
    EXPECT_EQ(w.readUntil("ETR\r\n"), normal);  // cleared: back to normal
  }

  // A limited fault wears off.
  u.run("fault RSETI:nak:times=1");
  w.send("RSETI\r\n");
  EXPECT_EQ(w.readUntil("\r\n"), "NAK\r\n");
  w.send("RSETI\r\n");
  EXPECT_EQ(w.readUntil("ETR\r\n"), normal);

  // Two-line words: a refused word swallows its value line; without terminator the value gets none.
  u.run("fault WQCLR:nak:times=1");
  w.send("WQCLR\r\n");
  w.send("01\r\n");
  EXPECT_EQ(w.readQuiet(300), "NAK\r\n");
  u.run("fault WSALL:ack-no-terminator:times=1");
  w.send("WSALL\r\n");
  EXPECT_EQ(w.readQuiet(200), "ACK\r\n");
  w.send(settings.substr(settings.find(',') + 1));
  EXPECT_EQ(w.readQuiet(300), "");
}

TEST(SimFaults, RecordFaults) {
  ControlledSim u({"--tcp", "0"});
  ASSERT_TRUE(u.ready());
  Wire w = Wire::tcp(u.sim().tcpPort());
  const std::string normal = body(rqdat(w, 1));
  ASSERT_EQ(checkWaveform(normal), "");

  struct Case {
    std::string fault, reason;
  } cases[] = {{"RQDAT:bad-record:peak", "peak X"}, {"RQDAT:bad-record:field", "field"}, {"RQDAT:bad-record:lines", "lines"}};
  for (auto& c : cases) {
    u.run("fault " + c.fault + ":times=1");
    EXPECT_EQ(checkWaveform(body(rqdat(w, 1))), c.reason) << c.fault;
  }
  EXPECT_EQ(body(rqdat(w, 1)), normal);  // each wore off after one record

  // An earthquake notification in the middle of the record.
  u.run("fault RQDAT:quake-during:times=1");
  std::string reply = rqdat(w, 1);  // up to the notification's own terminator
  reply += w.readUntil("ETR\r\n", 10000);
  std::string text = body(reply);
  size_t q = text.find("EQUAK,");
  ASSERT_NE(q, std::string::npos);
  ASSERT_GT(q, text.size() / 4);
  size_t e = text.find("ETR\r\n", q);
  ASSERT_NE(e, std::string::npos);
  EXPECT_EQ(text.substr(0, q) + text.substr(e + 5), normal);
}

TEST(SimFaults, HangUpDropsTheConnectionHalfWay) {
  ControlledSim u({"--tcp", "0", "--pty", "--modem-pty", "--modem-number", "123"});
  ASSERT_TRUE(u.ready());
  u.run("fault RQDAT:hangup");

  Wire t = Wire::tcp(u.sim().tcpPort());
  std::string got = rqdat(t, 1, "never");
  EXPECT_EQ(got.rfind("ACK\r\nQuaxel", 0), 0u);
  EXPECT_EQ(got.find("ETR"), std::string::npos);
  EXPECT_TRUE(t.peerClosed());

  // The modem loses its carrier instead.
  Wire m = Wire::pty(u.sim().face("MODEM"));
  m.send("ATE0D123\r");
  ASSERT_EQ(m.readUntil("CONNECT 57600\r\n", 3000), "ATE0D123\r\r\nCONNECT 57600\r\n");
  got = rqdat(m, 1, "NO CARRIER\r\n");
  EXPECT_EQ(got.rfind("ACK\r\n", 0), 0u);
  EXPECT_EQ(got.substr(got.size() - 14), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(got.find("ETR"), std::string::npos);

  // A serial line cannot hang up: the reply just stops, and the line serves on.
  Wire s = Wire::pty(u.sim().face("PTY"));
  s.send("RQDAT\r\n1\r\n");
  got = s.readQuiet(400);
  EXPECT_EQ(got.find("ETR"), std::string::npos);
  u.run("clear-faults");
  s.send("RQINF\r\n");
  EXPECT_EQ(s.readUntil("ETR\r\n").rfind("ACK\r\nSerial No.", 0), 0u);

  Wire again = Wire::tcp(u.sim().tcpPort());
  again.send("RQINF\r\n");
  EXPECT_EQ(again.readUntil("ETR\r\n").rfind("ACK\r\nSerial No.", 0), 0u);
}

TEST(SimBadInput, GarbageAndDisconnectsNeverStopTheUnit) {
  ControlledSim u({"--tcp", "0", "--pty"});
  ASSERT_TRUE(u.ready());
  {
    Wire w = Wire::tcp(u.sim().tcpPort());
    // Over-long line: one NAK, the rest of it up to its line end dropped.
    w.send(std::string(5000, 'A'));
    w.send("\r\n");
    EXPECT_EQ(w.readQuiet(300), "NAK\r\n");
    // Binary garbage: refused line by line, never more than a NAK per line.
    std::mt19937 rng(7);
    std::string junk;
    for (int i = 0; i < 4000; ++i) junk += static_cast<char>(rng() % 256);
    w.send(junk);
    w.send("\r\n");
    std::string answers = w.readQuiet(300);
    size_t lf = static_cast<size_t>(std::count(junk.begin(), junk.end(), '\n')) + 1;
    EXPECT_EQ(answers.size() % 5, 0u);
    EXPECT_LE(answers.size() / 5, lf);
    for (size_t i = 0; i < answers.size(); i += 5) EXPECT_EQ(answers.substr(i, 5), "NAK\r\n");
    w.send(std::string("RQ\0INF\r\n", 8));
    EXPECT_EQ(w.readQuiet(300), "NAK\r\n");
    w.send("RQINF\r\n");
    EXPECT_EQ(w.readUntil("ETR\r\n").rfind("ACK\r\n", 0), 0u);
    // Gone in the middle of a record.
    w.send("RQDAT\r\n1\r\n");
    w.readBytes(2000);
  }
  {
    Wire s = Wire::pty(u.sim().face("PTY"));
    s.send("RQDAT\r\n1\r\n");
    s.readBytes(2000);
  }
  {
    // A client that asks and asks but never reads is hung up on instead of buffered without end.
    Wire greedy = Wire::tcp(u.sim().tcpPort());
    std::string asks;
    for (int i = 0; i < 150; ++i) asks += "RQDAT\r\n1\r\n";
    greedy.send(asks);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(greedy.peerClosed(10000));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Wire w = Wire::tcp(u.sim().tcpPort());
  w.send("RQINF\r\n");
  EXPECT_EQ(w.readUntil("ETR\r\n").rfind("ACK\r\nSerial No.", 0), 0u);
  // A new opener of the serial line gets no left-overs of the record in transfer.
  Wire s = Wire::pty(u.sim().face("PTY"));
  s.send("RQINF\r\n");
  EXPECT_EQ(s.readUntil("ETR\r\n").rfind("ACK\r\nSerial No.", 0), 0u);
}

// Faults aimed at one record or at the k-th use of a word.
TEST(SimFaults, AimedAtOneRecordOrTheKthUse) {
  ControlledSim u({"--tcp", "0", "--fast", "--records", "4"});
  ASSERT_TRUE(u.ready());
  Wire w = Wire::tcp(u.sim().tcpPort());
  u.run("fault RQDAT:bad-record:lines:record=3");
  u.run("fault RQDAT:nak:record=2");
  EXPECT_EQ(checkWaveform(body(rqdat(w, 1))), "");
  EXPECT_EQ(rqdat(w, 2, "NAK\r\n"), "ACK\r\nNAK\r\n");  // acknowledged, then refused
  EXPECT_EQ(checkWaveform(body(rqdat(w, 3))), "lines");
  EXPECT_EQ(checkWaveform(body(rqdat(w, 3))), "lines");  // every time, until cleared
  EXPECT_EQ(checkWaveform(body(rqdat(w, 4))), "");

  u.run("clear-faults");
  u.run("fault WQCLR:nak:nth=2");
  std::vector<std::string> answers;
  for (const char* n : {"04", "03", "03"}) {
    w.send("WQCLR\r\n");
    std::string a = w.readUntil("\r\n");
    if (a == "ACK\r\n") {
      w.send(std::string(n) + "\r\n");
      a += w.readUntil("\r\n");
    } else {
      w.send(std::string(n) + "\r\n");  // swallowed with the refused word
    }
    answers.push_back(a);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"ACK\r\nETW\r\n", "NAK\r\n", "ACK\r\nETW\r\n"}));
}

TEST(SimFaults, CloseAfterTheReplyAndAWidenedRecord) {
  ControlledSim u({"--tcp", "0", "--fast", "--records", "2"});
  ASSERT_TRUE(u.ready());
  u.run("fault RQDAT:long-record:280816");
  Wire w = Wire::tcp(u.sim().tcpPort());
  w.send("RQDAT\r\n");
  ASSERT_EQ(w.readUntil("ACK\r\n"), "ACK\r\n");
  w.send("1\r\n");
  const std::string rest = w.readUntil("ETR\r\n", 15000);
  EXPECT_EQ(rest.size() + 2, 280816u);  // the CR LF after ACK came with it
  EXPECT_EQ(checkWaveform(rest.substr(0, rest.size() - 5)), "");

  u.run("clear-faults");
  u.run("fault RINIT:close-after");
  w.send("RINIT\r\n");
  const std::string reply = w.readUntil("ETR\r\n");
  EXPECT_EQ(reply.substr(reply.size() - 5), "ETR\r\n");
  EXPECT_TRUE(w.peerClosed());
}
