/*
 * Runs whole calls through HayesModemLine on the fakes, then checks conf.ini reading, line error
 * names and SerialConsole working over a connected call. A test scripts the answers, starts an
 * action such as dial or hangUp, advances the virtual clock and feeds the modem's result by hand.
 * Scripted replies need the clock to move, while fed bytes reach the line at once. Checks compare
 * the line's state with the Recorder's lines, whose order is part of what is tested, so many tests
 * clear the Recorder just before the step they examine.
 */
#include "LinkFakes.h"
#include "ModemFakes.h"
#include "TempDir.h"
#include "link/LineError.h"
#include "link/SerialConsole.h"
#include "link/HayesModemLine.h"

#include <gtest/gtest.h>

#include <random>

using namespace zadezi;
using namespace zadezi::test;
using namespace std::chrono_literals;

namespace {

// Members are built in this order and destroyed in reverse: `line` holds the others by reference,
// so it must stay last. The constructor body writes conf.ini after `ini` and `line` exist, so the
// tests depend on the file being read later, at use.
struct Rig {
  TempDir dir;
  Recorder rec;
  FakeScheduler clock;
  FakeOperator op{&rec};
  FakeLog log{&rec};
  FakeModemView view{&rec};
  FakeModemFactory ports{&rec, &clock};
  IniFile ini{dir / "conf.ini"};
  HayesModemLine line{ports, clock, op, log, view, ini};

  explicit Rig(const std::string& conf = "[MODEMS]\r\nUSB=/dev/ttyACM0\r\n") { writeFile(dir / "conf.ini", conf); }
  // Usable only after a successful open, since `last` starts out null. It means the newest port,
  // which after a probe and a reopen is the one dialled on.
  FakeModemPort& port() { return *ports.last; }
  void run(std::chrono::milliseconds ms = 10ms) { clock.advance(ms); }
  // Dials and lets the modem answer up to the dial's result.
  void dialToResult(const std::string& number = "0312345678") {
    line.dial(sj(number));
    // Replies take 1 ms each. One modem needs four before the dial line (AT, ATI, then AT and the
    // init string after reopening), two modems need six, so 20 ms leaves room.
    run(20ms);
  }
  void connect() {
    dialToResult();
    port().feed("\r\nCONNECT 57600\r\n");
  }
  // Keeps the recorded order and drops lines with none of the prefixes. The break stops a line
  // that matches two prefixes from being listed twice. An expected list also proves absence: a
  // prefix asked for but not in the result means no such event happened.
  std::vector<std::string> lines(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> out;
    for (const auto& l : rec.lines)
      for (auto p : prefixes)
        if (l.compare(0, p.size(), p) == 0) {
          out.push_back(l);
          break;
        }
    return out;
  }
};

using Lines = std::vector<std::string>;

}  // namespace

// Both devices are opened, asked AT and ATI and closed again before the chooser appears; only then
// is the chosen one reopened and initialised. Desk's own settings show in the second open (19200)
// and in "ATDP", where a modem without DIALMODE=PULSE gets "ATDT".
TEST(HayesModemLine, DialProbesChoosesInitialisesAndConnects) {
  Rig rig("[MODEMS]\r\nUSB=/dev/ttyACM0\r\nDesk=/dev/ttyS4\r\n[MODEM:Desk]\r\nSPEED=19200\r\nDIALMODE=PULSE\r\n");
  rig.view.choice = 1;
  rig.dialToResult();
  EXPECT_EQ(rig.lines({"open", "write", "close", "choose", "dial", "hangup", "status"}),
            (Lines{"dial off", "hangup on", "open /dev/ttyACM0 57600", "write \"AT\\r\"", "write \"ATI\\r\"",
                   "close /dev/ttyACM0", "open /dev/ttyS4 19200", "write \"AT\\r\"", "write \"ATI\\r\"",
                   "close /dev/ttyS4", "choose 0: USB (Sim modem 1) | 1: Desk (Sim modem 1)",
                   "open /dev/ttyS4 19200", "write \"AT\\r\"", "write \"ATE0V1&C1&D2\\r\"",
                   "status \"0312345678 にダイアル中\"", "write \"ATDP0312345678\\r\""}));
  // The modem has sent no result yet: the call counts as placed from the dial line on, but not as
  // connected.
  EXPECT_EQ(rig.line.state(), HayesModemLine::State::Dialling);
  EXPECT_TRUE(rig.line.callPlaced());
  rig.rec.clear();
  // The result may come in pieces, and noise before it means nothing.
  rig.port().feed("\r\nRING\r\nCONN");
  rig.port().feed("ECT 57600\r\n");
  EXPECT_TRUE(rig.line.connected());
  EXPECT_EQ(rig.rec.lines, (Lines{"call connected", "hangup on", "menu off", "log \"モデム通信: 接続しました\\r\\n\"",
                                  "status \"モデム通信: 接続しました。\""}));
}

