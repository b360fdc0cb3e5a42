// zadezi-cli monitor on each of the four channels, with the simulated unit pushing a quake.
#include "FreePorts.h"
#include "Sim.h"
#include "TempDir.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <sstream>

namespace zadezi::test {
namespace {

// Runs the real zadezi-cli as a child process in a temporary directory and judges it by its output
// and exit code. Each test starts a Monitor on one channel, lets a simulated unit or a plain
// socket send a quake, waits for a text to appear, then ends the child and checks what it
// collected. Output read while waiting is appended to out or err, so later checks see the whole
// run. A child still running when its test returns early is killed by the destructor.
struct Monitor {
  QProcess p;
  std::string out;
  Monitor(const TempDir& dir, QStringList args) {
    p.setProgram(QString::fromStdString(binaryDir() + "/bin/zadezi-cli"));
    p.setArguments(QStringList{"monitor"} + args);
    p.setWorkingDirectory(dir.dir.path());
    p.start();
    p.waitForStarted(5000);
  }
  ~Monitor() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(3000);
    }
  }
  std::string err;
  bool waitForError(const std::string& text, int ms = 60000) {
    return waitUntil([&] {
      // Each read drains the pipe, so the pieces are joined before searching; a text split over
      // two reads is still found.
      err += p.readAllStandardError().toStdString();
      return err.find(text) != std::string::npos;
    }, ms);
  }
  bool waitFor(const std::string& text, int ms = 30000) {
    return waitUntil([&] {
      out += p.readAllStandardOutput().toStdString();
      return out.find(text) != std::string::npos;
    }, ms);
  }
  // SIGTERM ends it like an interrupt: exit 0 once the output is out.
  int stop() {
    p.terminate();
    // The negative results stand apart from real exit codes: -1 for no exit within five seconds,
    // -2 for a crash.
    if (!p.waitForFinished(5000)) return -1;
    // Picks up what the child wrote after the last waitFor.
    out += p.readAllStandardOutput().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (size_t i = out.find(text); i != std::string::npos; i = out.find(text, i + 1)) ++n;
    return n;
  }
};

// The condition never holds, so this waits the full time.
void settle(int ms) { waitUntil([] { return false; }, ms); }

