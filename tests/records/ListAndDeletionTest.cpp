// The serial and modem list read and deletion runs on a virtual clock.
#include "records/ListRead.h"
#include "records/RecordDeletion.h"

#include "RunFakes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace zadezi::records {
namespace {

using namespace std::chrono_literals;

// Drives ListRead and RecordDeletion through fakes that note writes, waits, log lines, status
// texts and questions in one Recorder, so the order across them can be compared as text. A test
// calls prepare(), then begin(line), and from there plays the unit itself: scheduler.advance()
// lets the pauses run out, and onChunk() or onReply() hands over what the unit sends. A deletion
// ends by reading the list again over the same line. The list below has five entries, and entries
// 4 and 5 share the trigger T4, which one of the deletion cases relies on.
const std::string kList =
    "Serial No.,123456\r\nStation ID,ST01\r\nData No,1,2,3,4,5\r\n"
    "Trigger,T1,T2,T3,T4,T4\r\nRecord,R1,R2,R3,R4,R5\r\nZ-,a,b,c,d,e\r\n";

class SerialRunTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Must stay declared before the fakes: their initializers take its address or a reference to it,
  // and members are built in declaration order and destroyed in reverse.
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  test::FakeScheduler scheduler{&rec};
  ProgramSettings settings;
  EventListTable table;
  UnitFolder folder;
  RecordingView view{rec};
  FakeRunLine line{rec};
  // Optional because the context can only be built in SetUp(), from the members above it. It works
  // on those same members, so a test sees a new list arrive in table.
  std::optional<RunContext> run;

  void SetUp() override {
    ParseEventList(kList, table);
    run.emplace(RunContext{scheduler, op, log, view, settings, table, folder});
  }
  // Turns row numbers counted from 1 into the tick vector prepare() takes, which counts from 0:
  // ticks({2, 5}) on five records gives false, true, false, false, true. A row outside 1 to
  // table.records() would write past the vector.
  std::vector<bool> ticks(std::initializer_list<int> rows) {
    std::vector<bool> v(static_cast<size_t>(table.records()), false);
    for (int r : rows) v[static_cast<size_t>(r - 1)] = true;
    return v;
  }
};

// Splits at each newline and drops the newline itself; text after the last newline is lost, so
// expected texts must end with one. The \\r\\n inside the expected lines are written-out escapes,
// not line ends, and do not split anything.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST_F(SerialRunTest, ListReadParsesAfterItsPause) {
  ListRead l(*run, ListRead::Path::Serial);
  l.prepare();
  l.begin(line);
  l.onChunk("ACK\r\nSerial");
  l.onReply(etr("Serial No.,9\r\nStation ID,X\r\nData No,1\r\nZ-,1\r\n"));
  // The reply is complete, but it is only parsed when the 500 ms pause has run out, so the list
  // must not count as valid yet.
  EXPECT_FALSE(l.listValid());
  scheduler.advance(500ms);
  EXPECT_EQ(rec.lines, lines("log \"データ管理: 地震情報読み出しボタンが押されました\\r\\n\"\n"
                             "moment 1\n"
                             "status \"地震情報読み込み中...\"\n"
                             "write \"RQINF\\r\\n\"\n"
                             "log \"データ管理: RQINF 送信 (COM)\\r\\n\"\n"
                             "status \"ACK\\r\\nSerial\"\n"
                             "log \"データ管理: ETR 受信 (RQINF)\\r\\n\"\n"
                             "wait 500\n"
                             "list ready\n"
                             "status \"完了\"\n"
                             "finish\n"));
  EXPECT_TRUE(l.listValid());
  EXPECT_EQ(table.serial, "9");
  EXPECT_EQ(l.listText(), "Serial No.,9\r\nStation ID,X\r\nData No,1\r\nZ-,1\r\n");
  EXPECT_EQ(line.command, code::Rqinf);
}

TEST_F(SerialRunTest, ListReadFailures) {
  {
    ListRead l(*run, ListRead::Path::Serial);
    l.prepare();
    l.begin(line);
    // A NAK ends the run at once, so no clock step is needed before the checks.
    l.onReply(nak());
    EXPECT_EQ(view.status, "NAKを受信しました。");
    EXPECT_EQ(log.lines.back(), "データ管理: NAK 受信(RQINF)\r\n");
    EXPECT_TRUE(line.finished);
    EXPECT_FALSE(l.listValid());
  }
  {
    // The line belongs to the fixture and still says finished from the block above; without the
    // reset the check below would prove nothing.
    line.finished = false;
    ListRead l(*run, ListRead::Path::Serial);
    l.prepare();
    l.begin(line);
    // This reply has no Serial No. line and is also marked as overflowed. The run must end with
    // Error and must not touch the table that SetUp() filled.
    FramedReply cut = etr("Station ID,X\r\nZ-,1\r\n");
    cut.overflowed = true;
    l.onReply(cut);
    scheduler.advance(1000ms);
    EXPECT_EQ(view.status, "Error");
    EXPECT_TRUE(line.finished);
    EXPECT_FALSE(l.listValid());
    EXPECT_EQ(table.serial, "123456") << "the list in hand stays";
  }
}