// A failed dial does not return to Idle by itself. The line stays Disconnected with hang-up
// enabled and dial disabled until hangUp() is called. NO DIALTONE and ERROR also raise a message
// box; the other results are only logged.
TEST(HayesModemLine, ResultsOtherThanConnectStayUntilHangUpThenIdle) {
  struct Case {
    const char* result;  // fed after the dial; empty: nothing within the time-out
    std::vector<std::string> shown;
    const char* logged;
  };
  const Case cases[] = {
      {"BUSY", {}, "接続できませんでした (BUSY)"},
      {"NO ANSWER", {}, "接続できませんでした (NO ANSWER)"},
      {"NO CARRIER", {}, "接続できませんでした (NO CARRIER)"},
      {"NO DIALTONE", {"message \" LINEERR_DIALDIALTONE\" [Error] None"}, "接続できませんでした (NO DIALTONE)"},
      {"ERROR", {"message \" LINEERR_OPERATIONFAILED\" [Error] None"}, "接続できませんでした (ERROR)"},
      {"", {}, "接続できませんでした (応答がありません)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    Rig rig;
    rig.dialToResult();
    rig.rec.clear();
    if (*c.result) {
      rig.port().feed(std::string("\r\n") + c.result + "\r\n");
    } else {
      // The default dial time-out is 60 s. The dial line went out a few milliseconds into the 20
      // ms of dialToResult, so another 60 s passes the deadline.
      rig.run(60s);
    }
    EXPECT_EQ(rig.line.state(), HayesModemLine::State::Disconnected);
    EXPECT_EQ(rig.lines({"message"}), c.shown);
    EXPECT_EQ(rig.log.lines.back(), std::string("モデム通信: ") + c.logged + "\r\n");
    if (!*c.result) {
      EXPECT_EQ(rig.port().written.substr(rig.port().written.size() - 1), "\r");  // the abort
    }
    EXPECT_FALSE(rig.view.dial);
    EXPECT_TRUE(rig.view.hangUp);
    EXPECT_FALSE(rig.view.connected);
    // A late answer after the abort changes nothing; 切断 then ends it and ダイヤル is back.
    rig.port().feed("\r\nOK\r\n");
    rig.rec.clear();
    rig.line.hangUp();
    rig.run(200ms);
    // The view is back in its idle state before the device is closed, so the close comes last in
    // the list.
    EXPECT_EQ(rig.lines({"log", "status", "dial", "hangup", "close", "call", "menu"}),
              (Lines{"log \"モデム通信: 切断しました\\r\\n\"", "status \"モデム通信: 切断しました。\"", "call idle",
                     "hangup off", "dial on", "menu on", "close /dev/ttyACM0"}));
    EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
    EXPECT_FALSE(rig.line.callPlaced());
  }
}

// With no usable modem the dial ends in Idle with the dial button back at once, unlike a failed
// call, which waits for hangUp(). The chooser must not appear, hence "choose" among the prefixes.
TEST(HayesModemLine, NoModemThatAnswersTakesTheNotConnectedPath) {
  struct Case {
    const char* name;
    std::string conf;
    std::function<std::string(const std::string&)> answer;
  };
  // A null answer leaves the factory's default in place; that has no effect here because these two
  // configurations list no device to open.
  const Case cases[] = {
      {"empty list", "[MODEMS]\r\n", nullptr},
      {"no section", "", nullptr},
      {"silent", "[MODEMS]\r\nUSB=/dev/ttyACM0\r\n", [](const std::string&) { return std::string(); }},
      {"garbage", "[MODEMS]\r\nUSB=/dev/ttyACM0\r\n",
       [](const std::string&) { return std::string("\x00\xff OKAY\r\n") + std::string(400, 'x') + "OK\r\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.conf);
    if (c.answer) rig.ports.answers["/dev/ttyACM0"] = c.answer;
    rig.line.dial(sj("0312345678"));
    // Long enough for the probe to give up on a device that sends no usable answer.
    rig.run(5s);
    EXPECT_EQ(rig.lines({"message", "choose"}),
              (Lines{"message \"モデムが接続されていない可能性があります。\" [ERROR] None"}));
    EXPECT_NE(std::find(rig.log.lines.begin(), rig.log.lines.end(),
                        "モデム通信: モデムが接続されていない可能性があります (デフォルト設定読み出し)\r\n"),
              rig.log.lines.end());
    EXPECT_TRUE(rig.view.dial);
    EXPECT_FALSE(rig.view.hangUp);
    EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
  }
}

// A cannot be opened and B answers ERROR, so both drop out. C and D keep their positions in the
// configured list, which is why the rows start at 2 rather than being renumbered from 0.
TEST(HayesModemLine, OnlyModemsAnsweringOkAreOffered) {
  Rig rig("[MODEMS]\r\nA=/dev/a\r\nB=/dev/b\r\nC=/dev/c\r\nD=/dev/d\r\n");
  rig.ports.status["/dev/a"] = ModemOpenResult::Missing;
  rig.ports.answers["/dev/b"] = [](const std::string&) { return std::string("\r\nERROR\r\n"); };
  // An echoing modem that knows no ATI still answers "OK".
  rig.ports.answers["/dev/c"] = [](const std::string& w) {
    // Echoes the command without its final \r, then \r and the result. For ATI the result is
    // ERROR, so C is offered without a name in brackets.
    return w.substr(0, w.size() - 1) + "\r" + (w == "ATI\r" ? "\r\nERROR\r\n" : "\r\nOK\r\n");
  };
  rig.line.dial(sj("1"));
  rig.run(10s);
  EXPECT_EQ(rig.lines({"choose"}), (Lines{"choose 2: C | 3: D (Sim modem 1)"}));
}

// The buttons switch to the dialling state first and are put back after the two messages. "open"
// is among the prefixes but not in the expected list, so no device was touched.
TEST(HayesModemLine, NumbersThatCannotBeDialledAreRefusedBeforeAnythingOpens) {
  for (const std::string& number : Lines{"03;1234", std::string("03\x01") + "5", "", "03\t12"}) {
    SCOPED_TRACE(number);
    Rig rig;
    rig.line.dial(number);
    EXPECT_EQ(rig.lines({"message", "open", "dial", "hangup"}),
              (Lines{"dial off", "hangup on", "message \" LINEERR_INVALADDRESS\" [Error] None",
                     "message \"ERROR\" [Error making call] None", "dial on", "hangup off"}));
    EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
  }
  // At most 99 characters are dialled.
  Rig rig;
  rig.dialToResult(std::string(200, '7'));
  // The tail from "ATDT" to the end of everything written must match, so the check covers both the
  // cut from 200 digits to 99 and that nothing follows the dial line.
  EXPECT_EQ(rig.port().written.substr(rig.port().written.find("ATDT")), "ATDT" + std::string(99, '7') + "\r");
}

// Covers failures after a modem has been chosen. An open that fails shows the line error and then
// a general message; an init string refused or left unanswered shows the "no modem" message
// instead. In each case the line returns to Idle.
TEST(HayesModemLine, OpenAndInitialisationFailuresLeaveDialUsable) {
  struct Case {
    const char* name;
    ModemOpenResult::Status status;
    const char* init;  // answer to the init string
    Lines shown;
    const char* logged;
  };
  const Case cases[] = {
      {"missing", ModemOpenResult::Missing, "OK",
       {"message \" LINEERR_NODEVICE\" [Error] None", "message \"Error\" [回線のオープンに失敗しました。] None"},
       "モデム通信: 回線のオープンに失敗しました\r\n"},
      {"busy", ModemOpenResult::Busy, "OK",
       {"message \" LINEERR_ALLOCATED\" [Error] None", "message \"Error\" [回線のオープンに失敗しました。] None"},
       "モデム通信: 回線のオープンに失敗しました\r\n"},
      {"init refused", ModemOpenResult::Opened, "ERROR",
       {"message \"モデムが接続されていない可能性があります。\" [ERROR] None"},
       "モデム通信: モデムが接続されていない可能性があります (設定読み出し)\r\n"},
      {"init silent", ModemOpenResult::Opened, "",
       {"message \"モデムが接続されていない可能性があります。\" [ERROR] None"},
       "モデム通信: モデムが接続されていない可能性があります (設定読み出し)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The menu's configuration skips the probe, so the open below is the dial's own.
    rig.line.configure();
    rig.run(20ms);
    ASSERT_TRUE(rig.line.configuredThroughMenu());
    rig.rec.clear();
    // Set after configure(), which needs the device to open and answer normally for its probe.
    rig.ports.status["/dev/ttyACM0"] = c.status;
    const std::string init = c.init;
    // AT still succeeds, so the dial gets as far as the init string and the case decides what
    // happens there. An empty `init` means silence, not an empty line.
    rig.ports.answers["/dev/ttyACM0"] = [init](const std::string& w) {
      if (w == "AT\r") return std::string("\r\nOK\r\n");
      return w == "ATE0V1&C1&D2\r" && !init.empty() ? "\r\n" + init + "\r\n" : std::string();
    };
    rig.line.dial(sj("0312345678"));
    rig.run(5s);
    EXPECT_EQ(rig.lines({"message"}), c.shown);
    EXPECT_NE(std::find(rig.log.lines.begin(), rig.log.lines.end(), c.logged), rig.log.lines.end());
    EXPECT_TRUE(rig.view.dial);
    EXPECT_FALSE(rig.view.hangUp);
    EXPECT_FALSE(rig.line.configuredThroughMenu());  // the next dial starts from the beginning
    if (c.status == ModemOpenResult::Opened) {
      EXPECT_TRUE(rig.port().closed);
    }
  }
}

// The result must be recognised however the bytes are cut. The text is 14 bytes: split 0 sends it
// whole, 1 byte by byte, and 5 as pieces of 5, 5 and 4, which breaks the words in the middle.
TEST(HayesModemLine, FarEndHangUpEndsTheCallWithoutHangUp) {
  for (size_t split : {size_t(0), size_t(1), size_t(5)}) {
    SCOPED_TRACE(split);
    Rig rig;
    rig.connect();
    rig.rec.clear();
    const std::string text = "\r\nNO CARRIER\r\n";
    const size_t step = split == 0 ? text.size() : split;
    for (size_t i = 0; i < text.size(); i += step) rig.port().feed(text.substr(i, step));
    rig.run(100ms);
    // The status text and button changes are those of a local hang-up; only the log line says that
    // the other side ended the call.
    EXPECT_EQ(rig.lines({"log", "status", "call", "dial", "hangup", "menu"}),
              (Lines{"log \"モデム通信: 相手側が回線を切断しました\\r\\n\"", "status \"モデム通信: 切断しました。\"",
                     "call idle", "hangup off", "dial on", "menu on"}));
    EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
  }
}

// While the data port is lent, the bytes belong to the borrower and result words in them are data.
// Here "ETR" follows the last NO CARRIER, so handing the port back must leave the call up.
TEST(HayesModemLine, ResultWordsInsideALentReplyDoNotEndTheCall) {
  const std::string payload = "ACK\r\nNO CARRIER\r\nRING\r\nBUSY\r\nxNO CARRIER\r\nETR\r\n";
  for (size_t split : {payload.size(), size_t(1), size_t(7)}) {
    SCOPED_TRACE(split);
    Rig rig;
    rig.connect();
    ModemDataPort* port = rig.line.dataPort();
    ASSERT_TRUE(port);
    port->setReadSize(7);  // handed on as the borrower's receiver reads
    std::string got;
    size_t largest = 0;
    // Setting onBytes is what borrows the port, so inUse() holds from here until close().
    port->onBytes = [&](std::string_view b) {
      got += b;
      largest = std::max(largest, b.size());
    };
    EXPECT_TRUE(rig.line.inUse());
    EXPECT_TRUE(port->write("RQINF\r\n"));
    for (size_t i = 0; i < payload.size(); i += split) rig.port().feed(payload.substr(i, split));
    port->close();
    // Gives a hang-up decision that is merely delayed time to show itself before the call is
    // checked.
    rig.run(1s);
    EXPECT_EQ(got, payload);
    // With the whole payload fed at once, the line must still cut it up: 7 is the read size asked
    // for above.
    EXPECT_LE(largest, 7u);
    EXPECT_TRUE(rig.line.connected());
    EXPECT_FALSE(rig.line.inUse());
    EXPECT_FALSE(rig.port().closed);  // the exchange handed the port back; the device stays open
    EXPECT_EQ(rig.line.dataPort(), port);  // and it can be lent again
  }
}

// The counterpart of the previous test: NO CARRIER is the last thing received while lent. It
// cannot be judged then, because more data might follow, so the line keeps it in mind and acts on
// it after the port comes back.
TEST(HayesModemLine, AHangUpWhileLentCountsOnceNothingFollowedIt) {
  Rig rig;
  rig.connect();
  ModemDataPort* port = rig.line.dataPort();
  port->onBytes = [](std::string_view) {};
  rig.port().feed("ACK\r\n");
  rig.port().feed("\r\nNO CARRIER\r\n");
  // However long the borrower holds the port in silence, the call stays up.
  rig.run(3s);
  EXPECT_TRUE(rig.line.connected());  // decided when the exchange hands the port back
  port->onBytes = nullptr;            // as a borrower that restores what it found
  // The return is not judged on the spot by this test; it allows 700 ms for the line to settle.
  rig.run(700ms);
  EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
  EXPECT_EQ(rig.log.lines.back(), "モデム通信: 相手側が回線を切断しました\r\n");
}

// A pseudo terminal is hung up in-band: a silent guard time, "+++" to reach command mode, then
// ATH0. The borrower is told inside hangUp() itself, and from then on its port refuses writes and
// cannot be lent again.
TEST(HayesModemLine, HangUpOnAPseudoTerminalEscapesThenHangsUp) {
  Rig rig;
  rig.connect();
  bool told = false;
  ModemDataPort* port = rig.line.dataPort();
  port->onBytes = [](std::string_view) {};
  port->onFailure = [&](const std::string&) { told = true; };
  const auto pressed = rig.clock.now();
  rig.rec.clear();
  rig.line.hangUp();
  EXPECT_TRUE(told);  // the exchange is told before the line goes
  EXPECT_FALSE(port->write("RQINF\r\n"));
  EXPECT_FALSE(rig.line.dataPort());
  // The guard time is 1200 ms, so one millisecond short of it the escape must not have been
  // written.
  rig.run(1199ms);
  EXPECT_EQ(rig.port().written.find("+++"), std::string::npos);  // not before the guard time
  rig.run(1ms);
  EXPECT_EQ(rig.clock.now() - pressed, 1200ms);
  // At 1500 ms after the press, both commands have been answered and the device is closed.
  rig.run(300ms);
  EXPECT_EQ(rig.lines({"write", "log", "status", "call", "dial", "close"}),
            (Lines{"write \"+++\"", "write \"ATH0\\r\"", "log \"モデム通信: 切断しました\\r\\n\"",
                   "status \"モデム通信: 切断しました。\"", "call idle", "dial on", "close /dev/ttyACM0"}));
}

// Without an OK to "+++" the drop fails, yet the line must not get stuck. It reports the failure,
// then finishes as for any hang-up, so the log holds both the failure and the disconnection, and
// the device is closed.
TEST(HayesModemLine, AFailedDropIsReportedAndDialIsUsableAgain) {
  Rig rig;
  rig.connect();
  // Replaced on the open port, since the factory's table is read only when a device is opened.
  rig.port().answer = [](const std::string&) { return std::string(); };  // the modem ignores "+++"
  rig.rec.clear();
  rig.line.hangUp();
  rig.run(10s);
  EXPECT_EQ(rig.lines({"message", "log", "dial"}),
            (Lines{"message \" LINEERR_OPERATIONFAILED\" [Error] None", "message \"切断に失敗しました。\" [ERROR] None",
                   "log \"モデム通信: 切断に失敗\\r\\n\"", "log \"モデム通信: 切断しました\\r\\n\"", "dial on"}));
  EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
  EXPECT_TRUE(rig.port().closed);
}

// A port that is not a pseudo terminal has modem control lines, so result words in the data do not
// end the call and hanging up drops DTR. No "write" appears in the expected list, so no escape was
// sent.
TEST(HayesModemLine, ARealPortTrustsItsCarrierLineAndHangsUpWithDtr) {
  Rig rig;
  // Must come before connect(): the factory copies it into the port at open.
  rig.ports.realPorts = true;
  rig.connect();
  rig.port().feed("\r\nNO CARRIER\r\n");  // words from the unit, not the modem
  rig.run(1s);
  EXPECT_TRUE(rig.line.connected());
  rig.rec.clear();
  rig.line.hangUp();
  rig.run(2s);
  EXPECT_EQ(rig.lines({"dtr", "write", "log", "close"}),
            (Lines{"dtr off", "log \"モデム通信: 切断しました\\r\\n\"", "close /dev/ttyACM0"}));

  Rig far;
  far.ports.realPorts = true;
  far.connect();
  // The carrier signal, not any text, is what ends a call from the far side here.
  far.port().onCarrierLost();
  far.run(200ms);
  EXPECT_EQ(far.line.state(), HayesModemLine::State::Idle);
  EXPECT_EQ(far.log.lines.back(), "モデム通信: 相手側が回線を切断しました\r\n");
}

// A dead device can raise the same failure repeatedly; the second must add no log line or message.
// Nothing is written either, so the line skips the "+++" sequence, and the borrower is told as in
// a hang-up.
TEST(HayesModemLine, ADeviceThatDisappearsMidCallIsReportedOnce) {
  Rig rig;
  rig.connect();
  bool told = false;
  rig.line.dataPort()->onFailure = [&](const std::string&) { told = true; };
  rig.rec.clear();
  rig.port().failWrites = true;
  rig.port().onFailure("Resource temporarily unavailable");
  rig.port().onFailure("Resource temporarily unavailable");
  rig.run(200ms);
  EXPECT_TRUE(told);
  EXPECT_EQ(rig.lines({"message", "log", "write", "dial"}),
            (Lines{"log \"モデム通信: モデムとの通信に失敗しました (Resource temporarily unavailable)\\r\\n\"",
                   "message \"モデムとの通信に失敗しました。\" [ERROR] None", "dial on"}));
  EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
}

// Before a connection there is no data mode to escape from, so a bare \r is written to abort the
// dial and the guard time is not waited for: 200 ms is enough to reach the end.
TEST(HayesModemLine, HangUpDuringTheDialAbortsIt) {
  Rig rig;
  rig.dialToResult();
  rig.rec.clear();
  rig.line.hangUp();
  rig.run(200ms);
  EXPECT_EQ(rig.lines({"write", "log", "dial"}),
            (Lines{"write \"\\r\"", "log \"モデム通信: 切断しました\\r\\n\"", "dial on"}));
  rig.port().feed("\r\nCONNECT 57600\r\n");  // too late: the call is gone
  EXPECT_FALSE(rig.line.connected());
}

// Settings edited in the menu are cleaned before they are saved: the control character is removed
// from the init string and a time-out of 1000 s is cut to MaxDialTimeout. `edited` carries no
// device, and the saved entry keeps the one it had.
TEST(HayesModemLine, MenuConfigurationIsSavedAndLaterDialsSkipTheChooser) {
  Rig rig;
  ModemConfig edited;
  edited.init = "AT&FE0V1&D2\x01";
  edited.speed = 38400;
  edited.pulse = true;
  edited.dialTimeoutSeconds = 1000;
  rig.view.edited = edited;
  rig.line.configure();
  rig.run(20ms);
  EXPECT_EQ(rig.lines({"log", "choose", "config"}),
            (Lines{"log \"メニュー: モデムが選択されました\\r\\n\"", "choose 0: USB (Sim modem 1)",
                   "config USB ATE0V1&C1&D2", "log \"メニュー: モデムの設定を終了しました\\r\\n\""}));
  const auto saved = ReadModemConfigs(rig.ini);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].init, "AT&FE0V1&D2");
  EXPECT_EQ(saved[0].speed, 38400);
  EXPECT_TRUE(saved[0].pulse);
  EXPECT_EQ(saved[0].dialTimeoutSeconds, MaxDialTimeout);
  EXPECT_EQ(saved[0].device, "/dev/ttyACM0");

  rig.rec.clear();
  // Answers only the edited init string, so a dial that still sent the old one would get no
  // further.
  rig.ports.answers["/dev/ttyACM0"] = [](const std::string& w) {
    return w == "AT\r" || w == "AT&FE0V1&D2\r" ? std::string("\r\nOK\r\n") : std::string();
  };
  rig.dialToResult("123");
  // No ATI and no chooser: the dial goes straight to the configured modem, at the saved speed and
  // with pulse dialling.
  EXPECT_EQ(rig.lines({"open", "write", "choose"}),
            (Lines{"open /dev/ttyACM0 38400", "write \"AT\\r\"", "write \"AT&FE0V1&D2\\r\"", "write \"ATDP123\\r\""}));
}

// A's speed 1234 and time-out 0 are not accepted and fall back to 57600 and 60, while its init
// string only loses the 0x7F byte. B's values are kept, including an init string that is present
// but empty, which is not replaced by the default.
TEST(ModemSettings, ConfIniValuesOutOfRangeReadAsDefaults) {
  TempDir dir;
  writeFile(dir / "conf.ini",
            "[MODEMS]\r\nA=/dev/a\r\nEmpty=\r\nB = /dev/b\r\n[MODEM:A]\r\nSPEED=1234\r\nTIMEOUT=0\r\nINIT=AT\x7fZ\r\n"
            "[MODEM:B]\r\nSPEED=115200\r\nPARITY=1\r\nTIMEOUT=30\r\nINIT=\r\n");
  const auto modems = ReadModemConfigs(IniFile(dir / "conf.ini"));
  ASSERT_EQ(modems.size(), 2u);
  EXPECT_EQ(modems[0].speed, 57600);
  EXPECT_EQ(modems[0].dialTimeoutSeconds, 60);
  EXPECT_EQ(modems[0].init, "ATZ");
  // The entry without a device is left out but still uses up number 1, so B is 2.
  EXPECT_EQ(modems[1].id, 2);
  EXPECT_EQ(modems[1].name, "B");
  EXPECT_EQ(modems[1].device, "/dev/b");
  EXPECT_EQ(modems[1].speed, 115200);
  EXPECT_TRUE(modems[1].evenParity);
  EXPECT_EQ(modems[1].dialTimeoutSeconds, 30);
  EXPECT_EQ(modems[1].init, "");
  EXPECT_EQ(ModemChooserRows(modems), (Lines{"0: A", "2: B"}));
}

TEST(LineError, NamesAtTheirPublishedValues) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x80000001, "LINEERR_ALLOCATED"},       {0x80000003, "LINEERR_BEARERMODEUNAVAIL"},
      {0x80000005, "LINEERR_CALLUNAVAIL"},     {0x80000010, "LINEERR_INVALADDRESS"},
      {0x80000030, "LINEERR_INVALMESSAGEID"},  {0x80000032, "LINEERR_INVALPARAM"},
      {0x80000044, "LINEERR_NOMEM"},           {0x80000048, "LINEERR_OPERATIONFAILED"},
      {0x80000052, "LINEERR_REINIT"},          {0x80000056, "LINEERR_NOMULTIPLEINSTANCE"},
  };
  for (auto [code, name] : cases) EXPECT_EQ(LineErrorName(code), name) << std::hex << code;
  Recorder rec;
  FakeOperator op{&rec};
  // Zero and codes without a name in the table show no message at all.
  for (uint32_t code : {0u, 0x80000004u, 0x80000031u, 0x80000057u, 1u}) ShowLineError(op, code);
  EXPECT_TRUE(rec.lines.empty());
  ShowLineError(op, 0x80000044);
  EXPECT_EQ(rec.lines, (Lines{"message \" LINEERR_NOMEM\" [Error] None"}));
}

