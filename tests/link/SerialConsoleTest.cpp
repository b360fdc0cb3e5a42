#include "LinkFakes.h"
#include "link/SerialConsole.h"

#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::test;
using namespace std::chrono_literals;

namespace {

struct Console {
  Recorder rec;
  FakeScheduler clock{&rec};
  FakeOperator op{&rec};
  FakeLog log{&rec};
  FakeConsole view{&rec};
  FakePortList list{&rec};
  FakeSerialFactory ports{&rec};
  LinkSettings settings;
  SerialConsole console{ports, clock, op, log, view, list, settings};

  Console() { settings.devices[2] = "/dev/pts/7"; }
  void send(const char* line, const char* record = "1", int slot = 2) {
    console.send(slot, "COM" + std::to_string(slot + 1), sj(line) + " ", record);
  }
  FakeSerial& port() { return *ports.last; }
  std::vector<std::string> consoleLines() const { return rec.only("console"); }
};

// Feeds text in chunks of the given sizes (the rest in one last chunk).
void feed(FakeSerial& port, std::string_view text, std::vector<size_t> sizes) {
  size_t at = 0;
  for (size_t n : sizes) {
    if (at >= text.size()) break;
    port.feed(text.substr(at, n));
    at += n;
  }
  if (at < text.size()) port.feed(text.substr(at));
}

}  // namespace

TEST(SerialConsole, RqdatWritesTheRecordNumber700msAfterTheWord) {
  Console t;
  t.send("RQDAT 地震データ読出し", "12");
  t.clock.advance(1000ms);
  const std::vector<std::string> expected = {
      "controls off (serial)", "timer 2 on", "open /dev/pts/7", "wait 100",
      "write \"RQDAT\\r\\n\"", "wait 700", "write \"12\\r\\n\"", "row+ 0 COM3|接続中|2",
  };
  EXPECT_EQ(t.rec.lines, expected);
  EXPECT_TRUE(t.console.slot(2).awaiting);
}

TEST(SerialConsole, ReplyShownTheSameForEverySplit) {
  const std::string reply = "ACK\r\nNo,Date\r\n1,2026/01/01\r\nETR\r\n";
  const std::vector<std::vector<size_t>> splits = {{}, std::vector<size_t>(reply.size(), 1), {3, 2, 10}, {4}, {1, 1}};
  for (const auto& split : splits) {
    Console t;
    t.send("RQINF  地震情報読出し");
    t.clock.runAll();
    feed(t.port(), reply, split);
    EXPECT_EQ(t.view.console, "No,Date\r\n1,2026/01/01\r\n") << split.size();
    EXPECT_FALSE(t.console.running(2));
    EXPECT_TRUE(t.port().closed || t.ports.last == nullptr);
    EXPECT_TRUE(t.view.commandControls);
    EXPECT_TRUE(t.list.rows.empty());
  }
}

TEST(SerialConsole, RqdatShowsEachChunkThenReceivingThenTheWholeReplyUntrimmed) {
  Console t;
  t.send("RQDAT 地震データ読出し", "5");
  t.clock.runAll();
  t.port().feed("AC");
  t.port().feed("K\r\nline1\r\n");
  t.port().feed("ETR\r\n");
  const std::vector<std::string> expected = {
      "console \"AC\"", "console \"K\\r\\nline1\\r\\n\"", "console \"受信中...\"",
      "console \"ETR\\r\\n\"", "console \"ACK\\r\\nline1\\r\\nETR\\r\\n\"",
  };
  EXPECT_EQ(t.consoleLines(), expected);
}

TEST(SerialConsole, EndsOnNakOrWriteClassAcknowledgementAndRttrgAtOnce) {
  {
    Console t;
    t.send("RSETI   設定情報読出し");
    t.clock.runAll();
    t.port().feed("NAK\r\n");
    EXPECT_EQ(t.view.console, "NAK\r\n");
    EXPECT_FALSE(t.console.running(2));
  }
  {
    Console t;
    t.send("WSALL");
    t.clock.runAll();
    t.port().feed("ACK\r\n");
    EXPECT_EQ(utf8(t.view.console), "値を送信してください。");
    EXPECT_FALSE(t.console.running(2));
  }
  {
    Console t;
    t.send("RTTRG リモートトリガ");
    EXPECT_EQ(utf8(t.view.console), "RTTRG 開始");
    EXPECT_TRUE(t.console.running(2));  // the word is still written first
    t.clock.runAll();
    t.port().drain();  // the close waits for the word to leave
    EXPECT_EQ(t.port().written, "RTTRG\r\n");
    EXPECT_FALSE(t.console.running(2));
    EXPECT_TRUE(t.port().closed);
    EXPECT_TRUE(t.list.rows.empty());
  }
}

