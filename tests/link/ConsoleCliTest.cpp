// zadezi-cli console against the simulated unit: output, exit status and reasons.
#include "Sim.h"
#include "TempDir.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zadezi::test;

namespace {

struct CliRun {
  int status = -1;
  std::string out, err;
};

void startCli(QProcess& p, const TempDir& dir, const QStringList& args) {
  p.setProgram(QString::fromStdString(binaryDir() + "/bin/zadezi-cli"));
  p.setArguments(QStringList{"console"} + args);
  p.setWorkingDirectory(dir.dir.path());
  p.start();
}

// What the run left; a run that did not end in time is killed and reads as status -1.
CliRun collect(QProcess& p, bool ended) {
  CliRun r;
  if (!ended) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

CliRun cli(const TempDir& dir, QStringList args) {
  QProcess p;
  startCli(p, dir, args);
  return collect(p, p.waitForFinished(60000));
}

QString tcp(const Sim& sim) { return QString("127.0.0.1:%1").arg(sim.tcpPort); }

}  // namespace

TEST(ConsoleCli, TcpRepliesAndRefusals) {
  TempDir dir;
  Sim sim({"--tcp", "0", "--fast", "--records", "3", "--fault", "RSETI:nak"});
  ASSERT_TRUE(sim.ready);
  CliRun r = cli(dir, {"--tcp", tcp(sim), "RQINF"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Serial No.,", 0), 0u) << r.out.substr(0, 80);
  EXPECT_FALSE(std::filesystem::exists(dir / "conf.ini"));  // never created by the companion

  r = cli(dir, {"--tcp", tcp(sim), "RSETI"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "NAK...\n");
  EXPECT_NE(r.err.find("NAK"), std::string::npos);

  r = cli(dir, {"--tcp", "127.0.0.1:1", "RQINF"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("接続できません"), std::string::npos) << r.err;

  r = cli(dir, {"--tcp", tcp(sim)});
  EXPECT_EQ(r.status, 2);
}

TEST(ConsoleCli, LoginWithTheKeyOfConfIni) {
  TempDir dir;
  Sim sim({"--tcp", "0", "--login", "--fast", "--key", "00112233445566778899AABBCCDDEEFF"});
  ASSERT_TRUE(sim.ready);
  CliRun r = cli(dir, {"--tcp", tcp(sim), "--login", "CHIDEVER"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("ログインに失敗しました"), std::string::npos) << r.err;

  writeFile(dir / "conf.ini", "[PGCONF]\r\nLOGINKEY=00112233445566778899AABBCCDDEEFF\r\nDATAPATH=/tmp\r\n");
  r = cli(dir, {"--tcp", tcp(sim), "--login", "CHIDEVER"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.err.find("00112233"), std::string::npos);  // the key is never shown

  writeFile(dir / "conf.ini", "[PGCONF]\r\nLOGINKEY=not-a-key\r\nDATAPATH=/tmp\r\n");
  r = cli(dir, {"--tcp", tcp(sim), "--login", "CHIDEVER"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("LOGINKEY"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not-a-key"), std::string::npos);
}

TEST(ConsoleCli, SerialPortFromThePortsMapping) {
  TempDir dir;
  Sim sim({"--pty", "--fast", "--records", "2"});
  ASSERT_TRUE(sim.ready);
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/tmp\r\n[PORTS]\r\nCOM3=" + sim.pty + "\r\nCOM4=/dev/ttyNoSuchPort42\r\n");
  CliRun r = cli(dir, {"--com", "COM3", "RQDAT", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("ACK\r\nQuaxel Waveform Record", 0), 0u) << r.out.substr(0, 80);

  r = cli(dir, {"--com", "COM4", "RQINF"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("ポートのオープンに失敗しました。"), std::string::npos) << r.err;
}

namespace {
// Runs the companion while the test's event loop goes on (a scripted peer needs it).
CliRun cliLive(const TempDir& dir, QStringList args) {
  QProcess p;
  startCli(p, dir, args);
  return collect(p, waitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000));
}

bool received(const std::string& rxLog, const std::string& text) {
  return readFile(rxLog).find(text) != std::string::npos;
}
}  // namespace

// Reply words inside a record are data: station IDs that hold NAK or ETW, over both links.
TEST(ConsoleCli, StationIdsHoldingReplyWordsKeepTheWholeRecord) {
  for (const char* station : {"TANAKA01", "ETW01", "ETR1NAK"}) {
    TempDir dir;
    Sim sim({"--pty", "--tcp", "0", "--fast", "--records", "2", "--station", station});
    ASSERT_TRUE(sim.ready);
    writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/tmp\r\n[PORTS]\r\nCOM3=" + sim.pty + "\r\n");
    for (const QStringList& link : {QStringList{"--com", "COM3"}, QStringList{"--tcp", tcp(sim)}}) {
      CliRun r = cli(dir, link + QStringList{"RQDAT", "2"});
      EXPECT_EQ(r.status, 0) << station << " " << r.err;
      EXPECT_NE(r.out.find(std::string("Station ID,") + station + "\r\n"), std::string::npos) << station;
      EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 10020) << station << " " << link.join(' ').toStdString();
    }
  }
}

// Console-only read words show their payload over TCP/IP as over the serial port; a write word
// carries its value as the second line and waits for its end, and without one nothing is sent.
TEST(ConsoleCli, TcpReadWordsShowTheirPayloadAndWriteWordsCarryTheirValue) {
  TempDir dir;
  const std::string rxLog = (dir / "rx.log").string();
  Sim sim({"--tcp", "0", "--fast", "--rx-log", QString::fromStdString(rxLog)});
  ASSERT_TRUE(sim.ready);
  CliRun r = cli(dir, {"--tcp", tcp(sim), "RDIAG"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Self Check,OK\r\n", 0), 0u) << r.out;
  r = cli(dir, {"--tcp", tcp(sim), "RBATV"});
  EXPECT_EQ(r.out, "Battery,12.6V\r\n");

  r = cli(dir, {"--tcp", tcp(sim), "WIDCD"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(received(rxLog, "WIDCD"));
  r = cli(dir, {"--tcp", tcp(sim), "WIDCD", "ST0042"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ETW"), std::string::npos) << r.out;
  EXPECT_TRUE(received(rxLog, "WIDCD\\r\\n"));
  EXPECT_TRUE(received(rxLog, "ST0042\\r\\n"));
  r = cli(dir, {"--tcp", tcp(sim), "RSETI"});
  EXPECT_NE(r.out.find(",ST0042,"), std::string::npos) << r.out;  // stored, and not "LOGOUT"
}

TEST(ConsoleCli, SerialWriteWordCarriesItsValue) {
  TempDir dir;
  Sim sim({"--pty", "--fast"});
  ASSERT_TRUE(sim.ready);
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/tmp\r\n[PORTS]\r\nCOM3=" + sim.pty + "\r\n");
  CliRun r = cli(dir, {"--com", "COM3", "WIDCD", "ST0077"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ACK\r\nETW\r\n");
  r = cli(dir, {"--com", "COM3", "RSETI"});
  EXPECT_NE(r.out.find(",ST0077,"), std::string::npos) << r.out;
}

// A scripted unit on a real socket: a stale ETR before the command, then the reply, then at once
// the end of the connection.
TEST(ConsoleCli, TcpCountsOnlyItsOwnReplyAndKeepsOneFollowedByTheClose) {
  TempDir dir;
  QTcpServer unit;
  ASSERT_TRUE(unit.listen(QHostAddress::LocalHost, 0));
  QTcpSocket* peer = nullptr;
  QByteArray got;
  QObject::connect(&unit, &QTcpServer::newConnection, [&] {
    peer = unit.nextPendingConnection();
    peer->write("ETR\r\n");  // left over from before
    QObject::connect(peer, &QTcpSocket::readyRead, [&] {
      got += peer->readAll();
      if (got.contains("RQINF\r\n")) {
        peer->write("ACK\r\nrow1\r\nETR\r\n");
        peer->disconnectFromHost();
      }
    });
  });
  CliRun r = cliLive(dir, {"--tcp", QString("127.0.0.1:%1").arg(unit.serverPort()), "RQINF"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "row1\r\n");
}

// A reply cut by a notification, or longer than its buffer, is no success.
TEST(ConsoleCli, InterruptedOrOverflowedRepliesExitWithFive) {
  TempDir dir;
  Sim sim({"--pty", "--tcp", "0", "--fast", "--records", "3", "--fault", "RSETI:quake-during"});
  ASSERT_TRUE(sim.ready);
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/tmp\r\n[PORTS]\r\nCOM3=" + sim.pty + "\r\n");
  CliRun r = cli(dir, {"--com", "COM3", "RSETI"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("地震発生情報"), std::string::npos) << r.err;
  r = cli(dir, {"--tcp", tcp(sim), "RSETI"});
  EXPECT_EQ(r.status, 5) << r.err;
}
