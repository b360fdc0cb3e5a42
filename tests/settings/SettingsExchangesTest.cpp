// The nine settings exchanges run by the one runner, on a scripted line: what is written, when,
// what is logged and shown, for each ending, on the serial and the TCP/IP path.
#include "settings/SettingsExchanges.h"

#include "Fakes.h"
#include "app/Cp932.h"

#include <gtest/gtest.h>

namespace zadezi::settings {
namespace {

using namespace std::chrono_literals;
using test::escaped;

// Stands in for the settings sheets and writes each display call as one line of text into the
// recorder. The line, log, operator and scheduler write to the same recorder, so one list shows
// the order of events across all of them. The getters are not recorded.
class FakeView final : public SettingsView {
 public:
  explicit FakeView(test::Recorder& r) : rec(r) {}
  void setStatus(const std::string& t) override { rec.add("status \"" + escaped(utf8(t)) + "\""); }
  void showFactory(bool versionOnly) override { rec.add(versionOnly ? "sheet1 version" : "sheet1 factory"); }
  void showVersion(const std::string& t) override { rec.add("version \"" + escaped(utf8(t)) + "\""); }
  void showRecord(bool d) override { rec.add(d ? "sheet2 defaults" : "sheet2 record"); }
  void showUnitClock(const std::string& t) override { rec.add("clock \"" + utf8(t) + "\""); }
  void sendFinished() override { rec.add("sheet2 send finished"); }
  void setSheet2ButtonsEnabled(bool on) override { rec.add(on ? "sheet2 buttons on" : "sheet2 buttons off"); }
  std::optional<SheetValues> sheetValues() override { return values; }
  // Fixed, recognisable passwords, so the tests can search the log for them.
  std::string oldPassword() const override { return "old0"; }
  std::string newPassword() const override { return "new1"; }
  std::optional<SheetValues> values;
  test::Recorder& rec;
};

// A line that sends nothing: it records each call, can be told to fail, and leaves the replies to
// the test. The connection kind is chosen by two flags, with modem set by hand on a line built
// with tcp false.
class FakeLine final : public SettingsLine {
 public:
  FakeLine(test::Recorder& r, test::FakeScheduler& s, bool tcp) : rec(r), scheduler(s), tcp(tcp) {}
  bool isTcp() const override { return tcp; }
  bool isModem() const override { return modem; }
  OpenResult open(bool shortReads) override {
    rec.add(std::string("open") + (shortReads ? " short" : ""));
    return openResult;
  }
  // Records the numeric code, with "ack" added where the runner asks for an acknowledgement to be
  // awaited.
  void expect(CommandCode c, bool ack) override {
    rec.add("expect " + std::to_string(CodeNumber(c)) + (ack ? " ack" : ""));
  }
  bool writeLine(std::string_view text) override {
    // The CR LF is added here as the line would add it. Text that already ends in CR LF therefore
    // shows two in the record.
    rec.add("write \"" + escaped(utf8(std::string(text) + "\r\n")) + "\"" + (failWrite == writes ? " (fails)" : ""));
    // Writes are counted from 0 and the call whose number equals failWrite fails. With failWrite =
    // 1 the first call gives 1 != 0, true, and the second 1 != 1, false. The default of -1 matches
    // no write.
    return failWrite != writes++;
  }
  // The step waits in the fake scheduler until a test calls runAll, which also records the length
  // of the wait.
  void pause(std::chrono::milliseconds d, std::function<void()> step) override { scheduler.after(d, std::move(step)); }
  void stop() override {
    rec.add("stop");
    // Tells the runner that the line is done, which is what makes it free for another exchange. A
    // line without a runner only records the call.
    if (runner) runner->finished();
  }
  void closeConnection() override { rec.add("close connection"); }
  test::Recorder& rec;
  test::FakeScheduler& scheduler;
  bool tcp;
  bool modem = false;
  OpenResult openResult = OpenResult::Opened;
  int failWrite = -1;
  int writes = 0;
  SettingsExchanges* runner = nullptr;
};

// Joins the real runner to fakes on every side. A test calls use() to choose the path and
// generation, starts an exchange, lets the scheduler run the waits, feeds in a reply and compares
// the recorded lines. The recorder is declared first because the other fakes hold a pointer or
// reference to it.
class ExchangesTest : public ::testing::Test {
 protected:
  test::Recorder rec;
  test::FakeScheduler scheduler{&rec};
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  // A fixed time, so the clock line sent to the unit is known: 2007-03-04 05:06:07 becomes
  // 070304050607.
  test::FakeWallClock clock{QDateTime(QDate(2007, 3, 4), QTime(5, 6, 7))};
  AppContext app{std::filesystem::temp_directory_path(), log, op, scheduler, clock};
  SettingsState state;
  FakeView view{rec};
  SettingsExchanges runner{app, state, view};
  std::unique_ptr<FakeLine> line;

