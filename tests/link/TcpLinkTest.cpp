/*
 * Drives a TcpLink through fakes, with no network and no real time. A test presses a button by
 * calling the link, plays the unit by feeding bytes to the fake socket's callbacks, and moves the
 * fake clock to end the link's pauses. It then compares the console, the log, the sheet's buttons
 * and the bytes written. What arrives during a pause is held until the pause ends, so whether the
 * clock runs before or after a reply decides what a test proves.
 */
#include "LinkFakes.h"
#include "link/LoginChallenge.h"
#include "link/TcpLink.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zadezi;
using namespace zadezi::test;
using namespace std::chrono_literals;

namespace {

// Members are built in this order and destroyed in reverse, so rec exists before the fakes that
// point to it and link goes away before everything it was given. The link sees later changes to
// windows, which is how tests open and close windows.
struct Link {
  Recorder rec;
  FakeScheduler clock{&rec};
  FakeOperator op{&rec};
  FakeLog log{&rec};
  FakeConsole view{&rec};
  FakeSheet sheet{&rec};
  FakeSocketFactory sockets{&rec};
  LinkSettings settings;
  WindowFlags windows;
  TcpLink link{sockets, clock, op, log, view, sheet, settings, windows};

  void unit(std::string_view bytes) {
    // Does nothing once the socket is gone or has no receiver, so a test may send after a
    // disconnection.
    if (auto* s = sockets.live(); s && s->onBytes) s->onBytes(bytes);
  }
  // Delivers bytes in pieces of the given sizes and the remainder as one last piece; empty sizes
  // deliver it whole. The sizes must not add up to more than the text, or substr throws. For
  // example {5} cuts "ACK\r\nETR\r\n" into its two lines.
  void unitSplit(std::string_view bytes, std::vector<size_t> sizes) {
    size_t at = 0;
    for (size_t n : sizes) {
      unit(bytes.substr(at, n));
      at += n;
    }
    if (at < bytes.size()) unit(bytes.substr(at));
  }
  void connected(bool noLogin) {
    link.connect("127.0.0.1", 24420, noLogin);
    // Zero reports success; a failed attempt is played with a nonzero error such as 111. The clock
    // must run afterwards, because the link pauses after connecting and holds input until then.
    sockets.live()->onConnected(0);
    clock.runAll();
  }
  void loggedIn() {
    connected(false);
    link.login();
    // Sixteen characters are enough for the link to answer; the line end is not needed.
    unit("ABCDEFGHIJKLMNOP");
    // Lets the answer go out before the ACK arrives. The second run, after the ACK, ends the login
    // pause and leaves the link ready for commands.
    clock.runAll();
    unit("ACK\r\n");
    clock.runAll();
  }
  std::string written() { return sockets.live() ? sockets.live()->written : std::string(); }
};

}  // namespace

TEST(TcpLink, LoginAnswersTheChallengeForEverySplit) {
  const std::string challenge = "ABCDEFGHIJKLMNOP\r\n";
  // The 18 bytes arrive whole, one at a time, and cut inside the challenge as 10 and 8.
  const std::vector<std::vector<size_t>> splits = {{}, std::vector<size_t>(challenge.size(), 1), {10, 8}};
  for (const auto& split : splits) {
    Link t;
    t.connected(false);
    // A capital letter marks an enabled button: pressing login turns "cLoDb" into "clodb", so
    // neither login nor disconnect can be pressed during the exchange.
    EXPECT_EQ(t.sheet.text(), "cLoDb");
    EXPECT_EQ(utf8(t.view.console), "接続しました。");
    t.link.login();
    EXPECT_EQ(t.sheet.text(), "clodb");
    EXPECT_TRUE(t.sheet.watchdog);
    t.unitSplit(challenge, split);
    if (split == std::vector<size_t>{10, 8}) {
      EXPECT_EQ(t.written(), "LOGIN\r\n");  // nothing is answered before the 16th character
    }
    // The whole challenge is in by now, but the answer is sent only when the scheduled pause has
    // run out.
    t.clock.runAll();
    EXPECT_EQ(t.written(), "LOGIN\r\n7B3D3104A2CE460DB46E5B9694FD432C\r\n") << split.size();
    t.unit("ACK\r\n");
    // The ACK itself stops the watchdog; the console text and the buttons follow after another
    // pause.
    EXPECT_FALSE(t.sheet.watchdog);
    t.clock.runAll();
    EXPECT_EQ(utf8(t.view.console), "ログインしました。");
    EXPECT_EQ(t.sheet.text(), "clODb");
    EXPECT_TRUE(t.view.commandControls);
    EXPECT_FALSE(t.view.stop);
    EXPECT_TRUE(t.link.state().linkReady && t.link.state().loggedIn);
    const std::vector<std::string> logs = {
        "TCP接続: 接続ボタンが押されました\r\n", "TCP接続: 接続しました\r\n", "TCP接続: LOGIN 送信\r\n",
        "TCP接続: パスワード送信 \r\n", "TCP接続: ログインしました\r\n"};
    EXPECT_EQ(t.log.lines, logs);
    // The answer to the challenge must not leak into the log, which records only that it was sent.
    for (const auto& l : t.log.lines) EXPECT_EQ(l.find("7B3D"), std::string::npos);
  }
}

