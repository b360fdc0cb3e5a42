// zadezi-cli settings against the simulated unit: get, set back, the prompts, the clock and the
// password, over TCP/IP with login, over a pseudo-terminal and over a dialled line.
#include "../link/ModemSim.h"
#include "../link/Sim.h"
#include "TempDir.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <regex>

using namespace zadezi::test;

namespace {

// The outcome of one program run: its exit code, -1 if it had to be killed after the time limit,
// or -2 if it ended abnormally.
struct CliRun {
  int status = -1;
  std::string out, err;
};

CliRun cli(const TempDir& dir, QStringList args, const std::string& input = {}) {
  QProcess p;
  p.setProgram(QString::fromStdString(binaryDir() + "/bin/zadezi-cli"));
  p.setArguments(QStringList{"settings"} + args);
  // File names such as conf.ini and unit.txt are relative, so each test's directory keeps its
  // ports and files to itself.
  p.setWorkingDirectory(dir.dir.path());
  p.start();
  p.write(input.c_str());
  // Ends the program's standard input, so a prompt with no answer left reads end of file instead
  // of waiting.
  p.closeWriteChannel();
  CliRun r;
  if (!p.waitForFinished(90000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

// Replaces the rest of the line that starts with key. The first group matches the start of the
// text or the newline before the key and is put back by $1, so a key that merely ends another name
// is left alone. Both arguments go into the regex call unescaped, so they must hold no special
// characters.
std::string replaceLine(std::string text, const std::string& key, const std::string& value) {
  return std::regex_replace(text, std::regex("(^|\n)" + key + " = [^\n]*"), "$1" + key + " = " + value);
}

class SettingsCli : public ::testing::TestWithParam<bool> {};

TEST_P(SettingsCli, GetSetClockPassword) {
  const bool tcp = GetParam();
  TempDir dir;
  // The list has the same shape on both paths. The port goes after --tcp, while --pty takes no
  // value, so a second --fast fills that place.
  Sim sim({tcp ? "--tcp" : "--pty", tcp ? "0" : "--fast", "--fast", "--login", "--qxv", "1", "--password", "pw7788"});
  ASSERT_TRUE(sim.ready);
  QStringList link = tcp ? QStringList{"--tcp", QString("127.0.0.1:%1").arg(sim.tcpPort), "--login"}
                         : QStringList{"--com", "COM1"};
  // Maps COM1 to the simulator's pseudo-terminal, so the program opens it as a serial port.
  if (!tcp) writeFile(dir / "conf.ini", "[PORTS]\r\nCOM1=" + sim.pty + "\r\n");

  CliRun got = cli(dir, link + QStringList{"get"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("serial = 123456\nstartCondition = 005\n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("remark = 模擬装置\n"), std::string::npos);

  std::string edited = replaceLine(got.out, "startCondition", "1");  // sent as 003
  edited = replaceLine(edited, "idCode", "FLEET1");
  edited = replaceLine(edited, "remark", "共通テンプレート");
  writeFile(dir / "unit.txt", edited);
  // Without --yes and with empty input the question goes unanswered, which counts as a refusal:
  // status 1.
  CliRun refused = cli(dir, link + QStringList{"set", "unit.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("設定を送信しますか？"), std::string::npos) << refused.err;
  EXPECT_EQ(cli(dir, link + QStringList{"get"}).out, got.out);  // nothing was sent

  CliRun set = cli(dir, link + QStringList{"set", "unit.txt", "--yes"});
  ASSERT_EQ(set.status, 0) << set.err;
  CliRun after = cli(dir, link + QStringList{"get"});
  // The file said 1, but the unit holds the three-digit 003, so the expected text is the edited
  // one with just that line changed.
  EXPECT_EQ(after.out, replaceLine(edited, "startCondition", "003"));

  CliRun json = cli(dir, link + QStringList{"get", "--json"});
  EXPECT_NE(json.out.find("  \"idCode\": \"FLEET1\",\n"), std::string::npos) << json.out;

  CliRun clock = cli(dir, link + QStringList{"clock", "--set-now"});
  ASSERT_EQ(clock.status, 0) << clock.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(clock.out, m, std::regex("offset ([-+][0-9]+) s")));
  // The offset is in whole seconds, and one second of difference is allowed for the time between
  // setting and reading.
  EXPECT_LE(std::abs(std::stoi(m[1])), 1) << clock.out;

  EXPECT_EQ(cli(dir, link + QStringList{"password"}, "wrong\nZq9Kx2\n").status, 1);
  CliRun pw = cli(dir, link + QStringList{"password"}, "pw7788\nZq9Kx2\n");
  EXPECT_EQ(pw.status, 0) << pw.err;
  // The new password may not be echoed on either output, even when the change succeeds.
  EXPECT_EQ((pw.out + pw.err).find("Zq9Kx2"), std::string::npos);

  // A set without a file is a usage error, status 2, as against 1 for a refused or failed
  // operation.
  EXPECT_EQ(cli(dir, link + QStringList{"set"}).status, 2);
  // One key alone is not a complete record; the error must name endCondition, which is absent.
  writeFile(dir / "bad.txt", "startCondition = 5\n");
  CliRun bad = cli(dir, link + QStringList{"set", "bad.txt", "--yes"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("\"endCondition\""), std::string::npos) << bad.err;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SettingsCli, ::testing::Values(true, false));

// Over the dialled line: read, write and read back, the clock set and read; the modem's 700 ms
// between WSALL and its body; each run dials and hangs up.
TEST(SettingsCliModem, GetSetClockOverTheCall) {
  TempDir dir;
  ModemSim sim({"--modem-number", "0312345678", "--qxv", "1"});
  ASSERT_TRUE(sim.ready);
  writeFile(dir / "conf.ini", "[MODEMS]\r\nSIM=" + sim.pty + "\r\n");
  const QStringList link = {"--modem", "SIM", "--dial", "0312345678"};

  CliRun got = cli(dir, link + QStringList{"get"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("serial = 123456\nstartCondition = 005\n"), std::string::npos) << got.out;
  EXPECT_NE(got.err.find("モデム通信: 接続しました。"), std::string::npos) << got.err;
  EXPECT_NE(got.err.find("モデム通信: 切断しました。"), std::string::npos) << got.err;

  std::string edited = replaceLine(got.out, "idCode", "DIAL01");
  edited = replaceLine(edited, "remark", "ダム管理棟");
  writeFile(dir / "unit.txt", edited);
  CliRun set = cli(dir, link + QStringList{"set", "unit.txt", "--yes"});
  ASSERT_EQ(set.status, 0) << set.err;
  // Compares the whole output, so a field that changed without being edited fails as well.
  EXPECT_EQ(cli(dir, link + QStringList{"get"}).out, edited);

  const std::string rx = sim.rxLog();
  // The log holds control characters in escaped form, hence the doubled backslashes.
  const size_t word = rx.find(" modem WSALL\\r\\n");
  ASSERT_NE(word, std::string::npos) << rx;
  // If the word is on the first line, rfind gives npos and adding 1 wraps to 0, the start of the
  // log.
  const size_t wordStart = rx.rfind('\n', word) + 1;
  const size_t bodyStart = rx.find('\n', word) + 1;
  // Each log line begins with a time in milliseconds, and stol stops at the first character after
  // it. The limit is 650 rather than 700 to leave room for timing jitter.
  EXPECT_GE(std::stol(rx.substr(bodyStart)) - std::stol(rx.substr(wordStart)), 650) << rx;

  CliRun clock = cli(dir, link + QStringList{"clock", "--set-now"});
  ASSERT_EQ(clock.status, 0) << clock.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(clock.out, m, std::regex("offset ([-+][0-9]+) s")));
  // The time is taken at the press; the modem's 500 + 700 ms pass before the unit has it.
  EXPECT_LE(std::abs(std::stoi(m[1])), 3) << clock.out;

  EXPECT_EQ(cli(dir, link + QStringList{"password"}).status, 2);  // the unit takes it over TCP/IP only
  // Naming a modem without a number to dial is a usage error.
  EXPECT_EQ(cli(dir, QStringList{"--modem", "SIM", "get"}).status, 2);
  // A number the simulator does not answer gives status 3, separate from refusal and usage errors.
  CliRun busy = cli(dir, QStringList{"--modem", "SIM", "--dial", "999", "get"});
  EXPECT_EQ(busy.status, 3);
  EXPECT_NE(busy.err.find("接続できませんでした (NO ANSWER)"), std::string::npos) << busy.err;
}

}  // namespace
