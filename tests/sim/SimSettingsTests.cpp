// The unit's settings side: firmware generations, the layout without a relay release time, the
// remark counted in characters, diagnostics clearing, the restart after a reset, and a write word
// whose value never comes.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <thread>

using namespace simtest;

namespace {

std::string command(Wire& w, const std::string& line, const std::string& end = "ETR\r\n") {
  w.send(line + "\r\n");
  return w.readUntil(end);
}

std::vector<std::string> settingsFields(Wire& w) { return splitCommas(lines(body(command(w, "RSETI"))).at(0)); }

// The unit's own record as the 27-field body (26 without the release time), one field replaced.
std::string bodyWith(const std::vector<std::string>& fields, size_t index, const std::string& value) {
  std::string out;
  for (size_t i = 1; i < fields.size(); ++i) out += (i > 1 ? "," : "") + (i == index ? value : fields[i]);
  return out;
}

std::string writeAll(Wire& w, const std::string& body) {
  w.send("WSALL\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  w.send(body + "\r\n");
  return w.readQuiet(500, 5000);
}

}  // namespace

TEST(SimSettings, EachGenerationKeepsItsOwnLayout) {
  struct Case {
    const char* qxv;
    const char* options;
    const char* interval;
    const char* version;
  };
  for (const Case& c : {Case{"0", "1062", "0.9", "Ver.1.20"}, Case{"1", "1062", "001", "Ver.1.30"},
                        Case{"2", "01062", "001", "Ver.2.00"}}) {
    SCOPED_TRACE(c.qxv);
    SimProcess sim({"--tcp", "0", "--fast", "--qxv", c.qxv});
    ASSERT_TRUE(sim.ready());
    Wire w = Wire::tcp(sim.tcpPort());
    auto f = settingsFields(w);
    ASSERT_EQ(f.size(), 28u);
    EXPECT_EQ(f[6], c.options);
    EXPECT_EQ(f[8], c.interval);
    EXPECT_NE(command(w, "CHIDEVER").find(c.version), std::string::npos);
    // Four option digits on a 2.00 unit are refused; its own five are taken.
    std::string wrong = std::string(c.options).size() == 5 ? "1062" : "01062";
    EXPECT_EQ(writeAll(w, bodyWith(f, 6, wrong)), "ACK\r\nNAK\r\n");
    EXPECT_EQ(writeAll(w, bodyWith(f, 6, c.options)), "ACK\r\nETR\r\n");
  }
}

TEST(SimSettings, WithoutReleaseTimeTheRecordHasOneFieldLess) {
  SimProcess sim({"--tcp", "0", "--fast", "--sp2", "--qxv", "1"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  auto f = settingsFields(w);
  ASSERT_EQ(f.size(), 27u);
  EXPECT_EQ(f[22], "1");  // the memory erase method follows the third relay condition
  EXPECT_EQ(writeAll(w, bodyWith(f, 2, "009")), "ACK\r\nETR\r\n");
  EXPECT_EQ(settingsFields(w)[2], "009");
}

TEST(SimSettings, RemarkIsCountedInCharacters) {
  SimProcess sim({"--tcp", "0", "--fast", "--qxv", "1"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  auto f = settingsFields(w);
  std::string kanji;
  for (int i = 0; i < 200; ++i) kanji += "\x90\x6b";  // 震, two bytes
  EXPECT_EQ(writeAll(w, bodyWith(f, 27, kanji)), "ACK\r\nETR\r\n");
  EXPECT_EQ(settingsFields(w)[27], kanji);
  EXPECT_EQ(writeAll(w, bodyWith(f, 27, kanji + "x")), "ACK\r\nNAK\r\n");
}

TEST(SimSettings, DiagnosticsClearedByWdclr) {
  SimProcess sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  EXPECT_NE(command(w, "RDIAG").find("Power On,12"), std::string::npos);
  EXPECT_EQ(command(w, "WDCLR", "ETW\r\n"), "ACK\r\nETW\r\n");
  EXPECT_NE(command(w, "RDIAG").find("Power On,0\r\n"), std::string::npos);
}

TEST(SimSettings, ResetAndNewSettingsMakeTheUnitAwayForAFewSeconds) {
  SimProcess sim({"--tcp", "0", "--fast", "--qxv", "2", "--station", "xxx000"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  EXPECT_EQ(command(w, "SYSRS,xxx000,SYSRS,xxx000,SYSRS,xxx000", "ACK\r\n"), "ACK\r\n");
  QElapsedTimer t;
  t.start();
  w.send("RSETI\r\n");
  EXPECT_EQ(w.readQuiet(500, 1500), "");  // away: the word is lost
  // Back after the restart (a word sent meanwhile would be lost, and the record's 5 s idle
  // disconnect would close the line while waiting for its answer).
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(0, 3300 - t.elapsed())));
  EXPECT_EQ(command(w, "RRTCL").substr(0, 5), "ACK\r\n");

  auto f = settingsFields(w);
  EXPECT_EQ(writeAll(w, bodyWith(f, 1, "007")), "ACK\r\nETR\r\n");
  w.send("RSETI\r\n");
  EXPECT_EQ(w.readQuiet(500, 1500), "");
}

TEST(SimSettings, WriteWordWithoutItsValueIsRefusedSoon) {
  SimProcess sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  QElapsedTimer t;
  t.start();
  w.send("WSLPW\r\n");
  EXPECT_EQ(w.readUntil("NAK\r\n", 10000), "ACK\r\nNAK\r\n");
  EXPECT_LT(t.elapsed(), 8000);
  EXPECT_GE(t.elapsed(), 2500);
  // The unit listens for words again.
  EXPECT_EQ(command(w, "RRTCL").substr(0, 5), "ACK\r\n");
}

TEST(SimSettings, TcpIdleDisconnectFollowsTheRecord) {
  // 2.00 reads the disconnect time as minutes and seconds.
  SimProcess sim({"--tcp", "0", "--fast", "--qxv", "2"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  auto f = settingsFields(w);
  EXPECT_EQ(f[15], "05:00");
  EXPECT_EQ(writeAll(w, bodyWith(f, 15, "00:04")), "ACK\r\nETR\r\n");
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(w.peerClosed(12000));
  EXPECT_GE(t.elapsed(), 3000);
  // 00:00: never closed for idling.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // the restart after new settings
  Wire again = Wire::tcp(sim.tcpPort());
  EXPECT_EQ(writeAll(again, bodyWith(settingsFields(again), 15, "00:00")), "ACK\r\nETR\r\n");
  EXPECT_FALSE(again.peerClosed(6000));
}