TEST(MonitorCli, UdpJsonUntilInterrupted) {
  TempDir dir;
  const int port = freeUdpPort();
  Monitor m(dir, {"--udp", QString::number(port), "--json"});
  // The port must be bound before the quake starts, since a datagram sent to an unbound port is
  // lost.
  settle(500);
  Sim sim({"--udp-push", QString("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(sim.ready);
  sim.control("quake 3");
  ASSERT_TRUE(m.waitFor("\"keyword\":\"EQEND\"")) << m.out;
  EXPECT_EQ(m.stop(), 0);
  std::istringstream lines(m.out);
  std::string first;
  std::getline(lines, first);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first.rfind("{\"keyword\":\"EQUAK\",\"time\":\"", 0), 0u) << first;
  EXPECT_NE(first.find("\"fields\":[\"EQUAK\",\"ST0001\",\"001\","), std::string::npos) << first;
  EXPECT_NE(m.out.find("\"summary\":[\"Trigger Time,"), std::string::npos) << m.out;
  // The largest notification carries the values of the record the quake leaves.
  double top = 0;
  for (size_t at = m.out.find("\"peak\":"); at != std::string::npos; at = m.out.find("\"peak\":", at + 1))
    top = std::max(top, std::stod(m.out.substr(at + 7)));
  char expected[64];
  // Two decimals, as in the summary: a top of 38.1 is looked for as 38.10.
  std::snprintf(expected, sizeof expected, "\"Max Acc(gal),%.2f\"", top);
  EXPECT_NE(m.out.find(expected), std::string::npos) << expected << "\n" << m.out;
}

TEST(MonitorCli, TcpServerCountsMessagesAndStops) {
  TempDir dir;
  const int port = freeTcpPort();
  Monitor m(dir, {"--tcp-server", QString::number(port), "--count", "2"});
  settle(500);
  QTcpSocket unit;
  unit.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(unit.waitForConnected(5000));
  unit.write("EQUAK,ST9,1,2005/1/2 0:00:00,4,3.6,8.2,123.4\r\nETR\r\nEQEND\r\nJMA,4\r\nEND\r\n");
  // waitForFinished runs no event loop for this socket, so the bytes must leave its buffer here.
  unit.flush();
  ASSERT_TRUE(m.p.waitForFinished(20000)) << m.out;
  m.out += m.p.readAllStandardOutput().toStdString();
  EXPECT_EQ(m.p.exitCode(), 0);
  // The detection time is the stamp less one second: 2005/1/2 0:00:00 becomes 2005/1/1 23:59:59.
  EXPECT_EQ(m.out,
            "地震感知時刻 2005/1/1 23:59:59  震度階相当値 4  計測震度相当値 3.6  ＳＩ値 8.2  最大加速度 123.4\n"
            "EQEND | JMA,4\n");
}

TEST(MonitorCli, TcpClientOnTheUnitsCommandFace) {
  TempDir dir;
  Sim sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready);
  Monitor m(dir, {"--tcp", QString("127.0.0.1:%1").arg(sim.tcpPort)});
  settle(1000);
  sim.control("quake 4");
  ASSERT_TRUE(m.waitFor("EQEND")) << m.out;
  EXPECT_GE(m.count("地震感知時刻"), 1) << m.out;
  EXPECT_EQ(m.stop(), 0);
}

TEST(MonitorCli, ComOnThePseudoTerminal) {
  TempDir dir;
  Sim sim({"--pty", "--fast"});
  ASSERT_TRUE(sim.ready);
  // Written before the child starts, because its working directory is where it finds COM3 mapped
  // to the pseudo-terminal.
  writeFile(dir / "conf.ini", "[PORTS]\r\nCOM3=" + sim.pty + "\r\n");
  Monitor m(dir, {"--com", "COM3"});
  settle(1000);
  sim.control("quake 4");
  ASSERT_TRUE(m.waitFor("EQEND")) << m.out;
  EXPECT_GE(m.count("地震感知時刻"), 1) << m.out;
  // A second after the summary the unit pushes the record; it is saved and passes the checks.
  ASSERT_TRUE(m.waitForError("EWAVE saved ")) << m.err;
  EXPECT_EQ(m.stop(), 0);
  // 12 is the length of the searched text, so the path starts right after it and runs to the line
  // end.
  const size_t at = m.err.find("EWAVE saved ") + 12;
  const std::string file = m.err.substr(at, m.err.find('\n', at) - at);
  EXPECT_EQ(std::filesystem::path(file).parent_path(), dir.path());
  QProcess check;
  check.start(QString::fromStdString(binaryDir() + "/bin/zadezi-cli"), {"check", QString::fromStdString(file)});
  ASSERT_TRUE(check.waitForFinished(30000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString() << check.readAllStandardError().toStdString();
}

TEST(MonitorCli, UsageAndChannelFailures) {
  TempDir dir;
  auto run = [&](QStringList args) {
    Monitor m(dir, args);
    m.p.waitForFinished(10000);
    return m.p.exitCode();
  };
  // Exit code 2 covers bad usage: no channel, port 0, or two channels at once.
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"--udp", "0"}), 2);
  EXPECT_EQ(run({"--udp", "5000", "--tcp-server", "5001"}), 2);
  writeFile(dir / "conf.ini", "[PORTS]\r\nCOM3=" + (dir / "no-such-device").string() + "\r\n");
  // The arguments are valid here but the device does not exist, which gives 3 instead.
  EXPECT_EQ(run({"--com", "COM3"}), 3);
}

}  // namespace
}  // namespace zadezi::test
