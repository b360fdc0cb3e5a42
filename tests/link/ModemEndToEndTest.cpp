// The modem line over the simulated unit's Hayes modem on a real pseudo-terminal.
#include "ModemFakes.h"
#include "ModemSim.h"
#include "Sim.h"
#include "TempDir.h"
#include "app/QtScheduler.h"
#include "link/HayesModemLine.h"
#include "link/qt/QtModemPort.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zadezi;
using namespace zadezi::test;

namespace {

// Sets a real modem line on a pseudo-terminal, with operator, log and view faked. The ini file is
// written in the constructor body, after the line has been built, so the tests rely on the modem
// settings being read when dialling and not at construction.
struct Rig {
  TempDir dir;
  Recorder rec;
  QtScheduler clock;
  FakeOperator op{&rec};
  FakeLog log{&rec};
  FakeModemView view{&rec};
  QtModemPortFactory ports;
  IniFile ini{dir / "conf.ini"};
  HayesModemLine line{ports, clock, op, log, view, ini};

  explicit Rig(const std::string& device, const std::string& init = "ATE0V1&C1&D2") {
    writeFile(dir / "conf.ini", "[MODEMS]\r\nSIM=" + device + "\r\n[MODEM:SIM]\r\nINIT=" + init + "\r\nTIMEOUT=5\r\n");
  }
  // True means that the attempt has settled, not that it succeeded: a busy line ends in
  // Disconnected and a missing modem in Idle, so callers check connected() as well. As Idle also
  // ends the wait, dial() must have left that state before it returns.
  bool dial(const std::string& number) {
    line.dial(sj(number));
    return waitUntil([&] {
      return line.state() == HayesModemLine::State::Connected || line.state() == HayesModemLine::State::Disconnected ||
             line.state() == HayesModemLine::State::Idle;
    }, 15000);
  }
  bool idle() {
    return waitUntil([&] { return line.state() == HayesModemLine::State::Idle; }, 15000);
  }
  // One command over the lent line, up to its terminator.
  std::string exchange(const std::string& word, const std::string& terminator = "ETR\r\n") {
    // The port is lent only during a call; without one the text "no call" makes the caller's
    // search fail with a readable reason.
    ModemDataPort* port = line.dataPort();
    if (!port) return "no call";
    std::string got;
    // Set before the write so that no early bytes are missed. The bytes are gathered in one
    // string, so a terminator split over two reads is still found.
    port->onBytes = [&](std::string_view b) { got += b; };
    port->write(word + "\r\n");
    waitUntil([&] { return got.find(terminator) != std::string::npos; }, 15000);
    // Gives the line back without ending the call. On a timeout the part received so far is
    // returned, which the caller's check then prints.
    port->close();
    return got;
  }
  // Compares whole log lines, so the text must include its closing \r\n.
  bool logged(const std::string& text) const {
    return std::find(log.lines.begin(), log.lines.end(), text) != log.lines.end();
  }
};

}  // namespace

TEST(ModemEndToEnd, DialExchangeAndHangUp) {
  // The unit's number has hyphens and the dialled one has none: they must still match.
  ModemSim sim({"--modem-number", "03-1234-5678", "--records", "3"});
  ASSERT_TRUE(sim.ready);
  Rig rig(sim.pty);
  ASSERT_TRUE(rig.dial("0312345678"));
  ASSERT_TRUE(rig.line.connected()) << rig.rec.joined();
  // The operator is offered the modem list once, with the single entry of the ini file at index 0.
  EXPECT_EQ(rig.rec.only("choose"), (std::vector<std::string>{"choose 0: SIM (Quaxel simulated modem)"}));
  EXPECT_EQ(rig.view.status, "モデム通信: 接続しました。");
  EXPECT_TRUE(rig.logged("モデム通信: 0312345678 にダイアル中\r\n"));

  // The exchange gives the line back and the device stays open: a second one runs on the same call.
  const std::string list = rig.exchange("RQINF");
  EXPECT_NE(list.find("Data No,1,2,3\r\n"), std::string::npos) << list;
  EXPECT_NE(rig.exchange("RQINF").find("Serial No.,123456\r\n"), std::string::npos);

  rig.line.hangUp();
  ASSERT_TRUE(rig.idle());
  EXPECT_TRUE(rig.logged("モデム通信: 切断しました\r\n"));
  EXPECT_FALSE(rig.logged("モデム通信: 切断に失敗\r\n"));
  EXPECT_EQ(rig.view.status, "モデム通信: 切断しました。");
  EXPECT_TRUE(rig.view.dial);
  EXPECT_FALSE(rig.view.hangUp);
  const std::string rx = sim.rxLog();
  // The hang-up must reach the modem as a command; the program's own state alone would not show
  // that.
  EXPECT_NE(rx.find("modem ATH0\\r"), std::string::npos) << rx;
}