TEST(SerialConsole, SilentUnitGivesTheReceiveTimeoutAfter42Ticks) {
  Console t;
  t.send("RQINF  地震情報読出し", "1", 0);
  t.clock.runAll();
  // The shell's one-second timer, on the virtual clock.
  while (t.console.running(0) && t.clock.now() < 100s) {
    t.clock.advance(1000ms);
    t.console.onTick(0);
  }
  EXPECT_FALSE(t.console.running(0));
  EXPECT_EQ(t.clock.now(), 100ms + 42s);  // from the write of the word
  ASSERT_EQ(t.op.shown.size(), 1u);
  EXPECT_EQ(t.op.shown[0], "0:タイムアウト(受信)\r\nQuaxelが応答できない状態\r\n又はシリアルポートが使用できません。");
  EXPECT_TRUE(t.view.commandControls);
  EXPECT_FALSE(t.list.timer[0]);
}

TEST(SerialConsole, AcknowledgedReplyHasNoTimeLimitAndStopEndsIt) {
  Console t;
  t.send("RQINF  地震情報読出し");
  t.clock.runAll();
  t.port().feed("ACK\r\npart");
  for (int i = 0; i < 100; ++i) t.console.onTick(2);
  EXPECT_TRUE(t.console.running(2));
  EXPECT_TRUE(t.op.shown.empty());
  t.console.stop(2);
  EXPECT_FALSE(t.console.running(2));
  EXPECT_TRUE(t.view.commandControls && t.view.stop && t.view.eventMonitor);
}

TEST(SerialConsole, ReplyInTheAcknowledgementChunkIsKept) {
  Console t;
  t.send("RINIT    出荷初期値読出し");
  t.clock.runAll();
  t.port().feed("ACK\r\nQX-100,1.0\r\nETR\r\n");
  EXPECT_EQ(t.view.console, "QX-100,1.0\r\n");
}

// An overlong reply keeps its first 8,192 bytes, ends at its terminator and says it lost bytes:
// on the console, in the log and in the exchange's end.
TEST(SerialConsole, OverlongReplyAndFloodNeverOverrunTheBufferAndAreReported) {
  Console t;
  t.send("RQINF  地震情報読出し");
  t.clock.runAll();
  t.port().feed("ACK\r\nhead\r\n");
  const std::string junk(1024, '\x9F');
  for (int i = 0; i < 10 * 1024; ++i) t.port().feed(junk);  // 10 MB, no terminator
  EXPECT_TRUE(t.console.running(2));
  t.port().feed("tail\r\nETR\r\n");
  EXPECT_FALSE(t.console.running(2));
  EXPECT_EQ(t.console.lastEnd(2), ExchangeEnd::Overflowed);
  const std::string note = "\r\n受信バッファを超えたため、応答の一部を破棄しました。";
  EXPECT_EQ(t.view.console.rfind("head\r\n", 0), 0u);
  EXPECT_EQ(utf8(t.view.console.substr(t.view.console.size() - sj(note).size())), note);
  EXPECT_LE(t.view.console.size(), ConsoleReplyCapacity + sj(note).size());
  EXPECT_EQ(t.log.lines.back(), "メイン: 受信バッファを超えたため、応答の一部を破棄しました (COM3)\r\n");
}

TEST(SerialConsole, OpenFailureShowsTheMessageLogsTheReasonAndReenablesControls) {
  Console t;
  t.ports.status = SerialOpenResult::OpenFailed;
  t.ports.reason = "Permission denied: the user must be in the dialout group";
  t.send("RQINF  地震情報読出し");
  EXPECT_EQ(t.op.shown, std::vector<std::string>{"ポートのオープンに失敗しました。"});
  ASSERT_EQ(t.log.lines.size(), 1u);
  EXPECT_NE(t.log.lines[0].find("dialout"), std::string::npos);
  EXPECT_TRUE(t.view.commandControls);
  EXPECT_FALSE(t.console.running(2));
  t.clock.runAll();  // only the gate's reopening after the box was left
  EXPECT_TRUE(t.rec.only("write").empty());
  EXPECT_TRUE(t.rec.only("open").size() == 1);
}

TEST(SerialConsole, FailedWordWriteStopsTheExchange) {
  Console t;
  t.ports.failWrites = true;
  t.send("RQINF  地震情報読出し");
  t.clock.runAll();
  EXPECT_EQ(t.op.shown, (std::vector<std::string>{"ERROR: COM_Write_Port", "ERROR: Write_Port()"}));
  EXPECT_FALSE(t.console.running(2));
  EXPECT_TRUE(t.list.rows.empty());
}

TEST(SerialConsole, BinaryGarbageBeforeTheAcknowledgementIsShownAndSkipped) {
  Console t;
  t.send("RQINF  地震情報読出し");
  t.clock.runAll();
  // Control bytes, NULs and bytes above 0x7F: no reply word can form from them.
  std::string garbage;
  for (int i = 0; i < 12000; ++i) garbage += static_cast<char>(i % 2 ? 0x80 + i % 128 : i % 32);
  for (size_t at = 0; at < garbage.size(); at += 1024) t.port().feed(std::string_view(garbage).substr(at, 1024));
  EXPECT_TRUE(t.console.running(2));
  EXPECT_EQ(t.view.console.size(), garbage.size() % 1024);  // each chunk replaces the console text
  // The unit's reply starts a line of its own.
  t.port().feed(std::string("\0\0\r\nACK\r\nok\r\nETR\r\n", 19));
  EXPECT_EQ(t.view.console, "ok\r\n");
  EXPECT_FALSE(t.console.running(2));
}

