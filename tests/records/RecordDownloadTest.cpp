// The serial and modem download run, fed framed replies on a virtual clock; what it writes,
// waits, logs, shows and saves is compared as text.
#include "records/RecordDownload.h"
#include "records/DataSession.h"

#include "RunFakes.h"

#include "LinkFakes.h"
#include "link/WindowLink.h"

#include "Fakes.h"
#include "TempDir.h"
#include "WaveformFixture.h"
#include "app/Cp932.h"

#include <gtest/gtest.h>

namespace zadezi::records {
namespace {

using namespace std::chrono_literals;

// Runs RecordDownload on a virtual clock and checks both the recorded exchange and the files left
// in a temporary unit folder. SetUp() parses a list of three records and prepares the folder; a
// test then ticks rows, lets the pauses run out and hands in framed replies. Records are fetched
// from the highest number down, and each one is checked and saved before the next is requested.
// The last test goes one level higher: it feeds raw bytes to a fake port below WindowLink and
// DataSession, to see how a broken transfer is reported.
class DownloadTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Must stay declared before the fakes, whose initializers refer to it.
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  test::FakeScheduler scheduler{&rec};
  ProgramSettings settings;
  EventListTable table;
  UnitFolder folder;
  RecordingView view{rec};
  FakeRunLine line{rec};
  // Built in SetUp(). It works on the fixture's own objects, so settings a test changes after
  // SetUp() still take effect.
  std::optional<RunContext> run;
  const std::string good = test::makeRecord({});

