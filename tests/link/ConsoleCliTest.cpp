// zadezi-cli console against the simulated unit: output, exit status and reasons.
#include "Sim.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace zadezi::test;

namespace {

struct CliRun {
  int status = -1;
  std::string out, err;
};

CliRun cli(const TempDir& dir, QStringList args) {
  QProcess p;
  p.setProgram(QString::fromStdString(binaryDir() + "/bin/zadezi-cli"));
  p.setArguments(QStringList{"console"} + args);
  p.setWorkingDirectory(dir.dir.path());
  p.start();
  CliRun r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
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