TEST(SerialConsole, BlankItemSendsAnEmptyLineAndStopEndsASilentExchange) {
  Console t;
  t.console.send(2, "COM3", "  ", "1");  // the blank preset item with its appended blank
  t.clock.runAll();
  t.port().drain();
  EXPECT_EQ(t.port().written, "\r\n");
  EXPECT_EQ(t.console.slot(2).commandCode, code::None);
  EXPECT_TRUE(t.console.running(2));
  EXPECT_FALSE(t.view.commandControls);
  EXPECT_TRUE(t.view.dataButton);  // データ管理 is left alone by a serial start
  t.console.stop(2);
  EXPECT_FALSE(t.console.running(2));
  EXPECT_TRUE(t.view.commandControls);
  EXPECT_EQ(t.console.lastEnd(2), ExchangeEnd::Stopped);
}

// A reply that counts exactly its buffer's size after the acknowledgement still ends at its
// terminator and is shown whole: the "ACK" the buffer starts with takes none of that room.
TEST(SerialConsole, ReplyOfExactlyTheBufferSizeKeepsItsTerminator) {
  struct Case {
    const char* line;
    size_t limit;
  };
  for (const Case& c : {Case{"RQINF  地震情報読出し", ConsoleReplyCapacity}, Case{"RQDAT 地震データ読出し", RqdatReplyCapacity}}) {
    Console t;
    t.send(c.line, "1");
    t.clock.runAll();
    t.port().feed("ACK");
    // Counted after the acknowledgement: CR LF, the rows, "ETR" CR LF.
    std::string body = "\r\n";
    while (body.size() + 11 + 7 <= c.limit) body += "1,2,3,4,5\r\n";
    body += std::string(c.limit - 7 - body.size(), '9') + "\r\n";
    body += "ETR\r\n";
    ASSERT_EQ(body.size(), c.limit);
    for (size_t at = 0; at < body.size(); at += 1024) t.port().feed(std::string_view(body).substr(at, 1024));
    EXPECT_FALSE(t.console.running(2)) << c.line;
    EXPECT_EQ(t.console.lastEnd(2), ExchangeEnd::Terminator) << c.line;
    if (c.limit == RqdatReplyCapacity)
      EXPECT_EQ(t.view.console, "ACK" + body);  // shown untrimmed
    else
      EXPECT_EQ(t.view.console, body.substr(2, body.size() - 7));
  }
}

// The acknowledgement came with the word: the record number line does not re-arm the 42 s limit,
// so a record that keeps arriving for a minute is not cut off.
TEST(SerialConsole, RecordNumberLineAfterTheAcknowledgementDoesNotReArmTheLimit) {
  Console t;
  t.send("RQDAT 地震データ読出し", "5");
  t.clock.advance(100ms);
  t.port().feed("ACK\r\n");
  t.clock.advance(700ms);  // the number line goes out now
  t.port().drain();
  EXPECT_EQ(t.port().written, "RQDAT\r\n5\r\n");
  EXPECT_FALSE(t.console.slot(2).awaiting);
  for (int s = 0; s < 60; ++s) {
    t.clock.advance(1000ms);
    t.console.onTick(2);
    t.port().feed("1,2,3\r\n");
  }
  EXPECT_TRUE(t.console.running(2));
  EXPECT_TRUE(t.op.shown.empty());
  t.port().feed("ETR\r\n");
  EXPECT_EQ(t.console.lastEnd(2), ExchangeEnd::Terminator);
}

// Ticks and bytes that arrive while the time-out box is open wait for it: one box, and nothing
// handled inside it.
TEST(SerialConsole, NothingReachesTheConsoleWhileItsBoxIsOpen) {
  Console t;
  t.send("RQINF  地震情報読出し");
  t.clock.runAll();
  t.op.expectMessage("2:タイムアウト(受信)\r\nQuaxelが応答できない状態\r\n又はシリアルポートが使用できません。");
  std::vector<std::string> consoleWhileOpen;
  t.op.onMessage = [&] {
    t.console.onTick(2);
    t.port().feed("ACK\r\nlate\r\nETR\r\n");
    consoleWhileOpen = t.consoleLines();
  };
  for (int s = 0; s < 42; ++s) t.console.onTick(2);
  EXPECT_TRUE(consoleWhileOpen.empty());
  EXPECT_EQ(t.console.lastEnd(2), ExchangeEnd::TimedOut);
  t.clock.runAll();
  EXPECT_TRUE(t.consoleLines().empty());  // the exchange had ended: the late reply changes nothing
  EXPECT_FALSE(t.console.running(2));
}