// A failed call does not fall back to Idle by itself. It stays Disconnected, with ダイヤル disabled,
// until the operator hangs up.
TEST(ModemEndToEnd, BusyAndNoAnswerStayUntilHangUp) {
  for (const char* result : {"BUSY", "NO_ANSWER"}) {
    SCOPED_TRACE(result);
    // Only 111 is answered; other numbers get the given result. The same modem can therefore
    // refuse the first call and accept the second.
    ModemSim sim({"--modem-number", "111", "--modem-result", result});
    ASSERT_TRUE(sim.ready);
    Rig rig(sim.pty);
    ASSERT_TRUE(rig.dial("0399999999"));
    EXPECT_EQ(rig.line.state(), HayesModemLine::State::Disconnected);
    std::string word = result;
    // The option is spelled with an underscore, but the modem reports words with a space:
    // NO_ANSWER is logged as NO ANSWER.
    std::replace(word.begin(), word.end(), '_', ' ');
    EXPECT_TRUE(rig.logged("モデム通信: 接続できませんでした (" + word + ")\r\n")) << rig.rec.joined();
    EXPECT_FALSE(rig.view.dial);
    rig.line.hangUp();
    ASSERT_TRUE(rig.idle());
    EXPECT_TRUE(rig.view.dial);  // ダイヤル is usable again
    // And a second dial works from the beginning.
    ASSERT_TRUE(rig.dial("111"));
    EXPECT_TRUE(rig.line.connected());
  }
}

TEST(ModemEndToEnd, FarEndHangUpDisablesTheCall) {
  ModemSim sim({"--modem-number", "123"});
  ASSERT_TRUE(sim.ready);
  Rig rig(sim.pty);
  ASSERT_TRUE(rig.dial("123"));
  ASSERT_TRUE(rig.line.connected());
  sim.control("hangup");
  // Idle is reached without hangUp(), so the line must notice the lost call and release the device
  // on its own.
  ASSERT_TRUE(rig.idle());
  EXPECT_TRUE(rig.logged("モデム通信: 相手側が回線を切断しました\r\n"));
  EXPECT_FALSE(rig.view.connected);
  EXPECT_TRUE(rig.view.dial);
  EXPECT_FALSE(rig.view.hangUp);
}

TEST(ModemEndToEnd, EachNumberReachesItsOwnUnit) {
  // The extra unit is given as number, serial number, station ID and record count.
  // 200=654321,DAM001,2 therefore answers RQINF with that serial number, DAM001 and data numbers 1
  // and 2.
  ModemSim sim({"--modem-number", "100", "--modem-unit", "200=654321,DAM001,2"});
  ASSERT_TRUE(sim.ready);
  Rig rig(sim.pty);
  ASSERT_TRUE(rig.dial("200"));
  ASSERT_TRUE(rig.line.connected());
  const std::string list = rig.exchange("RQINF");
  EXPECT_NE(list.find("Serial No.,654321\r\nStation ID,DAM001\r\nData No,1,2\r\n"), std::string::npos) << list;
  rig.line.hangUp();
  ASSERT_TRUE(rig.idle());
  ASSERT_TRUE(rig.dial("100"));
  EXPECT_NE(rig.exchange("RQINF").find("Serial No.,123456\r\n"), std::string::npos);
}

TEST(ModemEndToEnd, AModemThatIsNotThereIsReported) {
  Rig rig("/dev/nonexistent-modem");
  rig.line.dial(sj("123"));
  ASSERT_TRUE(rig.idle());
  EXPECT_EQ(rig.op.shown, (std::vector<std::string>{"モデムが接続されていない可能性があります。"}));
  EXPECT_TRUE(rig.view.dial);
}