// The echo precedes each result and must not be taken for one. For the dial line the modem sends
// the echo alone, so the line has to stay in Dialling until a real result comes. CONNECT without a
// speed counts as one.
TEST(HayesModemLine, AnEchoingModemStillDials) {
  Rig rig;
  rig.ports.answers["/dev/ttyACM0"] = [](const std::string& w) {
    std::string echo = w.substr(0, w.size() - (w.back() == '\r' ? 1 : 0)) + "\r";
    return w.rfind("ATD", 0) == 0 ? echo : echo + "\r\nOK\r\n";
  };
  rig.dialToResult();
  ASSERT_EQ(rig.line.state(), HayesModemLine::State::Dialling);  // its echo of the dial line is no result
  rig.port().feed("\r\nCONNECT\r\n");
  EXPECT_TRUE(rig.line.connected());
}

// shutdown() does all its work before returning: no clock runs between the call and the checks, so
// neither a guard time nor a modem answer is waited for.
TEST(HayesModemLine, ShutdownTellsTheExchangeFirstAndWaitsForNothing) {
  Rig rig;
  rig.connect();
  std::vector<std::string> order;
  ModemDataPort* port = rig.line.dataPort();
  // Notes whether the device was already closed when the borrower was told, which turns the order
  // of the two steps into something the test can compare.
  port->onFailure = [&](const std::string&) { order.push_back(rig.port().closed ? "told after close" : "told"); };
  rig.line.shutdown();
  EXPECT_EQ(order, (Lines{"told"}));
  EXPECT_TRUE(rig.port().closed);
  EXPECT_EQ(rig.log.lines.back(), "モデム通信: 切断しました\r\n");
  EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
  EXPECT_FALSE(port->write("x"));
  rig.run(1s);  // nothing left to run against the closed line

  Rig idle;
  idle.line.shutdown();  // no call, no exchange: nothing to wait for
  EXPECT_TRUE(idle.log.lines.empty());
}