// Ticks 2 and 5 and expects 5 first, then 2: deletion goes from the highest number down. The whole
// exchange is compared, including the list read that follows the last ETW.
TEST_F(SerialRunTest, DeletionOfTwoEntriesThenTheListAgain) {
  op.answers = {true};
  RecordDeletion d(*run, RecordDeletion::Path::Serial);
  ASSERT_TRUE(d.prepare(ticks({2, 5})));
  d.begin(line);
  // The word WQCLR goes out in begin(); its number line follows only after 700 ms.
  scheduler.advance(700ms);
  d.onReply(etw());
  // Two pauses in a row: 2,000 ms after the ETW before the next WQCLR, then 700 ms before its
  // number.
  scheduler.advance(2000ms + 700ms);
  d.onReply(etw());
  scheduler.advance(2000ms);
  d.onChunk("ACK\r\n");
  // The deletion object takes the list reply itself; there is no separate ListRead in this test.
  d.onReply(etr(kList));
  scheduler.advance(500ms);
  // The comparison is exact, so small differences in the text count: the first log line says 5
  // while the line sent is 05, and the second says 02. After the last ETW the list is cleared
  // before the 2,000 ms pause, not when the new one arrives.
  EXPECT_EQ(rec.lines, lines("log \"データ管理: データ削除ボタンが押されました\\r\\n\"\n"
                             "ask \"選択されたデータを削除しますか？\" [確認] Question\n"
                             "moment 1\n"
                             "status \"データ削除中...(No:5)\"\n"
                             "write \"WQCLR\\r\\n\"\n"
                             "wait 700\n"
                             "write \"05\\r\\n\"\n"
                             "log \"データ管理: WQCLR 5 送信(COM)\\r\\n\"\n"
                             "log \"データ管理: ETW 受信 (WQCLR)\\r\\n\"\n"
                             "status \"次のデータを消去... (No:2)\"\n"
                             "wait 2000\n"
                             "discard\n"
                             "write \"WQCLR\\r\\n\"\n"
                             "wait 700\n"
                             "write \"02\\r\\n\"\n"
                             "log \"データ管理: WQCLR 02 送信(COM)\\r\\n\"\n"
                             "status \"データを消去しました。\"\n"
                             "log \"データ管理: ETW 受信 (WQCLR)\\r\\n\"\n"
                             "clear list\n"
                             "wait 2000\n"
                             "discard\n"
                             "write \"RQINF\\r\\n\"\n"
                             "log \"データ管理: RQINF 送信 (リスト更新)\\r\\n\"\n"
                             "status \"ACK\\r\\n\"\n"
                             "log \"データ管理: ETR 受信 (RQINF)\\r\\n\"\n"
                             "wait 500\n"
                             "list ready\n"
                             "status \"完了\"\n"
                             "finish\n"));
  EXPECT_FALSE(d.running());
  EXPECT_EQ(line.command, code::Rqinf);
}