  // Prepares a new line, record and sheet for one case. It does not end an exchange in progress,
  // nor clear the recorder or the operator's answers, so loops do that themselves between cases.
  void use(bool tcp, int qxv = 1) {
    app.settings.qxv = qxv;
    line = std::make_unique<FakeLine>(rec, scheduler, tcp);
    line->runner = &runner;
    // The runner is given a bare pointer, so it must be told at once whenever the line is
    // replaced.
    runner.setLine(line.get());
    // Puts a serial number in front of the default record, as the unit's reply has it, and parses
    // it into the state.
    ParseSettingsReply("123456" + DefaultLine(qxv), false, state.record);
    PromptMemory memory;
    int rcv = 0;
    view.values = DisplaySettings(state.record, qxv, memory, rcv);
    // Changes one time away from its default, so a body with 01:30 shows that the values came from
    // the sheet and not from the record.
    view.values->edits[1018] = "01";
    view.values->edits[1020] = "30";
  }
  // Feeds a reply as the line's adapter does: every block, the acknowledgement, the ending.
  void reply(std::string_view text, Ending ending) {
    // The acknowledgement is a separate event on the serial path only; over TCP/IP the ending
    // follows the data directly. The false says that the acknowledgement was not preceded by an
    // old terminator.
    runner.onChunk(text);
    if (!line->isTcp()) runner.onAcknowledged(false);
    runner.onReply(ending, text);
  }
  // Hands over the lines and empties the recorder, so each check sees only what happened since the
  // one before.
  std::vector<std::string> lines() {
    std::vector<std::string> out = rec.lines;
    rec.clear();
    return out;
  }
};

TEST_F(ExchangesTest, SerialReadSettings) {
  use(false);
  runner.start(Exchange::Rseti);
  // Runs the 100 ms wait and the write that follows it; start() alone gets no further than the
  // pause.
  scheduler.runAll();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "log \"設定: 設定読込みボタンが押されました\\r\\n\"", "status \"設定情報を読み込み中...\"", "open",
                         "expect 7 ack", "wait 100", "write \"RSETI\\r\\n\"", "log \"設定: RSETI 送信 (COM)\\r\\n\""}));
  EXPECT_TRUE(runner.busy());
  const std::string line = "654321,012,005,ST0042,35.6812,139.7671,1062,00:30,003,192.168.000.010,255.255.255.000,"
                           "000.000.000.000,24420,192.168.000.050,05000,00:05,0,0000.0,0,0000.0,0,0000.0,9.9,1,90,005,"
                           "AT&FE0Q1&D0S0=1&W,remark";
  reply("ACK\r\n" + line + "\r\nETR\r\n", Ending::Etr);
  // The raw block goes to the status line first. The record is parsed and shown before the status
  // says that the read is complete, and the line is released last.
  EXPECT_EQ(lines(), (std::vector<std::string>{"status \"ACK\\r\\n" + line + "\\r\\nETR\\r\\n\"",
                                               "log \"設定: ETR   受信 (RSETI) " + line + "\\r\\n\"", "sheet2 record",
                                               "status \"読込み完了\"", "stop"}));
  // Fields count from 0 with the serial number first: 654321, 012, 005, then ST0042 as field 3.
  EXPECT_EQ(state.record.fields[3], "ST0042");
  EXPECT_FALSE(runner.busy());
}