TEST(ModemEndToEnd, AModemThatDisappearsMidCallIsReportedAndDialIsBack) {
  // Held by pointer and killed through its process, so that the pseudo-terminal vanishes while the
  // rig still has it open.
  auto sim = std::make_unique<ModemSim>(QStringList{"--modem-number", "123"});
  ASSERT_TRUE(sim->ready);
  Rig rig(sim->pty);
  ASSERT_TRUE(rig.dial("123"));
  ASSERT_TRUE(rig.line.connected());
  bool told = false;
  // The borrower of the line must hear of the failure as well as the operator, or its exchange
  // would wait for bytes that cannot come.
  rig.line.dataPort()->onFailure = [&](const std::string&) { told = true; };
  sim->process.kill();  // the device goes away under the call
  sim->process.waitForFinished(3000);
  ASSERT_TRUE(rig.idle()) << rig.rec.joined();
  EXPECT_TRUE(told);
  EXPECT_EQ(rig.op.shown, (std::vector<std::string>{"モデムとの通信に失敗しました。"}));
  EXPECT_TRUE(rig.view.dial);
  EXPECT_FALSE(rig.view.hangUp);
  EXPECT_FALSE(rig.view.connected);
}

// Runs the command-line program as a separate process. BUSY applies only to numbers other than the
// unit's own, so one simulated modem covers both the good and the refused call.
TEST(ModemEndToEnd, CompanionConsoleDialsRunsTheWordAndHangsUp) {
  ModemSim sim({"--modem-number", "0312345678", "--modem-result", "BUSY", "--records", "2"});
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  writeFile(dir / "conf.ini", "[MODEMS]\r\nSIM=" + sim.pty + "\r\n");
  // Returns the exit code, or -1 on a timeout and -2 after a crash, so neither can pass for one of
  // the codes expected below.
  auto cli = [&](QStringList args, std::string* out = nullptr, std::string* errText = nullptr) {
    QProcess p;
    p.setProgram(QString::fromStdString(binaryDir() + "/bin/zadezi-cli"));
    p.setArguments(QStringList{"console"} + args);
    // The program finds the conf.ini written above through its working directory.
    p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    p.start();
    if (!p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    if (out) *out = p.readAllStandardOutput().toStdString();
    if (errText) *errText = p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  };
  std::string out, errText;
  EXPECT_EQ(cli({"--modem", "SIM", "--dial", "03-1234-5678", "RQINF"}, &out, &errText), 0) << errText;
  // rfind with position 0 tests the beginning only: the reply must come first on standard output,
  // while the status messages go to standard error.
  EXPECT_EQ(out.rfind("Serial No.,123456\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("Data No,1,2\r\n"), std::string::npos) << out;
  EXPECT_NE(errText.find("モデム通信: 接続しました。"), std::string::npos) << errText;
  EXPECT_NE(errText.find("モデム通信: 切断しました。"), std::string::npos) << errText;
  EXPECT_NE(sim.rxLog().find("modem ATH0\\r"), std::string::npos);  // hung up, not left off the hook

  // A write word and its value over the call.
  EXPECT_EQ(cli({"--modem", "SIM", "--dial", "0312345678", "WRTCL", "261218120000"}, &out, &errText), 0) << errText;
  EXPECT_EQ(out.rfind("ACK\r\n", 0), 0u) << out;
  EXPECT_NE(sim.rxLog().find("modem 261218120000\\r\\n"), std::string::npos) << sim.rxLog();  // the value went out

  // Code 3 stands for a link that could not be made, here a busy number and then a modem name that
  // is not in the ini file. Standard output stays empty, so a script cannot take a message for
  // data.
  EXPECT_EQ(cli({"--modem", "SIM", "--dial", "0399999999", "RQINF"}, &out, &errText), 3);
  EXPECT_NE(errText.find("接続できませんでした (BUSY)"), std::string::npos) << errText;
  EXPECT_EQ(out, "");
  EXPECT_EQ(cli({"--modem", "OTHER", "--dial", "0312345678", "RQINF"}, &out, &errText), 3);
  EXPECT_NE(errText.find("OTHER"), std::string::npos) << errText;
  // Code 2 is for arguments that do not fit together: a modem without a number, or a modem and a
  // COM port at once.
  EXPECT_EQ(cli({"--modem", "SIM", "RQINF"}), 2);  // no number
  EXPECT_EQ(cli({"--modem", "SIM", "--dial", "1", "--com", "COM1", "RQINF"}), 2);  // two links
}