// Fixed seed, so a failing round can be repeated. Pieces such as "NO CARR" and "IER" can join into
// a result word across two chunks, and a word may or may not end up alone on its line.
TEST(HayesModemLine, RandomBytesDuringALentReplyNeverEndTheCall) {
  // Fragments of result words, line ends, long lines and binary, in random chunks.
  const std::string pieces[] = {"NO CARRIER", "CONNECT", "\r", "\n", "RING", "OK", "ERROR", "BUSY",
                                std::string(300, 'x'), std::string("\x00\xff\x83\x5f", 4), "NO CARR", "IER"};
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    Rig rig;
    rig.connect();
    ModemDataPort* port = rig.line.dataPort();
    size_t got = 0, fed = 0;
    port->onBytes = [&](std::string_view b) { got += b.size(); };
    for (int i = 0; i < 200; ++i) {
      std::string chunk = pieces[rng() % std::size(pieces)];
      if (rng() % 3 == 0) chunk += "x";  // data follows: never alone on its line at the end
      fed += chunk.size();
      rig.port().feed(chunk);
    }
    // Ends the reply with ordinary data, so whatever came before, the last thing seen is not a
    // lone NO CARRIER when the port goes back.
    rig.port().feed("ETR\r\n");
    fed += 5;
    EXPECT_EQ(got, fed);  // every byte reached the exchange
    port->close();
    rig.run(1s);
    EXPECT_TRUE(rig.line.connected()) << round;
    // A normal hang-up afterwards shows that the random bytes left the line in a working state.
    rig.line.hangUp();
    rig.run(10s);
    EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
    EXPECT_TRUE(rig.view.dial);
  }
}