// The request lines and the sent log of each exchange, on both paths.
TEST_F(ExchangesTest, RequestLinesOfEveryExchange) {
  // One exchange on one path, with the lines it must produce up to the point where a reply would
  // be awaited.
  struct Case {
    Exchange exchange;
    bool tcp;
    std::vector<std::string> expected;  // from the open on, up to the sent log
  };
  // The default record without its serial number, carrying the 01:30 that use() put on the sheet.
  const std::string body =
      "005,005,xxx000,00.0000,000.0000,1062,00:30,001,192.168.000.010,255.255.255.000,000.000.000.000,24420,"
      "192.168.000.050,05000,01:30,0,0000.0,0,0000.0,0,0000.0,9.9,1,90,005,AT&FE0Q1&D0S0=1&W,コメントテスト";
  // What differs by path: the serial line waits 100 ms before the first write and 600 before a
  // second, while TCP/IP writes at once and waits 700 before the second. The password exchange
  // skips the first wait and has no sent log. Serial SYSRS brings its own CR LF, so with the one
  // FakeLine adds the record shows two.
  const std::vector<Case> cases = {
      {Exchange::Rinit, false, {"open", "expect 5 ack", "wait 100", "write \"RINIT\\r\\n\"", "log \"設定: RINIT 送信 (COM)\\r\\n\""}},
      {Exchange::Chidever, true, {"open", "expect 122", "write \"CHIDEVER\\r\\n\"", "log \"設定: CHIDEVER 送信 (TCP)\\r\\n\""}},
      {Exchange::Wsall, false,
       {"open", "expect 108 ack", "wait 100", "write \"WSALL\\r\\n\"", "wait 600", "write \"" + body + "\\r\\n\"",
        "log \"設定: WSALL 送信 (COM) " + body + "\\r\\n\""}},
      {Exchange::Wsall, true,
       {"open", "expect 108", "write \"WSALL\\r\\n\"", "wait 700", "write \"" + body + "\\r\\n\"",
        "log \"設定: WSALL 送信 (TCP) " + body + "\\r\\n\""}},
      {Exchange::Rrtcl, false, {"open short", "expect 6", "wait 100", "write \"RRTCL\\r\\n\"", "log \"設定: RRTCL 送信 (COM)\\r\\n\""}},
      {Exchange::Wrtcl, false,
       {"open short", "expect 109", "wait 100", "write \"WRTCL\\r\\n\"", "wait 600", "write \"070304050607\\r\\n\"",
        "log \"設定: WRTCL 送信 (COM) 070304050607\\r\\n\""}},
      {Exchange::Wrtcl, true,
       {"open", "expect 109", "write \"WRTCL\\r\\n\"", "wait 700", "write \"070304050607\\r\\n\"",
        "log \"設定: WRTCL 送信 (TCP) 070304050607\\r\\n\""}},
      {Exchange::Wdclr, true, {"open", "expect 119", "write \"WDCLR\\r\\n\"", "log \"設定: WDCLR 送信 (TCP)\\r\\n\""}},
      {Exchange::Sysrs, false,
       {"open short", "expect 123", "wait 100", "write \"SYSRS,xxx000,SYSRS,xxx000,SYSRS,xxx000\\r\\n\\r\\n\"",
        "log \"設定: SYSRS 送信 (COM) xxx000\\r\\n\""}},
      {Exchange::Sysrs, true,
       {"open", "expect 123", "write \"SYSRS,xxx000,SYSRS,xxx000,SYSRS,xxx000\\r\\n\"", "log \"設定: SYSRS 送信 (TCP) xxx000\\r\\n\""}},
      {Exchange::Wslpw, false, {"open short", "expect 113", "write \"WSLPW\\r\\n\"", "wait 600", "write \"old0,new1\\r\\n\""}},
      {Exchange::Wslpw, true, {"open", "expect 113", "write \"WSLPW\\r\\n\"", "wait 700", "write \"old0,new1\\r\\n\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rowOf(c.exchange).word) + (c.tcp ? " TCP" : " COM"));
    use(c.tcp);
    op.answers = {true};  // the confirmation, where there is one
    runner.start(c.exchange);
    scheduler.runAll();
    auto all = lines();
    // Skips what comes before the opening, such as the button's log line and the confirmation, and
    // compares everything from there to the end.
    auto from = std::find(all.begin(), all.end(), c.expected.front());
    ASSERT_NE(from, all.end());
    EXPECT_EQ(std::vector<std::string>(from, all.end()), c.expected);
    // Nothing of a password reaches the log.
    for (const auto& l : log.lines) EXPECT_EQ(l.find("new1"), std::string::npos) << l;
    // No reply is fed in, so the exchange is still running; without this stop the next start would
    // be refused as busy.
    line->stop();
    op.answers.clear();
    rec.clear();
  }
}

// On the modem line: no wait before RINIT and CHIDEVER, 500 ms before the others, 700 ms to a
// second line, every sheet awaiting its acknowledgement, sheet 2 encoded before the sheet-3 words
// (its prompts asked, their answers not stopping the word), the modem's own log lines.
TEST_F(ExchangesTest, ModemRequestLinesWaitsAndLogLines) {
  struct Case {
    Exchange exchange;
    std::vector<std::string> expected;  // from the open on, up to the sent log
  };
  // The sheet as the test sets it: the new ID code, the modem bit (8) on.
  const std::string modemBody =
      "005,005,NEWID1,00.0000,000.0000,1162,00:30,001,192.168.000.010,255.255.255.000,000.000.000.000,24420,"
      "192.168.000.050,05000,01:30,0,0000.0,0,0000.0,0,0000.0,9.9,1,90,005,AT&FE0Q1&D0S0=1&W,コメントテスト";
  const std::string parity = "ask \"パリティが変更されようとしています。\\r\\n通信ができなくなる可能性があります。\\r\\n設定を送信しますか？\" [確認] Warning";
  // Every modem exchange awaits an acknowledgement, including those that do not on the serial
  // line. For the sheet 3 words the parity question comes after the opening and before the first
  // write.
  const std::vector<Case> cases = {
      {Exchange::Rinit, {"open", "expect 5 ack", "write \"RINIT\\r\\n\"", "log \"設定: RINIT 送信(モデム)\\r\\n\""}},
      {Exchange::Chidever, {"open", "expect 122 ack", "write \"CHIDEVER\\r\\n\"", "log \"設定: CHIDEVER 送信(モデム)\\r\\n\""}},
      {Exchange::Rseti, {"open", "expect 7 ack", "wait 500", "write \"RSETI\\r\\n\"", "log \"設定: RSETI 送信 (MODEM)\\r\\n\""}},
      {Exchange::Wsall,
       {"open", "expect 108 ack", "wait 500", "write \"WSALL\\r\\n\"", "wait 700", "write \"" + modemBody + "\\r\\n\"",
        "log \"設定: WSALL 送信 (MODEM) " + modemBody + "\\r\\n\""}},
      {Exchange::Rrtcl, {"open", parity, "expect 6 ack", "wait 500", "write \"RRTCL\\r\\n\"", "log \"設定: RRTCL 送信 (MODEM)\\r\\n\""}},
      {Exchange::Wrtcl,
       {"open", parity, "expect 109 ack", "wait 500", "write \"WRTCL\\r\\n\"", "wait 700", "write \"070304050607\\r\\n\"",
        "log \"設定: WRTCL 送信 (MODEM)  070304050607\\r\\n\""}},
      {Exchange::Wdclr, {"open", parity, "expect 119 ack", "wait 500", "write \"WDCLR\\r\\n\"", "log \"設定: WDCLR 送信 (MODEM)\\r\\n\""}},
      // The ID code as the sheet has it; the line carries its own CR LF, nothing follows.
      {Exchange::Sysrs,
       {"open", parity, "expect 123 ack", "wait 500", "write \"SYSRS,NEWID1,SYSRS,NEWID1,SYSRS,NEWID1\\r\\n\"",
        "log \"設定: SYSRS 送信 (MODEM)\\r\\n\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rowOf(c.exchange).word);
    use(false);
    line->modem = true;
    // The record still holds xxx000, so NEWID1 in the SYSRS line shows that the modem path takes
    // the code from the sheet.
    view.values->edits[1005] = "NEWID1";
    view.values->combos[1057] = 1;  // modem connection on: no question about it
    state.memory.parity = 1;        // the sheet's parity differs: the encoder asks
    // The same baud rate as on the sheet, so parity is the only change the encoder asks about.
    state.memory.baudIndex = view.values->combos[kBaudCombo];
    // The confirmation where there is one; No to the parity question (Yes for WSALL's own).
    const bool wsall = c.exchange == Exchange::Wsall;
    op.answers.clear();
    // Answers are used in the order they are queued, so the exchange's own confirmation has to
    // come before the parity answer.
    if (rowOf(c.exchange).confirm) op.answers.push_back(true);
    op.answers.push_back(wsall);
    runner.start(c.exchange);
    scheduler.runAll();
    auto all = lines();
    auto from = std::find(all.begin(), all.end(), c.expected.front());
    ASSERT_NE(from, all.end());
    EXPECT_EQ(std::vector<std::string>(from, all.end()), c.expected);
    line->stop();
    op.answers.clear();
    rec.clear();
  }
}

TEST_F(ExchangesTest, ModemWithoutACallOrWithAFailedWrite) {
  use(false);
  line->modem = true;
  line->openResult = SettingsLine::OpenResult::NoModemHandle;
  op.answers = {true};
  runner.start(Exchange::Wdclr);
  auto all = lines();
  // Only the last two lines are compared. There is no stop among them, since a line that did not
  // open has nothing to end.
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"message \"モデムハンドル取得に失敗しました。\" [ERROR] None",
                                      "log \"設定: モデムハンドル取得に失敗しました。 (MODEM)\\r\\n\""}));
  EXPECT_FALSE(runner.busy());

  line->openResult = SettingsLine::OpenResult::Opened;
  // The failed opening wrote nothing, so the count is still 0 and write number 1 is the second
  // line of this exchange.
  line->failWrite = 1;  // the time line of WRTCL
  op.answers = {true};  // the encoder's question about the modem connection off
  runner.start(Exchange::Wrtcl);
  scheduler.runAll();
  all = lines();
  // The failure is logged under the word alone, without the time that was being sent, and then the
  // line is released.
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"log \"設定: 送信に失敗しました WRTCL (MODEM)\\r\\n\"", "stop"}));
  EXPECT_FALSE(runner.busy());
}

