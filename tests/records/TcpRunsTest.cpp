// The TCP/IP list read, download and deletion on a virtual clock: what they send, wait and log.
#include "records/ListRead.h"
#include "records/RecordDeletion.h"
#include "records/RecordDownload.h"

#include "RunFakes.h"
#include "TempDir.h"
#include "WaveformFixture.h"

#include <gtest/gtest.h>

namespace zadezi::records {
namespace {

using namespace std::chrono_literals;

// Columns 4 and 5 share the trigger time 2007/05/04 10:20:30 and differ in the record time, which
// makes them one continuous recording. The deletion tests depend on this pair.
const std::string kList =
    "Serial No.,123456\r\nStation ID,ST01\r\nData No,1,2,3,4,5\r\n"
    "Trigger,2007/05/01 10:20:30,2007/05/02 10:20:30,2007/05/03 10:20:30,2007/05/04 10:20:30,2007/05/04 10:20:30\r\n"
    "Record,2007/05/01 10:21:00,2007/05/02 10:21:00,2007/05/03 10:21:00,2007/05/04 10:21:00,2007/05/04 10:23:00\r\n"
    "Z-,a,b,c,d,e\r\n";

// Splits at real line feeds and drops what follows the last one, so an expected block has to end
// with "\n". The "\\r\\n" inside the recorded texts is escaped and does not split.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

class TcpRunTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Handed to the fakes below as they are built, so it has to be declared before them. Sharing it
  // puts waits, sends, log lines and statuses into one sequence.
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  test::FakeScheduler scheduler{&rec};
  ProgramSettings settings;
  EventListTable table;
  UnitFolder folder;
  RecordingView view{rec};
  FakeTcpRunLink tcp{rec};
  // Filled in SetUp, after the table has been parsed and the folder prepared.
  std::optional<RunContext> run;
  const std::string good = test::makeRecord({});