// ---- the console's slot 20 on the connected call ----

namespace {
// `view` here hides the base's modem view: rig.view is the console, while the line still reports
// to Rig's own. These members are built after the base and destroyed before it, so the console
// goes while the line still exists.
struct ModemConsoleRig : Rig {
  FakeConsole view{&rec};
  FakePortList list{&rec};
  FakeSerialFactory serialPorts{&rec};
  LinkSettings settings;
  SerialConsole console{serialPorts, clock, op, log, view, list, settings};
};
}  // namespace

// Two exchanges share one call. Only the word before the first space is sent as the command, the
// record number follows separately, and ETR ends the exchange and gives the port back with the
// call still connected.
TEST(ModemConsole, RunsOnTheCallsPortAndHandsItBack) {
  ModemConsoleRig rig;
  rig.connect();
  rig.rec.clear();
  rig.console.sendOnModem(&rig.line, sj("RQDAT 地震データ読出し "), "5");
  EXPECT_TRUE(rig.line.inUse());
  rig.run(100ms);
  EXPECT_EQ(rig.rec.only("write"), (Lines{"write \"RQDAT\\r\\n\""}));
  // The word is out by 100 ms. At 1099 ms the number must still be missing, and the next
  // millisecond brings it.
  rig.run(999ms);
  EXPECT_EQ(rig.rec.only("write").size(), 1u);
  rig.run(1ms);  // the record number a second after the word
  EXPECT_EQ(rig.rec.only("write"), (Lines{"write \"RQDAT\\r\\n\"", "write \"5\\r\\n\""}));
  // A reply line that reads like the modem's words is the unit's text.
  rig.port().feed("ACK\r\nNO CARRIER\r\nRING\r\n");
  rig.port().feed("1,2,3\r\nETR\r\n");
  EXPECT_EQ(rig.view.console, "ACK\r\nNO CARRIER\r\nRING\r\n1,2,3\r\nETR\r\n");
  EXPECT_FALSE(rig.console.running(ModemSlot));
  EXPECT_FALSE(rig.line.inUse());
  EXPECT_TRUE(rig.line.connected());
  EXPECT_FALSE(rig.port().closed);
  EXPECT_TRUE(rig.rec.only("timer").empty());  // no per-port timer for the modem
  EXPECT_TRUE(rig.rec.only("row").empty());

  // And a second exchange on the same call.
  rig.console.sendOnModem(&rig.line, "RQINF ", "1");
  rig.run(100ms);
  rig.port().feed("ACK\r\nData No,1\r\nETR\r\n");
  // Holds this reply alone: the first exchange's text is gone, and for RQINF the ACK and ETR lines
  // are not shown, whereas RQDAT showed them.
  EXPECT_EQ(rig.view.console, "Data No,1\r\n");
  EXPECT_EQ(rig.console.lastEnd(ModemSlot), ExchangeEnd::Terminator);
}