// Each case ticks rows, answers the numbers one by one from the replies string, and compares the
// numbers sent and whether RQINF follows. A NAK does not stop the run or cause a repeat: with rows
// 1, 2 and 5 and the replies ENE, the numbers are 05, 02, 01.
TEST_F(SerialRunTest, DeletionSequences) {
  struct Case {
    const char* what;
    std::vector<int> rows;
    std::string replies;  // E = ETW, N = NAK
    std::vector<std::string> numbers;
    bool refreshed;
  } cases[] = {
      {"every record: one 00 after 600 ms", {1, 2, 3, 4, 5}, "E", {"00"}, true},
      {"a NAK on the first entry goes on with the next", {2, 5}, "NE", {"05", "02"}, true},
      {"a NAK on the second of three: the third is sent, the second never again", {1, 2, 5}, "ENE",
       {"05", "02", "01"}, true},
      {"a NAK on the last entry refreshes the list", {2, 5}, "EN", {"05", "02"}, true},
      {"rows 4 and 5 of one recording: only 5", {4, 5}, "E", {"05"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.clear();
    op.answers = {true};
    line.finished = false;
    RecordDeletion d(*run, RecordDeletion::Path::Serial);
    std::vector<bool> v(5, false);
    for (int r : c.rows) v[static_cast<size_t>(r - 1)] = true;
    ASSERT_TRUE(d.prepare(v));
    d.begin(line);
    for (char r : c.replies) {
      // 2,700 ms covers the 2,000 ms between entries plus the 700 ms before a number, so the
      // number is out before its reply is given. For the first entry it is simply more than
      // enough.
      scheduler.advance(2700ms);
      d.onReply(r == 'E' ? etw() : nak());
    }
    // Lets the pause after the last reply run out so that RQINF is written. It is left unanswered,
    // so the object is still refreshing when the checks run.
    scheduler.advance(2000ms);
    std::vector<std::string> numbers;
    for (const auto& w : rec.only("write \"")) {
      if (w == "write \"WQCLR\\r\\n\"" || w == "write \"RQINF\\r\\n\"") continue;
      // Cuts the number out of the recorded line: 7 characters for the word write, a space and the
      // quote in front, 5 for the written-out \\r\\n and the closing quote behind. A line of 14
      // characters thus leaves the two digits, such as 05.
      numbers.push_back(w.substr(7, w.size() - 7 - 5));
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(d.refreshing(), c.refreshed);
    EXPECT_EQ(rec.only("write \"RQINF").size(), c.refreshed ? 1u : 0u);
  }
}

TEST_F(SerialRunTest, DeletionAnsweredNoSendsNothing) {
  op.answers = {false};
  RecordDeletion d(*run, RecordDeletion::Path::Serial);
  // A refusal makes prepare() return false, so begin() is not called and no line is needed.
  EXPECT_FALSE(d.prepare(ticks({1})));
  EXPECT_EQ(rec.only("log").back(), "log \"データ管理: キャンセルが押されました\\r\\n\"");
  EXPECT_TRUE(rec.only("moment").empty()) << "no button changes";
}

TEST_F(SerialRunTest, ModemDeletionWaitsAndLogText) {
  op.answers = {true};
  RecordDeletion d(*run, RecordDeletion::Path::Modem);
  ASSERT_TRUE(d.prepare(ticks({2, 5})));
  d.begin(line);
  // Over the modem there is a pause of 500 ms before the first word, and its number follows after
  // 600 ms.
  scheduler.advance(500ms + 600ms);
  d.onReply(etw());
  // The second entry has other pauses than the first: 2,000 ms, the discard, another 100 ms, then
  // 700 ms instead of 600 before the number.
  scheduler.advance(2000ms + 100ms + 700ms);
  std::vector<std::string> sent;
  for (const auto& l : rec.lines)
    if (l.rfind("write", 0) == 0 || l.rfind("wait", 0) == 0 || l == "discard" || l.rfind("log \"データ管理: WQCLR", 0) == 0)
      sent.push_back(l);
  EXPECT_EQ(sent, lines("wait 500\n"
                        "write \"WQCLR\\r\\n\"\n"
                        "wait 600\n"
                        "write \"05\\r\\n\"\n"
                        "log \"データ管理: WQCLR 05 送信(MODEM)\\r\\n\"\n"
                        "wait 2000\n"
                        "discard\n"
                        "wait 100\n"
                        "write \"WQCLR\\r\\n\"\n"
                        "wait 700\n"
                        "write \"02\\r\\n\"\n"
                        "log \"データ管理: WQCLR 02 送信(MODEM)\\r\\n\"\n"));
}

TEST_F(SerialRunTest, ModemWriteFailuresAreLoggedAndEndTheRun) {
  for (bool wordFails : {true, false}) {
    SCOPED_TRACE(wordFails);
    rec.lines.clear();
    op.answers = {true};
    line.finished = false;
    RecordDeletion d(*run, RecordDeletion::Path::Modem);
    ASSERT_TRUE(d.prepare(ticks({3})));
    // The counter lives in the fixture's line and would otherwise carry over from the previous
    // round and shift which write fails.
    line.writes = 0;
    // The word is the first write of the run and the number line the second, so 1 makes WQCLR fail
    // and 2 makes 03 fail. The two log texts differ by the number, which is preceded by two
    // spaces.
    line.failWrites = wordFails ? 1 : 2;
    d.begin(line);
    scheduler.advance(500ms + 600ms);
    EXPECT_TRUE(line.finished);
    EXPECT_EQ(rec.only("log \"データ管理: 送信に失敗しました"),
              (std::vector<std::string>{wordFails ? "log \"データ管理: 送信に失敗しました WQCLR (MODEM)\\r\\n\""
                                                  : "log \"データ管理: 送信に失敗しました WQCLR  03 (MODEM)\\r\\n\""}));
    line.failWrites = 0;
  }
}

TEST_F(SerialRunTest, ModemListWaitsBeforeItsWord) {
  ListRead l(*run, ListRead::Path::Modem);
  l.prepare();
  l.begin(line);
  // Unlike the serial path, begin() writes nothing over the modem until 500 ms have passed.
  EXPECT_TRUE(rec.only("write").empty());
  scheduler.advance(500ms);
  EXPECT_EQ(rec.only("write"), (std::vector<std::string>{"write \"RQINF\\r\\n\""}));
  EXPECT_EQ(rec.only("log").back(), "log \"データ管理: RQINF 送信 (MODEM)\\r\\n\"");
}

}  // namespace
}  // namespace zadezi::records