  void SetUp() override {
    ParseEventList(kList, table);
    // A log without the recorder, so that whatever the folder preparation writes stays out of the
    // sequences compared later.
    test::FakeLog quiet;
    folder = PrepareUnitFolder(pathToCp932(dir.path()), table, quiet);
    // Tests change settings such as logSv or arFlg after this point and expect the runs to follow,
    // so the context has to refer to the fixture's members and not hold copies.
    run.emplace(RunContext{scheduler, op, log, view, settings, table, folder});
  }
  std::vector<bool> ticks(std::initializer_list<int> rows) {
    std::vector<bool> v(5, false);
    for (int r : rows) v[static_cast<size_t>(r - 1)] = true;
    return v;
  }
};

TEST_F(TcpRunTest, ListRead) {
  ListRead l(*run, ListRead::Path::Tcp);
  l.prepare();
  // Drops what prepare recorded, so that the list below starts with begin.
  rec.clear();
  l.begin(tcp);
  l.onReply(etr("Serial No.,9\r\nStation ID,X\r\nZ-,1\r\n"));
  // The watchdog has to run before the command goes out, and the log line comes after the send. At
  // the reply the list is handed to the view before the status says it is done.
  EXPECT_EQ(rec.lines, lines("watchdog start\n"
                             "send \"RQINF\\r\\n\"\n"
                             "log \"データ管理: RQINF 送信 (TCP)\\r\\n\"\n"
                             "list ready\n"
                             "status \"完了\"\n"
                             "watchdog stop\n"
                             "log \"データ管理: ETR 受信 (RQINF)\\r\\n\"\n"));
  EXPECT_EQ(tcp.outstanding, code::None);
  EXPECT_FALSE(l.running());

  rec.clear();
  // The very first send fails, so the run reports it once and closes the socket without a reply
  // being played.
  tcp.failSends = true;
  ListRead f(*run, ListRead::Path::Tcp);
  f.prepare();
  f.begin(tcp);
  EXPECT_EQ(rec.only("message"), std::vector<std::string>{"message \"コマンドの送信に失敗しました。\" [Error] Error"});
  EXPECT_EQ(rec.only("close").size(), 1u);
  EXPECT_EQ(log.lines.back(), "データ管理: コマンドの送信に失敗しました (RQINF)\r\n");
}

TEST_F(TcpRunTest, ARefusedListFreesTheButtons) {
  ListRead l(*run, ListRead::Path::Tcp);
  l.prepare();
  l.begin(tcp);
  l.onReply(nak());
  EXPECT_EQ(view.status, "NAKを受信しました。");
  EXPECT_EQ(rec.lines.back(), "moment 4");  // as after a failed list read
  EXPECT_FALSE(l.running());
}

TEST_F(TcpRunTest, DownloadWithItsPausesAndLogLines) {
  settings.logSv = 1;
  RecordDownload d(*run, RecordDownload::Path::Tcp);
  ASSERT_TRUE(d.prepare(ticks({2, 3})));
  rec.clear();
  // RQDAT goes out at once and the record number follows after a pause, so a reply makes sense
  // only once the clock has moved on.
  d.begin(tcp);
  scheduler.advance(900ms);
  d.onReply(etr(good));
  // Two pauses in a row: 2000 ms before the next RQDAT and 900 ms between it and the number 2.
  scheduler.advance(2000ms + 900ms);
  d.onReply(etr(good));
  // The first request and the later ones log differently: the first writes one line after its
  // number, the second writes one after RQDAT and another after its number. The spacing of these
  // texts differs too, so they cannot be merged into one format.
  EXPECT_EQ(rec.lines, lines("watchdog start\n"
                             "send \"RQDAT\\r\\n\"\n"
                             "wait 900\n"
                             "send \"3\\r\\n\"\n"
                             "log \"データ管理: RQDAT 3 送信(TCP)\\r\\n\"\n"
                             "log \"データ管理: ETR 受信(RQDAT No:3)\\r\\n\"\n"
                             "log \"データ管理: データ保存 No:3\\r\\n\"\n"
                             "status \"次のデータを取得... (No:2)\"\n"
                             "wait 2000\n"
                             "send \"RQDAT\\r\\n\"\n"
                             "log \"データ管理: RQDAT送信 (TCP)\\r\\n\"\n"
                             "wait 900\n"
                             "send \"2\\r\\n\"\n"
                             "log \"データ管理: 保存開始 No:2 \\r\\n\"\n"
                             "log \"データ管理: ETR 受信(RQDAT No:2)\\r\\n\"\n"
                             "log \"データ管理: データ保存 No:2\\r\\n\"\n"
                             "log \"データ管理: ファイル書き込み完了 (RQDAT)\\r\\n\"\n"
                             "status \"完了\"\n"
                             "watchdog stop\n"
                             "moment 5\n"));
  // The download leaves its command outstanding at the end, while the list read goes back to None.
  EXPECT_EQ(tcp.outstanding, code::Rqdat);
  EXPECT_EQ(d.saved().size(), 2u);
}

TEST_F(TcpRunTest, DownloadAsksAboutABadRecordAndHasNoRereadLine) {
  settings.arFlg = 0;
  op.answers = {true};
  RecordDownload d(*run, RecordDownload::Path::Tcp);
  ASSERT_TRUE(d.prepare(ticks({1})));
  d.begin(tcp);
  scheduler.advance(900ms);
  // Cuts off the last line: the search starts in front of the final line end, finds the one before
  // it, and the 2 keeps that line end. The record is then one line short and fails the line count.
  const std::string bad = good.substr(0, good.rfind("\r\n", good.size() - 3) + 2);
  d.onReply(etr(bad));
  EXPECT_EQ(rec.only("ask").size(), 1u);
  EXPECT_FALSE(tcp.counting) << "no counting during the pause before the repeat";
  EXPECT_EQ(view.status, "再読込み... (No:1)");
  for (const auto& l : log.lines) EXPECT_EQ(l.find("再読込みを行います"), std::string::npos);
  // Covers the pause before the repeated RQDAT and the one before its number, 2000 + 900 ms.
  scheduler.advance(2900ms);
  EXPECT_TRUE(tcp.counting) << "counting again with the repeated request";
  // The prefix picks the number lines for row 1: the first request and its repeat.
  EXPECT_EQ(rec.only("send \"1").size(), 2u);
}

TEST_F(TcpRunTest, DownloadCancelAndSkipToTheEndHaveNoLogLine) {
  // Named after row 3 of the list: trigger 2007/05/03 10:20:30 and record 10:21:00, then serial
  // number and station. The file for row 2 below follows the same pattern, so both rows lead to a
  // prompt.
  test::writeFile(folder.path / "20070503102030_20070503102100_123456_ST01.csv", "old");
  op.overwriteAnswers = {OverwriteAnswer::Overwrite, OverwriteAnswer::Skip};
  test::writeFile(folder.path / "20070502102030_20070502102100_123456_ST01.csv", "old");
  RecordDownload d(*run, RecordDownload::Path::Tcp);
  ASSERT_TRUE(d.prepare(ticks({2, 3})));
  d.begin(tcp);
  scheduler.advance(900ms);
  // The answer for row 3 was given and logged before this point; what remains to be seen is the
  // end of the run.
  log.lines.clear();
  d.onReply(etr(good));
  // A run that ends by skipping lacks the closing line about the finished file writing that a run
  // ending with a save has.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"データ管理: ETR 受信(RQDAT No:3)\r\n", "データ管理: データ保存 No:3\r\n",
                                                 "上書き確認: 上書きしない を選択\r\n"}))
      << "the save of 3, then row 2 skipped to the end";
  EXPECT_FALSE(d.running());
}

