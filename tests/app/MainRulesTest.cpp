/*
 * Pins two decision rules with exact results: which tab controls are enabled for a connection kind
 * and its ready state, and what the operator is told when ending the program. Neither test opens a
 * connection; the state goes in as plain flags. Texts pass through utf8() before they are compared
 * with the literals here.
 */
#include "app/Cp932.h"
#include "app/MainRules.h"

#include <gtest/gtest.h>

using namespace zadezi;

TEST(MainRules, TabEnablingTable) {
  struct Case { ConnectionKind kind; bool tcpReady, modem; bool cmd, stop, monitor; };
  const Case cases[] = {
      {ConnectionKind::Com, false, false, true, true, true},
      {ConnectionKind::Tcp, false, false, false, false, true},
      {ConnectionKind::Tcp, true, false, true, false, true},
      {ConnectionKind::Modem, false, false, false, false, false},
      {ConnectionKind::Modem, false, true, true, true, true},
  };
  // Tcp and Modem each have two rows, so the kind number printed on a failure does not say which
  // of them failed.
  for (const auto& c : cases) {
    auto t = tabControls(c.kind, c.tcpReady, c.modem);
    EXPECT_EQ(t.commandControls, c.cmd) << static_cast<int>(c.kind);
    EXPECT_EQ(t.stop, c.stop) << static_cast<int>(c.kind);
    EXPECT_EQ(t.eventMonitor, c.monitor) << static_cast<int>(c.kind);
  }
}

TEST(MainRules, ExitConfirmation) {
  auto plain = exitQuestion(ExitTrigger::ExitCommand, false);
  EXPECT_FALSE(plain.refused);
  EXPECT_EQ(utf8(plain.text), "プログラムを終了しますか？");
  EXPECT_EQ(utf8(plain.caption), "終了");
  EXPECT_EQ(utf8(exitQuestion(ExitTrigger::WindowClose, false).text), "プログラムを終了しますか？");

  // With the flag set the trigger decides: the exit command is refused outright, while closing the
  // window still asks, with a longer warning.
  auto refused = exitQuestion(ExitTrigger::ExitCommand, true);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(utf8(refused.text), "TCP接続中です。切断後に終了してください。");
  EXPECT_EQ(utf8(refused.caption), "ZADezi");

  auto longQ = exitQuestion(ExitTrigger::WindowClose, true);
  EXPECT_FALSE(longQ.refused);
  EXPECT_EQ(utf8(longQ.text),
            "TCP接続中です。\r\n\r\n終了した場合Quaxelと通信ができなくなる場合があります。\r\n通信ができなくなった場合"
            "Quaxelの電源を入れなおし再接続してください。\r\n\r\nプログラムを終了しますか？");
}