TEST_F(ExchangesTest, SerialEndings) {
  struct Case {
    Exchange exchange;
    std::string text;
    Ending ending;
    std::vector<std::string> expected;  // after the received block
    // The last member, so cases for the default generation can leave it out.
    int qxv = 1;
  };
  // The exchanges end in different ways. A refused RSETI holds its message for 1000 ms before the
  // line is released, a refused WSALL only switches the buttons back on, and a refused RINIT logs
  // nothing. A clock reply that cannot be read is still logged as ETR, but the status reports the
  // failure instead of a time.
  const std::vector<Case> cases = {
      {Exchange::Rinit, "ACK\r\n0512,0498,1023,190401093000,123456,01,7F\r\nETR\r\n", Ending::Etr,
       {"sheet1 factory", "status \"完了\"", "log \"設定: ETR   受信 (RINIT)\\r\\n\"", "stop"}},
      {Exchange::Chidever, "ACK\r\nVer.2.00\r\nETR\r\n", Ending::Etr,
       {"version \"Ver.2.00\\r\\n\"", "sheet1 version", "status \"完了\"", "log \"設定: ETR   受信 (CHIDEVER)\\r\\n\"", "stop"}},
      {Exchange::Rseti, "ACK\r\nNAK\r\n", Ending::Nak,
       {"status \"設定の読込みに失敗しました。\"", "log \"設定: NAK   受信 (RSETI)\\r\\n\"", "wait 1000", "stop"}},
      {Exchange::Wsall, "ACK\r\nETR\r\n", Ending::Etr,
       {"status \"設定完了\"", "log \"設定: ETR   受信 (WSALL)\\r\\n\"", "waitbox 0", "sheet2 send finished", "stop"}, 2},
      {Exchange::Wsall, "ACK\r\nNAK\r\n", Ending::Nak,
       {"status \"設定を更新できませんでした。\"", "log \"設定: NAK   受信 (WSALL)\\r\\n\"", "sheet2 buttons on", "stop"}},
      {Exchange::Rrtcl, "ACK\r\n070304050607\r\nETR\r\n", Ending::Etr,
       {"clock \"07/03/04 05:06:07\"", "status \"完了\"", "log \"設定: ETR   受信 (RRTCL)\\r\\n\"", "stop"}},
      {Exchange::Rrtcl, "ACK\r\n07-03-04\r\nETR\r\n", Ending::Etr,
       {"status \"時刻を読み取れませんでした。\"", "log \"設定: ETR   受信 (RRTCL)\\r\\n\"", "stop"}},
      {Exchange::Wdclr, "ACK\r\nETW\r\n", Ending::Etw,
       {"status \"完了\"", "log \"設定: ETW   受信 (WDCLR)\\r\\n\"", "stop"}},
      {Exchange::Sysrs, "ACK\r\n", Ending::Ack, {"status \"システムリセットしました\"", "waitbox 1", "stop"}, 2},
      {Exchange::Wslpw, "ACK\r\nNAK\r\n", Ending::Nak,
       {"status \"NAKを受信しました。\"", "log \"設定: NAK   受信 (WSLPW)\\r\\n\"", "stop"}},
      {Exchange::Rinit, "ACK\r\nNAK\r\n", Ending::Nak, {"status \"NAKを受信しました。\"", "stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rowOf(c.exchange).word) + " " + escaped(c.text));
    use(false, c.qxv);
    op.answers = {true};
    runner.start(c.exchange);
    scheduler.runAll();
    // Drops the lines of the request, so the comparison starts with the reply.
    rec.clear();
    runner.onChunk(c.text);
    // SYSRS is over with the acknowledgement itself, as the unit restarts and sends no ending. The
    // others need the ending as a second event.
    if (c.exchange == Exchange::Sysrs) runner.onAcknowledged(false);
    else {
      runner.onAcknowledged(false);
      runner.onReply(c.ending, c.text);
    }
    // Runs the pause that a refused read makes before it stops the line.
    scheduler.runAll();
    auto all = lines();
    ASSERT_FALSE(all.empty());
    all.erase(all.begin());  // the block in the status line (sheet 3: "受信中...")
    EXPECT_EQ(all, c.expected);
    EXPECT_FALSE(runner.busy());
  }
}

TEST_F(ExchangesTest, StaleTerminatorReadsAsRefusal) {
  use(false);
  runner.start(Exchange::Rseti);
  scheduler.runAll();
  rec.clear();
  runner.onChunk("ETR\r\nACK\r\n");
  // True says that a terminator came before the acknowledgement, here an ETR in front of the ACK.
  // The runner then ends the exchange as a refusal without waiting for onReply.
  runner.onAcknowledged(true);
  scheduler.runAll();
  EXPECT_EQ(lines(), (std::vector<std::string>{"status \"ETR\\r\\nACK\\r\\n\"", "status \"設定の読込みに失敗しました。\"",
                                               "log \"設定: NAK   受信 (RSETI)\\r\\n\"", "wait 1000", "stop"}));
}

TEST_F(ExchangesTest, SerialTimeOutTexts) {
  use(false);
  runner.start(Exchange::Rinit);
  // The flag chooses the text: true for a time-out while sending, false while receiving.
  runner.onTimeout(true);
  EXPECT_EQ(rec.only("message"),
            (std::vector<std::string>{"message \"タイムアウト(送信)\\r\\nQuaxelが応答できない状態\\r\\n         又は\\r\\n"
                                      "シリアルポートが使用できません。\" [Error] Error"}));
  EXPECT_EQ(rec.only("log").back(), "log \"設定: タイムアウト(送信)\\r\\n\"");
  EXPECT_FALSE(runner.busy());
  rec.clear();
  // Accepted only because the first time-out left the runner idle.
  runner.start(Exchange::Rinit);
  runner.onTimeout(false);
  EXPECT_NE(rec.only("message").at(0).find("タイムアウト(受信)\\r\\n"), std::string::npos);
  EXPECT_EQ(rec.only("log").back(), "log \"設定: タイムアウト(受信)\\r\\n\"");
}

TEST_F(ExchangesTest, TcpTimeOutAboveFifteenTicksAndBlocksResetIt) {
  use(true);
  runner.start(Exchange::Rseti);
  for (int i = 0; i < 10; ++i) runner.onTick();
  runner.onChunk("ACK\r\n");  // data: counting starts again
  // That makes 25 ticks in all but only 15 since the last data. The limit is passed by the
  // sixteenth silent tick, which follows below.
  for (int i = 0; i < 15; ++i) runner.onTick();
  EXPECT_TRUE(runner.busy());
  EXPECT_TRUE(rec.only("message").empty());
  runner.onTick();
  EXPECT_FALSE(runner.busy());
  EXPECT_EQ(rec.only("message"), (std::vector<std::string>{"message \"タイムアウトしました(TCP)\" [ZADezi] None"}));
  // WDCLR has no TCP/IP time-out.
  rec.clear();
  op.answers = {true};
  runner.start(Exchange::Wdclr);
  // Far more than the sixteen ticks that ended the read above, and the exchange must still be
  // running.
  for (int i = 0; i < 40; ++i) runner.onTick();
  EXPECT_TRUE(runner.busy());
}

TEST_F(ExchangesTest, TcpEndings) {
  struct Case {
    Exchange exchange;
    std::string text;
    Ending ending;
    std::vector<std::string> expected;
  };
  // Over TCP/IP a refused RINIT shows nothing beyond the received block, and the texts and order
  // differ from the serial path: the read is logged before the record is shown.
  const std::vector<Case> cases = {
      {Exchange::Rseti, "ACK\r\n" + DefaultLine(1) + "ETR\r\n", Ending::Etr,
       {"log \"設定: ETR 受信 (RSETI)\\r\\n\"", "sheet2 record", "status \"読込み完了\"", "stop"}},
      {Exchange::Wsall, "ACK\r\nNAK\r\n", Ending::Nak, {"status \"更新に失敗しました。\"", "sheet2 buttons on", "stop"}},
      {Exchange::Rinit, "NAK\r\n", Ending::Nak, {"stop"}},
      {Exchange::Sysrs, "ACK\r\n", Ending::Ack,
       {"log \"設定: システムリセットしました (SYSRS)\\r\\n\"", "status \"システムリセットしました\"", "stop"}},
      {Exchange::Wdclr, "ACK\r\nETW\r\n", Ending::Etw, {"status \"完了\"", "log \"設定: ETW   受信 (WDCLR)\\r\\n\"", "stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rowOf(c.exchange).word);
    use(true);
    op.answers = {true};
    runner.start(c.exchange);
    scheduler.runAll();
    rec.clear();
    runner.onChunk(c.text);
    runner.onReply(c.ending, c.text);
    // Taken without running the scheduler again, so each of these endings has to finish within
    // onReply itself.
    auto all = lines();
    all.erase(all.begin());
    EXPECT_EQ(all, c.expected);
    EXPECT_FALSE(runner.busy());
  }
}

TEST_F(ExchangesTest, TcpSendFailuresCloseTheConnection) {
  use(true);
  line->failWrite = 1;  // the body line
  op.answers = {true};
  runner.start(Exchange::Wsall);
  scheduler.runAll();
  EXPECT_EQ(rec.only("message"), (std::vector<std::string>{"message \"コマンドの送信に失敗しました。\" [Error] Error"}));
  // The failure log names the body that could not be sent, from its first fields on.
  EXPECT_NE(rec.only("log").back().find("設定: コマンドの送信に失敗しました (TCP) 005,005,"), std::string::npos);
  EXPECT_EQ(rec.only("close connection").size(), 1u);
  EXPECT_FALSE(runner.busy());
  rec.clear();
  line->failWrite = 1;
  // The count goes on across exchanges and stands at 2 here, so it has to be reset for write
  // number 1 to fail again.
  line->writes = 0;
  runner.start(Exchange::Wslpw);
  scheduler.runAll();
  EXPECT_EQ(rec.only("message"), (std::vector<std::string>{"message \"サーバへの送信に失敗しました。\" [Error] Error"}));
  // The line that failed was the one with both passwords, and even then it may not be quoted in
  // the log.
  for (const auto& l : log.lines) EXPECT_EQ(l.find("old0"), std::string::npos) << l;
}

TEST_F(ExchangesTest, OneAtATimeConfirmationsAndRefusals) {
  use(false);
  app.settings.logSv = 1;
  runner.start(Exchange::Rinit);
  rec.clear();
  runner.start(Exchange::Chidever);  // refused while busy
  // The refused command leaves a single log line: nothing is opened or written, and the running
  // exchange is not disturbed.
  EXPECT_EQ(lines(), (std::vector<std::string>{"log \"設定: 通信中の為コマンドがキャンセルされました\\r\\n\""}));
  line->stop();
  rec.clear();
  // Answering No ends the command before the line is opened, so no stop is recorded and the runner
  // is idle.
  op.answers = {false};
  runner.start(Exchange::Wdclr);
  EXPECT_EQ(lines(), (std::vector<std::string>{"log \"設定: ダイアグ情報クリアボタンが押されました\\r\\n\"",
                                               "ask \"ダイアグ情報をクリアしますか？\" [確認] Question",
                                               "log \"設定: キャンセルが押されました\\r\\n\""}));
  EXPECT_FALSE(runner.busy());
  // A comma in the remark stops the send before anything is written.
  view.values->edits[1029] = "a,b";
  op.answers = {true};
  runner.start(Exchange::Wsall);
  auto all = lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("write", 0) == 0; }), 0);
  // Refused by the encoder, the send ends in the log with the same line as a cancelled one.
  EXPECT_EQ(all.back(), "log \"設定: キャンセルが押されました\\r\\n\"");
  line->openResult = SettingsLine::OpenResult::OpenFailed;
  runner.start(Exchange::Rinit);
  EXPECT_EQ(rec.only("message").back(), "message \"ポートのオープンに失敗しました。\" [Error] Error");
  // A failed opening must leave the runner free, or every later command would be turned away as
  // busy.
  EXPECT_FALSE(runner.busy());
}

}  // namespace
}  // namespace zadezi::settings