TEST(TcpLink, RefusedLoginReenablesLoginAfterThreeSeconds) {
  Link t;
  t.connected(false);
  t.link.login();
  t.unit("ABCDEFGHIJKLMNOP");
  t.clock.runAll();
  t.unit("NAK\r\n");
  EXPECT_EQ(utf8(t.view.console), "ログインに失敗しました");
  // Stops one millisecond short of the 3 s, so the pair of checks pins the exact moment the login
  // button comes back.
  t.clock.advance(2999ms);
  EXPECT_EQ(t.sheet.text(), "clodb");
  t.clock.advance(1ms);
  EXPECT_EQ(t.sheet.text(), "cLoDb");
  EXPECT_FALSE(t.view.commandControls);
  EXPECT_TRUE(t.view.eventMonitor);
  EXPECT_EQ(t.log.lines.back(), "TCP接続: ログイン失敗\r\n");
  EXPECT_FALSE(t.link.state().loggedIn);
}

TEST(TcpLink, InputDuringAPauseWaitsForItsEnd) {
  Link t;
  t.connected(false);
  t.link.login();
  t.unit("ABCDEFGHIJKLMNOP");
  // Halfway into the pause before the answer, which has not ended yet, so both the ACK and the
  // disconnect press below must be queued.
  t.clock.advance(500ms);
  t.unit("ACK\r\n");  // held: the answer has not gone out yet
  t.link.disconnect();  // a press during the pause waits too
  EXPECT_EQ(t.written(), "LOGIN\r\n");
  // 1500 ms after the challenge the answer is out, and it was written before either held event had
  // any effect.
  t.clock.advance(1000ms);
  EXPECT_EQ(t.written(), "LOGIN\r\n7B3D3104A2CE460DB46E5B9694FD432C\r\n");
  t.clock.runAll();
  EXPECT_FALSE(t.link.isConnected());
  // The held ACK was handled as the login verdict before the disconnection ran.
  EXPECT_NE(std::find(t.log.lines.begin(), t.log.lines.end(), "TCP接続: ログインしました\r\n"), t.log.lines.end());
}

TEST(TcpLink, LoginWatchdogGivesUpAfter16SecondsWithoutData) {
  Link t;
  t.connected(false);
  t.link.login();
  // Ten ticks, a reset, then fifteen silent ones: without the reset the sixth of those fifteen
  // would already be the 16th and raise the message too early.
  for (int i = 0; i < 10; ++i) t.link.onWatchdogTick();
  // Three characters are too few for a challenge, so the login stays pending and the watchdog
  // keeps running.
  t.unit("ABC");  // data resets the count
  for (int i = 0; i < 15; ++i) t.link.onWatchdogTick();
  EXPECT_TRUE(t.op.shown.empty());
  t.link.onWatchdogTick();
  EXPECT_EQ(t.op.shown, std::vector<std::string>{"タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。"});
  // The recorder writes control characters as escapes, hence the doubled backslashes here and the
  // real line break in the check above.
  EXPECT_EQ(t.rec.only("message").back(), "message \"タイムアウト(受信)\\r\\nQuaxelが応答できない状態になりました。\" [Error] Error");
  EXPECT_FALSE(t.sheet.watchdog);
  EXPECT_TRUE(t.sheet.buttons().disconnect);
}