  void SetUp() override {
    ParseEventList(
        "Serial No.,123456\r\nStation ID,ST01\r\nData No,1,2,3\r\n"
        "Trigger,2007/05/01 10:20:30,2007/05/02 10:20:30,2007/05/03 10:20:30\r\n"
        "Record,2007/05/01 10:21:00,2007/05/02 10:21:00,2007/05/03 10:21:00\r\nZ-,1,2,3\r\n",
        table);
    // A log without a recorder, so that creating the folder leaves no line in rec; the tests that
    // compare all of rec.lines expect the button line first.
    test::FakeLog quiet;
    folder = PrepareUnitFolder(pathToCp932(dir.path()), table, quiet);
    run.emplace(RunContext{scheduler, op, log, view, settings, table, folder});
  }
  // Builds the name expected for a record from the trigger and record times in SetUp(): day 3
  // gives 20070503102030_20070503102100_123456_ST01.csv, and error puts _ER before the ending. Row
  // and day are the same number here, and day must be a single digit because the zero before it is
  // fixed.
  std::filesystem::path file(int day, bool error = false) {
    return folder.path / ("2007050" + std::to_string(day) + "102030_2007050" + std::to_string(day) + "102100_123456_ST01" +
                          (error ? "_ER.csv" : ".csv"));
  }
  // Starts a download of the ticked rows and lets the first request go out.
  bool start(RecordDownload& d, std::vector<bool> ticked) {
    if (!d.prepare(ticked)) return false;
    d.begin(line);
    // The pause between the word RQDAT and the number line on the serial path. When it has run
    // out, the unit may answer.
    scheduler.advance(600ms);
    return true;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST_F(DownloadTest, TwoRecordsHighestFirstWithTheirPauses) {
  test::RecordShape ew;
  // Makes the second record differ from the first, so that a record saved under the wrong number
  // is noticed.
  ew.xyNaming = false;
  const std::string other = test::makeRecord(ew);
  RecordDownload d(*run, RecordDownload::Path::Serial);
  ASSERT_TRUE(start(d, {false, true, true}));
  // Checked only after the number line is out, since start() has already let the 600 ms pass.
  EXPECT_TRUE(line.receiving);
  d.onChunk("ACK\r\n");
  d.onReply(etr(good));
  // The 1,200 ms between two records. When they are over, pending input is discarded and the next
  // RQDAT is written.
  scheduler.advance(1200ms);
  scheduler.advance(600ms);
  d.onReply(etr(other));
  // The first record is logged as saved before the pause for the second begins, and after the
  // second the run finishes without another pause. The chunk with ACK appears only as a status
  // line.
  EXPECT_EQ(rec.lines, lines("log \"データ管理: データ保存ボタンが押されました\\r\\n\"\n"
                             "moment 1\n"
                             "status \"波形データを受信中...(No:3)\"\n"
                             "write \"RQDAT\\r\\n\"\n"
                             "wait 600\n"
                             "write \"3\\r\\n\"\n"
                             "log \"データ管理: RQDAT 3 送信(COM)\\r\\n\"\n"
                             "status \"ACK\\r\\n\"\n"
                             "log \"データ管理: ETR 受信(RQDAT No:3)\\r\\n\"\n"
                             "log \"データ管理: データ保存 No:3\\r\\n\"\n"
                             "status \"次のデータを取得... (No:2)\"\n"
                             "wait 1200\n"
                             "discard\n"
                             "write \"RQDAT\\r\\n\"\n"
                             "wait 600\n"
                             "write \"2\\r\\n\"\n"
                             "log \"データ管理: RQDAT 2 送信(COM)\\r\\n\"\n"
                             "log \"データ管理: ETR 受信(RQDAT No:2)\\r\\n\"\n"
                             "log \"データ管理: データ保存 No:2\\r\\n\"\n"
                             "status \"完了\"\n"
                             "log \"データ管理: ファイル書き込み完了 (RQDAT)\\r\\n\"\n"
                             "finish\n"));
  EXPECT_EQ(test::readFile(file(3)), good);
  EXPECT_EQ(test::readFile(file(2)), other);
  EXPECT_EQ(line.command, code::Rqdat);
  EXPECT_EQ(d.saved().size(), 2u);
  EXPECT_EQ(d.failures(), 0);
}

// With arFlg 1 and rgt 1 a record that fails the check is requested once more without asking. The
// second bad copy is kept under the _ER name and the run finishes.
TEST_F(DownloadTest, ABadRecordIsReadAgainThenSavedAsError) {
  settings.arFlg = 1;
  settings.rgt = 1;
  // The search starts at size - 3, just before the final line end, so it finds the line end before
  // that one; + 2 keeps it. For example, "a\r\nb\r\n" has 6 characters, the search from 3 finds
  // position 1, and the first 3 characters remain: "a\r\n".
  const std::string bad = good.substr(0, good.rfind("\r\n", good.size() - 3) + 2);  // the last line lost
  RecordDownload d(*run, RecordDownload::Path::Serial);
  ASSERT_TRUE(start(d, {true, false, false}));
  rec.clear();
  d.onReply(etr(bad));
  // 1,200 ms before the request is repeated plus 600 ms before its number line.
  scheduler.advance(1800ms);
  d.onReply(etr(bad));
  EXPECT_EQ(rec.lines, lines("log \"データ管理: ETR 受信(RQDAT No:1)\\r\\n\"\n"
                             "log \"データ管理:(エラーチェック) 行数が不正です。 \\\\r:10026  \\\\n:10025\\r\\n\"\n"
                             "status \"再読込み... (No:1)\"\n"
                             "log \"データ管理: 再読込みを行います No:1\\r\\n\"\n"
                             "wait 1200\n"
                             "discard\n"
                             "write \"RQDAT\\r\\n\"\n"
                             "wait 600\n"
                             "write \"1\\r\\n\"\n"
                             "log \"データ管理: RQDAT 1 送信(COM)\\r\\n\"\n"
                             "log \"データ管理: ETR 受信(RQDAT No:1)\\r\\n\"\n"
                             "log \"データ管理:(エラーチェック) 行数が不正です。 \\\\r:10026  \\\\n:10025\\r\\n\"\n"
                             "log \"データ管理: データ保存 No:1 (エラーデータ)\\r\\n\"\n"
                             "status \"完了\"\n"
                             "log \"データ管理: ファイル書き込み完了 (RQDAT)\\r\\n\"\n"
                             "finish\n"));
  EXPECT_EQ(test::readFile(file(1, true)), bad);
  EXPECT_FALSE(std::filesystem::exists(file(1)));
  // Counts as a failure although a file was written, and although the record was read twice it
  // counts once.
  EXPECT_EQ(d.failures(), 1);
}

TEST_F(DownloadTest, TheOperatorDecidesAboutABadRecord) {
  // With arFlg 0 the operator is asked after each bad copy. The first answer, yes, reads the
  // record again; the second, no, saves what is there as _ER.
  settings.arFlg = 0;
  op.answers = {true, false};
  const std::string bad = good.substr(0, good.rfind("\r\n", good.size() - 3) + 2);
  RecordDownload d(*run, RecordDownload::Path::Serial);
  ASSERT_TRUE(start(d, {true, false, false}));
  d.onReply(etr(bad));
  EXPECT_EQ(rec.only("ask"), std::vector<std::string>{"ask \"再送信を行いますか？\" [確認] Question"});
  // Without this step the second reply would arrive in the pause before the new request and be
  // dropped as stale.
  scheduler.advance(1800ms);
  d.onReply(etr(bad));
  EXPECT_EQ(rec.only("ask").size(), 2u);
  EXPECT_TRUE(line.finished);
  EXPECT_EQ(test::readFile(file(1, true)), bad);
}

TEST_F(DownloadTest, RefusalsAndNotificationsEndTheRunWithoutAFile) {
  // Both cases end the run at once: the record in hand counts as failed and neither the normal
  // file nor a second request follows. The notification is put in after the first line end at or
  // beyond offset 500, so EQUAK stands at the start of a line of its own.
  struct Case {
    const char* what;
    FramedReply reply;
    std::string status, log;
  } cases[] = {
      {"NAK", nak(), "NAKを受信しました。", "データ管理: NAK 受信 (RQDAT 3)\r\n"},
      {"an earthquake notification inside the reply",
       etr(good.substr(0, good.find("\r\n", 500) + 2) + "EQUAK,ST01,1,2026/01/01 00:00:00,4,4.1,3.2,80.1\r\nETR\r\n" +
           good.substr(good.find("\r\n", 500) + 2)),
       "データの受信ができない状態になりました。", "データ管理: データの受信ができない状態です(RQDAT No:3)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.clear();
    // The line is shared by both rounds and keeps its finished mark from the first.
    line.finished = false;
    RecordDownload d(*run, RecordDownload::Path::Serial);
    ASSERT_TRUE(start(d, {false, false, true}));
    d.onReply(c.reply);
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(log.lines.back(), c.log);
    EXPECT_TRUE(line.finished);
    EXPECT_FALSE(d.running());
    EXPECT_EQ(d.failures(), 1);
    EXPECT_FALSE(std::filesystem::exists(file(3)));
  }
}

TEST_F(DownloadTest, ARecordHoldingTheLettersOfAWordIsStillARecord) {
  // A header holding "EQUAK" inside a line is not a notification.
  std::string text = good;
  // Both texts are 11 characters long, so the record keeps its length and its line structure and
  // must still pass the check.
  text.replace(text.find("first light"), 11, "EQUAKE TEST");
  RecordDownload d(*run, RecordDownload::Path::Serial);
  ASSERT_TRUE(start(d, {false, false, true}));
  d.onReply(etr(text));
  EXPECT_EQ(test::readFile(file(3)), text);
}

TEST_F(DownloadTest, RepliesDuringAPauseWaitForIt) {
  RecordDownload d(*run, RecordDownload::Path::Serial);
  // Does not use start(), because that would let the 600 ms run out before the reply is given.
  ASSERT_TRUE(d.prepare({true, true, false}));
  d.begin(line);
  // The unit answers before the number line went out (the pause of 600 ms still runs).
  d.onChunk("ACK\r\n");
  d.onReply(etr(good));
  // Row 2 is the record in hand, since the highest ticked number comes first. Its reply is held,
  // not lost and not yet saved.
  EXPECT_FALSE(std::filesystem::exists(file(2)));
  scheduler.advance(600ms);
  EXPECT_EQ(test::readFile(file(2)), good);
  // A copy, so both iterators below point into the same vector and can be compared by position.
  const auto l = rec.lines;
  const auto number = std::find(l.begin(), l.end(), "write \"2\\r\\n\"");
  const auto status = std::find(l.begin(), l.end(), "status \"ACK\\r\\n\"");
  EXPECT_LT(number, status) << "held input comes after the step it waited for";
  // Bytes that arrive during the 1,200 ms pause before the next request are stale: dropped.
  d.onChunk("EDUMY\r\n");
  // This pause is treated differently from the one above: before the number line input is held,
  // but between two records it belongs to nothing that was asked for and is discarded before the
  // next RQDAT.
  d.onReply(etr(good));
  scheduler.advance(1800ms);
  EXPECT_FALSE(std::filesystem::exists(file(1))) << "the stale reply was not taken for record 1";
  // The same reply is accepted now, because record 1 has been requested.
  d.onReply(etr(good));
  EXPECT_EQ(test::readFile(file(1)), good);
}

TEST_F(DownloadTest, StopAndCancelEndAfterTheRecordInHand) {
  {
    RecordDownload d(*run, RecordDownload::Path::Serial);
    ASSERT_TRUE(start(d, {true, true, true}));
    // Set while record 3 is still on its way. That record is saved first, and only then does the
    // run end, without asking for 2 and 1.
    run->stopRequest = true;
    d.onReply(etr(good));
    EXPECT_EQ(log.lines.back(), "データ管理: ファイル書き込み完了 (RQDAT 停止ボタンが押されました)\r\n");
    EXPECT_TRUE(std::filesystem::exists(file(3)));
    EXPECT_TRUE(line.finished);
  }
  {
    SCOPED_TRACE("cancel at the prompt for the next record");
    line.finished = false;
    // An existing file for record 2 brings up the overwrite prompt, but only when record 3 has
    // been saved and it is the turn of 2.
    test::writeFile(file(2), "old");
    op.overwriteAnswers = {OverwriteAnswer::Cancel};
    // The context is shared by the blocks; a stop request left over from the first would end this
    // run after one record and hide the effect of Cancel.
    run->stopRequest = false;
    RecordDownload d(*run, RecordDownload::Path::Serial);
    // Left by the first block. It has to go, or record 3 would bring up the prompt itself and use
    // up the Cancel meant for record 2.
    std::filesystem::remove(file(3));
    ASSERT_TRUE(start(d, {false, true, true}));
    d.onReply(etr(good));
    EXPECT_EQ(rec.only("overwrite?").size(), 1u);
    // Cancel at the prompt ends the run with the same log text as the stop button.
    EXPECT_EQ(log.lines.back(), "データ管理: ファイル書き込み完了 (RQDAT 停止ボタンが押されました)\r\n");
    EXPECT_TRUE(line.finished);
    EXPECT_EQ(test::readFile(file(2)), "old");
  }
  {
    SCOPED_TRACE("cancel at the first prompt sends nothing");
    op.overwriteAnswers = {OverwriteAnswer::Cancel};
    rec.clear();
    RecordDownload d(*run, RecordDownload::Path::Serial);
    // File 2 still exists from the block above, so the prompt already comes up inside prepare(),
    // which then returns false.
    EXPECT_FALSE(d.prepare({false, true, false}));
    EXPECT_EQ(view.status, "完了");
    EXPECT_TRUE(rec.only("write").empty());
  }
}

TEST_F(DownloadTest, NothingToSendWhenEveryFileIsSkipped) {
  // With ugFlg 2 existing files are skipped. Both ticked rows have one, so nothing is left to
  // request and prepare() returns false, yet the status still says the run is complete.
  settings.ugFlg = 2;
  test::writeFile(file(1), "old");
  test::writeFile(file(2), "old");
  RecordDownload d(*run, RecordDownload::Path::Serial);
  EXPECT_FALSE(d.prepare({true, true, false}));
  EXPECT_EQ(view.status, "完了");
  EXPECT_TRUE(rec.only("write").empty());
  EXPECT_EQ(rec.lines.back(), "moment 3");
  EXPECT_EQ(test::readFile(file(1)), "old");
}

TEST_F(DownloadTest, AFileThatCannotBeWrittenEndsTheRunAndIsNotLoggedAsSaved) {
  RecordDownload d(*run, RecordDownload::Path::Serial);
  ASSERT_TRUE(start(d, {true, true, false}));
  // Takes the folder away after the request has gone out, so the failure shows up only when the
  // received record is saved.
  std::filesystem::remove_all(folder.path);
  d.onReply(etr(good));
  EXPECT_EQ(view.status, "ファイルを保存できませんでした。");
  ASSERT_EQ(op.shown.size(), 1u);
  // Only the beginning is compared; the box holds the status text, a line end, and further text
  // that the test leaves open.
  EXPECT_EQ(op.shown[0].rfind("ファイルを保存できませんでした。\r\n", 0), 0u);
  for (const auto& l : log.lines) EXPECT_EQ(l.find("データ保存 No:"), std::string::npos) << l;
  // Row 1 was ticked as well, but a file that cannot be written ends the whole run instead of
  // moving on.
  EXPECT_TRUE(line.finished);
  EXPECT_EQ(d.failures(), 1);
}

TEST_F(DownloadTest, ModemWaitsLinesAndTheirLogText) {
  RecordDownload d(*run, RecordDownload::Path::Modem);
  ASSERT_TRUE(d.prepare({true, true, false}));
  d.begin(line);
  // 500 ms before the first word plus 600 ms before its number line.
  scheduler.advance(500ms + 600ms);
  d.onReply(etr(good));
  // The next record needs 1,900 ms: 1,200 ms, the purge, 100 ms more, then 600 ms before the
  // number.
  scheduler.advance(1200ms + 100ms + 600ms);
  std::vector<std::string> sent;
  for (const auto& l : rec.lines)
    if (l.rfind("write", 0) == 0 || l.rfind("wait", 0) == 0 || l == "discard" || l.rfind("log \"データ管理: RQDAT", 0) == 0)
      sent.push_back(l);
  // 500 ms before the first word of the run; the next record after 1,200 ms, a purge and 100 ms.
  EXPECT_EQ(sent, lines("wait 500\n"
                        "write \"RQDAT\\r\\n\"\n"
                        "wait 600\n"
                        "write \"2\\r\\n\"\n"
                        "log \"データ管理: RQDAT 2 送信(MODEM)\\r\\n\"\n"
                        "wait 1200\n"
                        "discard\n"
                        "wait 100\n"
                        "write \"RQDAT\\r\\n\"\n"
                        "wait 600\n"
                        "write \"1\\r\\n\"\n"
                        "log \"データ管理: RQDAT 1 送信 (MODEM)\\r\\n\"\n"));
}

// The port fails, or falls silent, in the middle of a record: the run ends and the log and the
// status say the record was not received (nothing claims the download finished).
TEST(DownloadCutShort, ReadFailureAndSilenceMidRecordAreLoggedAndShown) {
  enum class Cut { ReadFails, Silence };
  for (Cut cut : {Cut::ReadFails, Cut::Silence}) {
    SCOPED_TRACE(cut == Cut::ReadFails ? "read fails" : "silence");
    test::TempDir dir;
    test::Recorder rec;
    test::FakeScheduler clock{&rec};
    test::FakeOperator op{&rec};
    test::FakeLog log{&rec};
    test::FakeSerialFactory ports{&rec};
    // The real link and session sit on a fake port here, so framing, failure handling and timeouts
    // are part of what is tested.
    WindowLink link{ports, clock, op, log};
    ProgramSettings settings;
    settings.dataPath = pathToCp932(dir.path());
    RecordingView view{rec};
    DataSession session{clock, op, log, view, settings};
    session.useSerial(link, "COM1", "/dev/fake", PortTemplate{});

    // A list has to be read first, because download() takes its ticks by the rows of that list.
    // The fake port receives the raw reply, closed by the ETR line.
    ASSERT_TRUE(session.list());
    clock.advance(1000ms);
    ASSERT_NE(ports.last, nullptr);
    ports.last->feed("ACK\r\n");
    ports.last->feed("Serial No.,123456\r\nStation ID,ST01\r\nData No,1,2\r\n"
                     "Trigger,2007/05/01 10:20:30,2007/05/02 10:20:30\r\n"
                     "Record,2007/05/01 10:21:00,2007/05/02 10:21:00\r\nZ-,1,2\r\nETR\r\n");
    clock.advance(2000ms);
    ASSERT_TRUE(session.listValid());
    ASSERT_FALSE(session.running());

    ASSERT_TRUE(session.download({false, true}));
    clock.advance(1000ms);
    test::FakeSerial* port = ports.last;
    port->feed("ACK\r\n");
    // Only the first 200 characters and no ETR line, so the record stays incomplete and the run is
    // still waiting.
    port->feed(test::makeRecord({}).substr(0, 200));
    ASSERT_TRUE(session.running());
    if (cut == Cut::ReadFails) port->onFailure("Input/output error");
    else
      for (int s = 0; s < 12; ++s) {
        clock.advance(1000ms);
        session.onTick();
      }
    clock.advance(2000ms);
    EXPECT_FALSE(session.running());

    std::vector<std::string> after;
    bool sent = false;
    for (const std::string& l : log.lines) {
      // Tested before the flag is set, so the request line itself is left out and after holds just
      // what was logged behind it.
      if (sent) after.push_back(l);
      if (l == "データ管理: RQDAT 2 送信(COM)\r\n") sent = true;
    }
    const std::string failure =
        cut == Cut::ReadFails ? "データ管理: 受信に失敗しました (ReadFile)\r\n" : "データ管理: タイムアウト(受信)\r\n";
    // Exactly two lines may follow the request: the cause, then the note that record 2 was
    // interrupted. A line saying that the files were written would make the comparison fail.
    EXPECT_EQ(after, (std::vector<std::string>{failure, "データ管理: データ受信中断 (RQDAT No:2)\r\n"}));
    EXPECT_EQ(view.status, "データの受信が中断されました。(No:2)");
    ASSERT_NE(session.lastDownload(), nullptr);
    EXPECT_EQ(session.lastDownload()->failures(), 1);
    // What had arrived is not kept as a record, not even as an error file.
    EXPECT_TRUE(session.lastDownload()->saved().empty());
  }
}

}  // namespace
}  // namespace zadezi::records