TEST_F(TcpRunTest, DeletionWaitsLongerAfterAContinuousRecording) {
  settings.logSv = 1;
  op.answers = {true};
  RecordDeletion d(*run, RecordDeletion::Path::Tcp);
  // Rows 4 and 5 are one recording, so the run sends 05 with the continuous flag and then 01.
  ASSERT_TRUE(d.prepare(ticks({1, 4, 5})));
  rec.clear();
  d.begin(tcp);
  scheduler.advance(500ms);
  d.onReply(etw());
  // The 1500 ms wait leads to WQCLR and the 500 ms one to the number 01.
  scheduler.advance(1500ms + 500ms);
  d.onReply(etw());
  scheduler.advance(1500ms);
  d.onReply(etr(kList));
  // For the first entry the log line stands in front of the number's send, for the next one behind
  // it, and the two texts are spelled differently. After the last ETW the same run goes on to
  // RQINF, so the deletion finishes with the list's ETR.
  EXPECT_EQ(rec.lines, lines("send \"WQCLR\\r\\n\"\n"
                             "wait 500\n"
                             "log \"データ管理: WQCLR 05 送信_(TCP)\\r\\n\"\n"
                             "send \"05\\r\\n\"\n"
                             "log \"データ管理: ETW 受信 (WQCLR)\\r\\n\"\n"
                             "status \"次のデータを消去... (No:1)\"\n"
                             "log \"データ管理:(削除処理) 連続データの為待ち時間を増やします\\r\\n\"\n"
                             "wait 1500\n"
                             "send \"WQCLR\\r\\n\"\n"
                             "wait 500\n"
                             "send \"01\\r\\n\"\n"
                             "log \"データ管理: WQCLR 01 送信 (TCP)\\r\\n\"\n"
                             "log \"データ管理: ETW 受信 (WQCLR)\\r\\n\"\n"
                             "status \"データを消去しました。\"\n"
                             "moment 9\n"
                             "status \"地震情報読み込み中..\"\n"
                             "wait 1500\n"
                             "send \"RQINF\\r\\n\"\n"
                             "list ready\n"
                             "status \"完了\"\n"
                             "watchdog stop\n"
                             "log \"データ管理: ETR 受信 (RQINF)\\r\\n\"\n"));
  EXPECT_FALSE(d.running());
}

// Row 3 goes first, so "NEE" gives 03, its repeat 03, then 02. In "NN" the second NAK ends the run
// and 02 is not sent, but the list is still read again.
TEST_F(TcpRunTest, DeletionNakPolicy) {
  struct Case {
    const char* what;
    std::vector<int> rows;
    std::string replies;
    std::vector<std::string> sends;  // number lines
    std::string status;
  } cases[] = {
      {"NAK, resend, ETW", {2, 3}, "NEE", {"03", "03", "02"}, "完了"},
      {"NAK, resend, NAK: the run ends", {2, 3}, "NN", {"03", "03"}, "完了"},
      {"all records: the resend is 00 again", {1, 2, 3, 4, 5}, "NE", {"00", "00"}, "完了"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder starts afresh for each case, while the log keeps growing; the two searches
    // after the loop need the lines of all cases.
    rec.clear();
    op.answers = {true};
    RecordDeletion d(*run, RecordDeletion::Path::Tcp);
    std::vector<bool> v(5, false);
    for (int r : c.rows) v[static_cast<size_t>(r - 1)] = true;
    ASSERT_TRUE(d.prepare(v));
    d.begin(tcp);
    scheduler.advance(500ms);
    for (char r : c.replies) {
      d.onReply(r == 'E' ? etw() : nak());
      // Long enough for the waits that follow a reply, so the next command and number are out
      // before the next reply is played.
      scheduler.advance(5800ms);
    }
    std::vector<std::string> numbers;
    for (const auto& s : rec.only("send \"")) {
      if (s == "send \"WQCLR\\r\\n\"" || s == "send \"RQINF\\r\\n\"") continue;
      // Takes the number out of a recorded line: 6 characters for the opening send and quote, 5
      // for the escaped line end and closing quote. A line of 13 characters leaves the two digits.
      numbers.push_back(s.substr(6, s.size() - 6 - 5));
    }
    EXPECT_EQ(numbers, c.sends);
    EXPECT_EQ(rec.only("send \"RQINF").size(), 1u) << "the list is read again";
    d.onReply(etr(kList));
    // The ending is 完了 even after two NAKs, because the list read that follows sets the last
    // status.
    EXPECT_EQ(view.status, c.status);
  }
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                      "データ管理: NAK を複数回受信した為処理を終了しました WQCLR (TCP)\r\n"),
            log.lines.end());
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "データ管理: WQCLR 00 再送 (TCP)\r\n"), log.lines.end());
}

}  // namespace
}  // namespace zadezi::records