TEST(TcpLink, NoLoginModeIsReadyAtOnceAndDisconnectStillLogsOut) {
  Link t;
  t.connected(true);
  EXPECT_EQ(t.sheet.text(), "cloDb");
  EXPECT_TRUE(t.view.commandControls);
  EXPECT_EQ(t.link.outstanding(), code::ReadyNoLogin);
  // Drops what the connection recorded, so the list below holds the disconnection alone.
  t.rec.clear();
  t.link.disconnect();
  t.clock.runAll();
  // The order is the contract: LOGOUT goes out before the shutdown and the shutdown before the
  // close, with pauses of 500, 500 and 200 ms. The sheet and the controls change only after a last
  // 500 ms, 1700 ms in all.
  const std::vector<std::string> expected = {
      "wait 500", "send \"LOGOUT\\r\\n\"", "log \"TCP接続: LOGOUT 送信\\r\\n\"", "wait 500", "shutdown",
      "wait 200", "close", "console \"切断しました。\"", "log \"TCP接続: 切断しました\\r\\n\"", "wait 500",
      "sheet ClodB", "controls off", "stop off", "monitor on"};
  EXPECT_EQ(t.rec.lines, expected);
  EXPECT_FALSE(t.link.isConnected());
}

// Checks which part of a reply reaches the console for each command code. RQINF, RDIAG and RBATV
// lose the "ACK" and "ETR" lines, while RRTCL and WSTSP show them all.
TEST(TcpLink, ConsoleRepliesByCode) {
  struct Case {
    const char* word;
    CommandCode code;
    std::string reply;
    std::string shown;
    const char* buttonsAfter;
    bool anySplit;  // the final display does not depend on how the reply is cut
  } cases[] = {
      {"RQINF", code::Rqinf, "ACK\r\n1,2\r\nETR\r\n", "1,2\r\n", "clODb", true},
      {"RRTCL", code::Rrtcl, "ACK\r\n2026/12/18\r\nETR\r\n", "ACK\r\n2026/12/18\r\nETR\r\n", "clODb", true},
      // A console-only read word shows its payload, as over the serial port.
      {"RDIAG", code::Rdiag, "ACK\r\nd\r\nETR\r\n", "d\r\n", "clODb", true},
      {"RBATV", code::Rbatv, "ACK\r\nBattery,12.6V\r\nETR\r\n", "Battery,12.6V\r\n", "clODb", true},
      {"WSTSP", code::Wstsp, "ACK\r\nETW\r\n", "ACK\r\nETW\r\n", "cloDb", false},  // only "ETR" restores
  };
  for (const auto& c : cases) {
    // Every case runs with the cut after the five bytes of "ACK\r\n", so the acknowledgement
    // arrives alone. Where the display does not depend on the cuts, the reply also comes whole and
    // byte by byte.
    std::vector<std::vector<size_t>> splits = {{5}};
    if (c.anySplit) {
      splits.push_back({});
      splits.push_back(std::vector<size_t>(c.reply.size(), 1));
    }
    for (const auto& split : splits) {
      Link t;
      t.loggedIn();
      t.link.setOutstanding(c.code);
      t.link.sendConsole(c.word, c.code, "1");
      // The command takes login and logout away until its reply is complete; disconnect stays
      // available.
      EXPECT_EQ(t.sheet.text(), "cloDb");
      t.unitSplit(c.reply, split);
      EXPECT_EQ(t.view.console, c.shown) << c.word << " in " << split.size() << " cuts";
      EXPECT_TRUE(t.link.buffer().empty()) << c.word;
      EXPECT_EQ(t.sheet.text(), c.buttonsAfter) << c.word;
    }
  }
}

// A refusal does not end the waiting state of the buttons: they come back only with the next
// complete reply, after a second command.
TEST(TcpLink, NakLeavesTheSheetButtonsDisabled) {
  Link t;
  t.loggedIn();
  t.link.setOutstanding(code::Rqinf);
  t.link.sendConsole("RQINF", code::Rqinf, "1");
  t.unit("NAK\r\n");
  EXPECT_EQ(t.view.console, "NAK...");
  EXPECT_EQ(t.sheet.text(), "cloDb");
  EXPECT_EQ(t.log.lines.back(), "データ管理: NAK を受信しました (TCP)\r\n");
  t.link.sendConsole("RQINF", code::Rqinf, "1");
  t.unit("ACK\r\nx\r\nETR\r\n");
  EXPECT_EQ(t.sheet.text(), "clODb");
}