// Three ways of having no port to lend, all with the same message: no line at all, a line without
// a call, and a call whose port is already borrowed.
TEST(ModemConsole, NoCallOrABusyLineGivesTheHandleMessage) {
  ModemConsoleRig rig;
  rig.console.sendOnModem(nullptr, "RQINF ", "1");
  rig.console.sendOnModem(&rig.line, "RQINF ", "1");  // not connected
  rig.connect();
  rig.line.dataPort()->onBytes = [](std::string_view) {};  // another exchange has it
  rig.console.sendOnModem(&rig.line, "RQINF ", "1");
  EXPECT_EQ(rig.lines({"message"}),
            (Lines(3, "message \"モデムハンドル取得に失敗しました。\" [ERROR] None")));
  EXPECT_FALSE(rig.console.running(ModemSlot));
}

// NO CARRIER arrives as the last line of a running exchange, so it stays undecided until stop()
// hands the port back, and only then ends the call. The second half goes the other way: hangUp()
// ends the exchange before it returns, and the call's own shutdown follows on the clock.
TEST(ModemConsole, AHangUpDuringTheExchangeEndsItAndThenTheCall) {
  ModemConsoleRig rig;
  rig.connect();
  rig.console.sendOnModem(&rig.line, "RQINF ", "1");
  rig.run(100ms);
  rig.port().feed("ACK\r\nSerial No.,1\r\n\r\nNO CARRIER\r\n");
  rig.run(5s);
  EXPECT_TRUE(rig.console.running(ModemSlot));  // nothing times a modem console exchange
  EXPECT_TRUE(rig.line.connected());
  rig.console.stop(ModemSlot);  // 停止
  EXPECT_FALSE(rig.console.running(ModemSlot));
  rig.run(1s);
  EXPECT_EQ(rig.line.state(), HayesModemLine::State::Idle);
  EXPECT_EQ(rig.log.lines.back(), "モデム通信: 相手側が回線を切断しました\r\n");

  // 切断 under a running exchange ends it as a line failure, told first.
  ModemConsoleRig other;
  other.connect();
  other.console.sendOnModem(&other.line, "RQINF ", "1");
  other.run(100ms);
  other.line.hangUp();
  EXPECT_FALSE(other.console.running(ModemSlot));
  EXPECT_EQ(other.console.lastEnd(ModemSlot), ExchangeEnd::LineFailed);
  other.run(5s);
  EXPECT_EQ(other.line.state(), HayesModemLine::State::Idle);
}