TEST(TcpLink, RqdatSendsTheRecordNumberAfter700ms) {
  Link t;
  t.connected(true);
  t.link.setOutstanding(code::Rqdat);
  // Clears the record after connecting, so only the two sends and the pause between them remain.
  t.rec.clear();
  t.link.sendConsole("RQDAT", code::Rqdat, "5");
  t.clock.runAll();
  EXPECT_EQ(t.rec.only("send").size(), 2u);
  EXPECT_EQ(t.rec.lines, (std::vector<std::string>{"send \"RQDAT\\r\\n\"", "wait 700", "send \"5\\r\\n\""}));
}

TEST(TcpLink, EquakeDuringAConsoleCommandDropsTheNotificationAndTheFinalDisplay) {
  Link t;
  t.loggedIn();
  t.link.setOutstanding(code::Rqinf);
  t.link.sendConsole("RQINF", code::Rqinf, "1");
  t.unit("ACK\r\n1,2\r\n");
  // The notification cuts into the RQINF reply before its end, so the "ETR" that follows closes
  // the notification. The "1,2" already received is dropped and not shown as a result.
  t.unit("EQUAK,3,4.1\r\nETR\r\n");
  EXPECT_EQ(t.link.outstanding(), code::None);  // 200, then 0: the monitor is closed
  // The reply is not shown as if it were whole: the console and the log say it was cut.
  EXPECT_EQ(utf8(t.view.console), "応答の途中で地震発生情報を受信したため、応答が途切れました。");
  EXPECT_EQ(t.log.lines.back(), "メイン: 応答の途中で地震発生情報を受信しました (TCP)\r\n");
  EXPECT_TRUE(t.link.buffer().empty());
}

// After the login, logout or no-login exchanges nothing is awaited: the first notification of
// an earthquake reaches the monitor's handling, and no reply is said to be cut.
TEST(TcpLink, FirstNotificationWithNothingOutstandingReachesTheMonitor) {
  const std::string note = "EQUAK,ST0001,001,2026/01/13 21:31:13,4,4.1,3.2,38.1\r\nETR\r\n";
  struct Case {
    const char* name;
    std::function<void(Link&)> reach;
  };
  const std::vector<Case> cases = {
      {"logged in", [](Link& t) { t.loggedIn(); }},
      {"refused, then logged in",
       [](Link& t) {
         t.connected(false);
         t.link.login();
         t.unit("ABCDEFGHIJKLMNOP");
         t.clock.runAll();
         t.unit("NAK\r\n");
         t.clock.runAll();
         EXPECT_EQ(t.link.outstanding(), code::None);
         t.link.login();
         t.unit("ABCDEFGHIJKLMNOP");
         t.clock.runAll();
         t.unit("ACK\r\n");
         t.clock.runAll();
       }},
      {"logged out, then in again",
       [](Link& t) {
         t.loggedIn();
         // Logging out must clear this code back to None, or the next login would start with a
         // leftover one.
         t.link.setOutstanding(code::Notifications);  // the monitor's reception ran
         t.link.logout();
         t.unit("ACK\r\n");
         t.clock.runAll();
         EXPECT_EQ(t.link.outstanding(), code::None);
         t.link.login();
         t.unit("ABCDEFGHIJKLMNOP");
         t.clock.runAll();
         t.unit("ACK\r\n");
         t.clock.runAll();
       }},
      {"without login", [](Link& t) { t.connected(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link t;
    std::vector<std::string> got;
    // As the event monitor takes notifications off the link.
    Registration reg = t.link.router().add([&](ReplyWord w, CommandCode cc, TcpLink& link) {
      if (w != ReplyWord::Etr || cc != code::Notifications || !link.windows().eventMonitorOpen)
        return HandlerResult::NotMine;
      got.push_back(link.buffer().text());
      return HandlerResult::Handled;
    });
    // Opened before the exchange, so the handler is also present while the login replies pass
    // through; it must leave them alone.
    t.windows.eventMonitorOpen = true;
    c.reach(t);
    ASSERT_TRUE(t.link.state().linkReady);
    EXPECT_NE(t.link.outstanding(), code::Login);
    // The first piece is "EQUAK,ST0001,001,202", cut in the middle of the year. The handler still
    // has to find the whole notification in the buffer, and be called once.
    t.unitSplit(note, {20});
    EXPECT_EQ(got, std::vector<std::string>{note});
    EXPECT_EQ(t.link.outstanding(), code::Notifications);
    for (const auto& l : t.log.lines) EXPECT_EQ(l.find("応答の途中で"), std::string::npos) << l;
    EXPECT_EQ(utf8(t.view.console).find("応答の途中で"), std::string::npos);
    // Now the outstanding code is already Notifications, unlike the first time, when the link had
    // to switch to it by itself.
    t.unit(note);  // the next one as before
    EXPECT_EQ(got.size(), 2u);
  }
}

TEST(TcpLink, HandlersTakeRepliesByCodeAndOpenWindow) {
  Link t;
  t.loggedIn();
  std::vector<std::string> got;
  // The handler claims a reply only when the final word, the code and the open window all fit.
  // With NotMine the link goes on to its own console display.
  Registration reg = t.link.router().add([&](ReplyWord w, CommandCode c, TcpLink& link) {
    if (w != ReplyWord::Etr || c != code::Rqinf || !link.windows().dataManagementOpen) return HandlerResult::NotMine;
    got.push_back(link.buffer().text());
    return HandlerResult::Handled;
  });
  t.windows.dataManagementOpen = true;
  t.link.setOutstanding(code::Rqinf);
  t.view.console.clear();
  t.unit("ACK\r\nlist\r\nETR\r\n");
  // The handler sees the untrimmed reply, with its "ACK" and "ETR" lines; cutting them off is left
  // to the console display.
  EXPECT_EQ(got, std::vector<std::string>{"ACK\r\nlist\r\nETR\r\n"});
  EXPECT_EQ(t.view.console, "");  // a window is open: the console shows nothing
  t.windows.dataManagementOpen = false;
  // The same bytes with the window closed: the handler declines, and the console shows the payload
  // alone.
  t.unit("ACK\r\nlist\r\nETR\r\n");
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(t.view.console, "list\r\n");
}

TEST(TcpLink, FloodWithoutTerminatorNeverOverrunsTheBuffer) {
  Link t;
  t.connected(true);
  t.link.setOutstanding(code::Rqinf);
  std::string chunk(1024, 'x');
  // A byte outside ASCII, so that the flood is not plain text only.
  chunk[0] = '\xFF';
  // Sends 10 MB in pieces of 1024 bytes and checks the bound after each one, so even a brief
  // overrun is caught.
  for (int i = 0; i < 10 * 1024; ++i) {
    t.unit(chunk);
    ASSERT_LE(t.link.buffer().size(), TcpReplyCapacity);
  }
  // The buffer fills many times over, yet the discard is logged once and the log does not grow
  // with the flood.
  EXPECT_EQ(std::count(t.log.lines.begin(), t.log.lines.end(),
                       "TCP接続: 受信バッファが一杯です。受信済みのデータを破棄しました\r\n"),
            1);
  // "ETR" ends a reply only at the start of a line. Here it follows an "x", so the buffer keeps
  // its contents until the line break and "ETR" below.
  t.unit("xETR\r\n");  // inside a line: no terminator
  EXPECT_FALSE(t.link.buffer().empty());
  t.link.setOutstanding(code::Rqinf);
  t.unit("\r\nETR\r\n");
  EXPECT_TRUE(t.link.buffer().empty());
  const std::string note = sj("\r\n受信バッファを超えたため、応答の一部を破棄しました。");
  // Must hold before the subtraction below, which is unsigned and would wrap on a shorter console
  // text.
  ASSERT_GE(t.view.console.size(), note.size());
  EXPECT_EQ(t.view.console.substr(t.view.console.size() - note.size()), note);  // said on the console
  t.unit("ACK\r\nok\r\nETR\r\n");
  EXPECT_EQ(t.view.console, "ok\r\n");  // the next reply is whole again
}

// Three ways to lose or never get a connection: the peer closes it, the attempt reports an error
// later, or the attempt fails at once. Each ends with the sheet at "ClodB", ready to connect
// again.
TEST(TcpLink, PeerCloseAndFailedConnection) {
  {
    Link t;
    t.loggedIn();
    t.sockets.live()->onClosed();
    t.clock.runAll();
    EXPECT_EQ(t.rec.only("message").back(), "message \"TCP接続:ネットワークが切断されました。\" [FD_CLOSE] Information");
    EXPECT_EQ(t.sheet.text(), "ClodB");
    EXPECT_FALSE(t.view.commandControls);
    EXPECT_FALSE(t.link.isConnected());
    EXPECT_EQ(t.log.lines.back(), "TCP接続: ネットワークが切断されました\r\n");
  }
  {
    Link t;
    t.link.connect("127.0.0.1", 1, false);
    EXPECT_EQ(t.sheet.text(), "cloDb");
    // Any nonzero value means failure; the operator then gets a message and the connect button
    // returns.
    t.sockets.live()->onConnected(111);
    t.clock.runAll();
    EXPECT_EQ(t.op.shown, std::vector<std::string>{"接続できません"});
    EXPECT_EQ(t.sheet.text(), "ClodB");
    EXPECT_EQ(t.log.lines.back(), "TCP接続: エラー (接続できません)\r\n");
  }
  {
    Link t;
    t.sockets.refuse = true;
    t.link.connect("not an address", 1, false);
    t.clock.runAll();
    EXPECT_EQ(t.op.shown, std::vector<std::string>{"サーバへの接続に失敗しました。"});
    // The failure line precedes the button line, because an attempt refused at once is logged
    // before the press itself is.
    EXPECT_EQ(t.log.lines, (std::vector<std::string>{"TCP接続: 接続失敗\r\n", "TCP接続: 接続ボタンが押されました\r\n"}));
    // Disconnecting without a connection must be harmless and leave the sheet ready to connect.
    t.link.disconnect();
    t.clock.runAll();
    EXPECT_EQ(t.sheet.text(), "ClodB");
  }
}

TEST(TcpLink, LogoutAcknowledgedReturnsToConnected) {
  Link t;
  t.loggedIn();
  t.link.logout();
  t.unit("ACK\r\n");
  t.clock.advance(3000ms);
  EXPECT_EQ(utf8(t.view.console), "ログアウトしました。");
  EXPECT_EQ(t.sheet.text(), "cLoDb");
  EXPECT_FALSE(t.view.commandControls);
  // Logging out ends the ready state but keeps the socket, so a new login needs no new connection.
  EXPECT_FALSE(t.link.state().linkReady);
  EXPECT_TRUE(t.link.isConnected());
}

// A Send pressed during the 700 ms pause of RQDAT waits for it: the reply held meanwhile is
// handled under RQDAT's code, and only then does the code become the new command's.
TEST(TcpLink, OutstandingCodeChangesWhenTheNextCommandIsSent) {
  Link t;
  t.loggedIn();
  t.link.sendConsole("RQDAT", code::Rqdat, "5");
  EXPECT_EQ(t.link.outstanding(), code::Rqdat);
  // Inside the 700 ms pause, before the record number has gone out, so the reply and the next
  // command are both held.
  t.clock.advance(300ms);
  t.unit("ACK\r\nrec\r\nETR\r\n");
  t.link.sendConsole("RRTCL", code::Rrtcl, "1");
  EXPECT_EQ(t.link.outstanding(), code::Rqdat);
  t.clock.runAll();
  ASSERT_GE(t.written().size(), 17u);
  // The last 17 bytes are 7 for "RQDAT", 3 for "5" and 7 for "RRTCL", line ends included. The "1"
  // given with RRTCL is not sent; a number follows RQDAT only.
  EXPECT_EQ(t.written().substr(t.written().size() - 17), "RQDAT\r\n5\r\nRRTCL\r\n");
  EXPECT_EQ(t.view.console, "rec\r\n");  // trimmed, as for RQDAT (RRTCL would show it whole)
  EXPECT_EQ(t.link.outstanding(), code::Rrtcl);
}

// What the windows' handlers are handed, and what the link does around them.
TEST(TcpLink, HandlersGetTheEndSummaryWhenCompleteAndRefusalsAreLoggedAnyway) {
  Link t;
  t.loggedIn();
  std::vector<std::string> got;
  Registration reg = t.link.router().add([&](ReplyWord w, CommandCode c, TcpLink& link) {
    if (w == ReplyWord::EqEnd && link.windows().eventMonitorOpen) {
      got.push_back("summary " + link.buffer().text());
      // A handler returning StepDone here has taken the text and empties the buffer itself.
      link.buffer().clear();
      return HandlerResult::StepDone;
    }
    if (w == ReplyWord::Nak && link.windows().dataManagementOpen) {
      got.push_back("nak " + std::to_string(CodeNumber(c)));  // the data window stops its watchdog
      return HandlerResult::Handled;
    }
    return HandlerResult::NotMine;
  });
  t.windows.eventMonitorOpen = true;
  t.link.setOutstanding(code::Notifications);
  t.unit("EQEND,3,4.1\r\n");
  // The "EQEND" line alone is not complete; the handler is called once the "END" line is in as
  // well.
  EXPECT_TRUE(got.empty());
  t.unit("\r\nEND\r\n");
  EXPECT_EQ(got, std::vector<std::string>{"summary EQEND,3,4.1\r\n\r\nEND\r\n"});

  t.windows.eventMonitorOpen = false;
  t.windows.dataManagementOpen = true;
  t.log.lines.clear();
  got.clear();
  t.link.setOutstanding(code::Rqinf);
  // The handler takes the refusal, and the link still writes its log line and clears the buffer.
  t.unit("NAK\r\n");
  EXPECT_EQ(got, std::vector<std::string>{"nak 1"});
  EXPECT_EQ(t.log.lines, std::vector<std::string>{"データ管理: NAK を受信しました (TCP)\r\n"});
  EXPECT_TRUE(t.link.buffer().empty());
  // The code decides about the log: with Wsall outstanding the count stays at one, although the
  // same handler is still registered.
  t.link.setOutstanding(code::Wsall);
  t.unit("NAK\r\n");
  EXPECT_EQ(t.log.lines.size(), 1u);  // the settings window answers this one
}

// An acknowledgement shows in the main console only while no other window waits for it: the
// event monitor's remote trigger is answered "ACK" too.
TEST(TcpLink, AcknowledgementReachesTheConsoleOnlyWithNoWindowOpen) {
  struct Case {
    const char* open;
    bool settings, data, monitor;
    bool shown;
  } cases[] = {
      {"none", false, false, false, true},
      {"settings", true, false, false, false},
      {"data management", false, true, false, false},
      {"event monitor", false, false, true, false},
  };
  for (const auto& c : cases) {
    Link t;
    t.loggedIn();
    t.windows.settingsOpen = c.settings;
    t.windows.dataManagementOpen = c.data;
    t.windows.eventMonitorOpen = c.monitor;
    t.link.setOutstanding(code::Notifications);
    // Sent without the console's help, so the code set above stays Notifications when the ACK
    // arrives.
    t.link.send("RTTRG\r\n");
    t.view.console.clear();
    t.unit("ACK\r\n");
    EXPECT_EQ(t.view.console, c.shown ? "ACK\r\n" : "") << c.open;
    t.unit("ETR\r\n");
    EXPECT_TRUE(t.link.buffer().empty()) << c.open;
    if (!c.shown) {
      EXPECT_EQ(t.view.console, "") << c.open;  // nor does the final reply reach it
    }
  }
}

// Follows the phase through a whole session, then the outcome of a refused and of a timed-out
// login. Callers must not take the ACK for readiness: until the pause after it ends, the phase is
// LoggingIn and commandsReady() is false.
TEST(TcpLink, PhasesAndTheLoginOutcomeCallersRead) {
  {
    Link t;
    EXPECT_EQ(t.link.phase(), TcpPhase::Idle);
    t.connected(false);
    EXPECT_EQ(t.link.phase(), TcpPhase::Connected);
    t.link.login();
    EXPECT_EQ(t.link.phase(), TcpPhase::ChallengeAwaited);
    EXPECT_EQ(t.link.loginOutcome(), LoginOutcome::Pending);
    t.unit("ABCDEFGHIJKLMNOP");
    t.clock.runAll();
    EXPECT_EQ(t.link.phase(), TcpPhase::VerdictAwaited);
    t.unit("ACK\r\n");
    EXPECT_EQ(t.link.phase(), TcpPhase::LoggingIn);
    EXPECT_FALSE(t.link.commandsReady());
    t.clock.runAll();
    EXPECT_EQ(t.link.phase(), TcpPhase::Ready);
    EXPECT_EQ(t.link.loginOutcome(), LoginOutcome::LoggedIn);
    EXPECT_TRUE(t.link.commandsReady());
    t.link.logout();
    EXPECT_EQ(t.link.phase(), TcpPhase::LogoutSent);
    t.unit("ACK\r\n");
    t.clock.runAll();
    EXPECT_EQ(t.link.phase(), TcpPhase::Connected);
  }
  {
    Link t;
    t.connected(false);
    t.link.login();
    t.unit("ABCDEFGHIJKLMNOP");
    t.clock.runAll();
    t.unit("NAK\r\n");
    t.clock.runAll();
    EXPECT_EQ(t.link.loginOutcome(), LoginOutcome::Refused);
    EXPECT_EQ(t.link.phase(), TcpPhase::Connected);
  }
  {
    Link t;
    t.connected(false);
    t.link.login();
    t.op.expectMessage("タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。");
    // Sixteen ticks without data are exactly the limit, so the last one raises the expected
    // message.
    for (int i = 0; i < 16; ++i) t.link.onWatchdogTick();
    EXPECT_EQ(t.link.loginOutcome(), LoginOutcome::TimedOut);
  }
}

// The login acknowledgement that arrives while the 16 s time-out message is on screen is handled
// after the box is closed, not inside it.
TEST(TcpLink, NothingReachesTheLinkWhileAMessageBoxIsOpen) {
  Link t;
  t.connected(false);
  t.link.login();
  t.unit("ABCDEFGHIJKLMNOP");
  t.clock.runAll();
  t.op.expectMessage("タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。");
  std::vector<std::string> seenWhileOpen;
  // Runs while the fake box is open, as a nested event loop would. The log is copied at that
  // moment to show that the ACK had no effect yet.
  t.op.onMessage = [&] {
    t.unit("ACK\r\n");  // the box's nested event loop delivers the verdict
    seenWhileOpen = t.log.lines;
  };
  for (int i = 0; i < 16; ++i) t.link.onWatchdogTick();
  ASSERT_FALSE(seenWhileOpen.empty());
  EXPECT_NE(seenWhileOpen.back(), "TCP接続: ログインしました\r\n");
  EXPECT_EQ(t.link.phase(), TcpPhase::VerdictAwaited);  // the ACK waits for the box
  // Removed so that another message could not deliver a second ACK.
  t.op.onMessage = nullptr;
  t.clock.runAll();
  EXPECT_EQ(t.log.lines.back(), "TCP接続: ログインしました\r\n");
  EXPECT_EQ(t.link.phase(), TcpPhase::Ready);
}

// A window's handlers and watchdog leave with its tokens; a handler may drop itself mid-reply.
TEST(TcpLink, RegistrationsLeaveWithTheirTokens) {
  Link t;
  t.connected(true);
  t.windows.dataManagementOpen = true;
  int calls = 0;
  // Held by pointer so that the handler can destroy its own token. The router must cope with a
  // handler leaving during its call, and the lambda uses none of its captures after the reset.
  auto reg = std::make_unique<Registration>();
  *reg = t.link.router().add([&](ReplyWord w, CommandCode, TcpLink&) {
    if (w != ReplyWord::Etr) return HandlerResult::NotMine;
    ++calls;
    reg.reset();  // the window closes inside its own handler
    return HandlerResult::Handled;
  });
  EXPECT_EQ(t.link.router().handlerCount(), 1u);
  t.link.setOutstanding(code::Rqinf);
  t.unit("ACK\r\nlist\r\nETR\r\n");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t.link.router().handlerCount(), 0u);
  t.unit("ACK\r\nlist\r\nETR\r\n");
  EXPECT_EQ(calls, 1);

  ReplyWatchdog watchdog;
  watchdog.start();
  {
    Registration watched = t.link.watch(watchdog);
    for (int i = 0; i < 10; ++i) watchdog.tick();
    // Any byte resets a watched watchdog, even one that completes no reply.
    t.unit("x");
    EXPECT_EQ(watchdog.counter(), 0);
  }
  // The token is gone, so "y" leaves the ten ticks standing. Five more make 15, and the next one
  // reports the time-out and stops the watchdog.
  for (int i = 0; i < 10; ++i) watchdog.tick();
  t.unit("y");  // no longer watched
  EXPECT_EQ(watchdog.counter(), 10);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(watchdog.tick());
  EXPECT_TRUE(watchdog.tick());  // the 16th second without data
  EXPECT_FALSE(watchdog.running());
}

// A unit flooding during the connect pause: the socket is asked to stop reading and what is held
// stays bounded.
TEST(TcpLink, FloodDuringAPauseStopsReadingInsteadOfQueueing) {
  Link t;
  // The clock is not run here, so the pause after connecting is still open when the flood starts.
  t.link.connect("127.0.0.1", 24420, true);
  t.sockets.live()->onConnected(0);
  const std::string chunk(1024, 'z');
  for (int i = 0; i < 100000; ++i) t.unit(chunk);  // 100 MB during the 1 s pause
  // The fake socket delivers even after being told to stop reading, so the link must also drop
  // what exceeds its bound. Reading resumes once the pause is over.
  EXPECT_FALSE(t.sockets.live()->reading);
  EXPECT_GT(t.link.droppedEvents(), 0u);
  t.clock.runAll();
  EXPECT_TRUE(t.sockets.live()->reading);
  EXPECT_TRUE(t.link.isConnected());
  EXPECT_LE(t.link.buffer().size(), TcpReplyCapacity);
}
