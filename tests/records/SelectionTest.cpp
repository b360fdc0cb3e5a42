// The operator's selection for saving and deleting, the overwrite decision and record file names.
#include "records/Selection.h"

#include "Fakes.h"
#include "app/Cp932.h"

#include <gtest/gtest.h>

namespace zadezi::records {
namespace {

using test::FakeLog;
using test::FakeOperator;

// A table of n records whose Trigger texts are given (row 1 first).
EventListTable tableOf(const std::vector<std::string>& triggers) {
  EventListTable t;
  // The count includes the title row, so five triggers give a count of 6 and the records sit in
  // rows 1 to 5.
  t.count = static_cast<int>(triggers.size()) + 1;
  t.rows[0].fields[Trigger] = "Trigger";
  for (size_t i = 0; i < triggers.size(); ++i) {
    t.rows[i + 1].fields[DataNo] = std::to_string(i + 1);
    t.rows[i + 1].fields[Trigger] = triggers[i];
  }
  return t;
}

std::vector<bool> ticks(int items, std::initializer_list<int> rows) {
  std::vector<bool> v(static_cast<size_t>(items), false);
  // Rows are numbered from 1 and ticks from 0, so row 5 sets item 4. A row has to lie between 1
  // and items, as the index is not checked.
  for (int r : rows) v[static_cast<size_t>(r - 1)] = true;
  return v;
}

TEST(BuildSelection, SaveTakesTheHighestRowFirst) {
  FakeLog log;
  const auto t = tableOf({"A", "B", "C", "D", "E"});
  SelectionList s = BuildSelection(t, ticks(5, {2, 5}), SelectionMode::Save, true, log);
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.current(), 5);
  s.position = 1;
  EXPECT_EQ(s.current(), 2);
  s.position = 2;
  // One past the last entry gives -1, which is how the end of the list is told from a row.
  EXPECT_EQ(s.current(), -1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"データ管理: (保存処理) データ選択 No:5 E\r\n",
                                                 "データ管理: (保存処理) データ選択 No:2 B\r\n"}));
  // Saving never cuts the list, even with everything ticked.
  s = BuildSelection(t, ticks(5, {1, 2, 3, 4, 5}), SelectionMode::Save, false, log);
  EXPECT_EQ(s.entries.size(), 5u);
  EXPECT_EQ(s.result, 5);
  EXPECT_TRUE(BuildSelection(t, ticks(5, {}), SelectionMode::Save, false, log).entries.empty());
}

// Neighbouring rows with the same trigger text are one recording, which is deleted through its
// highest ticked row and flagged as continuous. The result is normally the number of entries, but
// with every row ticked it is the table's count, title row included: three records give 4. A list
// of one record also reaches its count, 2, and still does not pass for deleting all.
TEST(BuildSelection, DeleteRules) {
  struct Case {
    const char* what;
    std::vector<std::string> triggers;
    std::vector<int> ticked;
    std::vector<SelectionEntry> entries;
    int result;
    bool all;
  };
  // Ticking 4 and 5 leaves the entry 5 with its flag; row 4 is folded into it.
  const std::vector<std::string> five = {"T1", "T2", "T3", "T4", "T4"};  // rows 4 and 5 one recording
  const Case cases[] = {
      {"rows 4 and 5 of one recording: only 5, flagged", five, {4, 5}, {{5, true}}, 1, false},
      {"different triggers: highest first, no flags", {"T1", "T2", "T3", "T4", "T5", "T6"}, {3, 6},
       {{6, false}, {3, false}}, 2, false},
      {"the one record of a list of one: 01, not 00", {"T1"}, {1}, {{1, false}}, 2, false},
      {"every record of three: cut to the first, result is the row count", {"T1", "T2", "T3"}, {1, 2, 3},
       {{3, false}}, 4, true},
      {"every record of two: 00 (two records)", {"T1", "T2"}, {1, 2}, {{2, false}}, 3, true},
      {"left-out rows count as ticked", five, {1, 2, 3, 4, 5}, {{5, true}}, 6, true},
      {"item 1 looks only at the row after it", {"T1", "T1", "T3", "T4"}, {2}, {{2, false}}, 1, false},
      {"item 0 looks at the row after it", {"T1", "T1", "T3"}, {1}, {{1, true}}, 1, false},
      {"a middle row falls back to the row after it", {"T1", "T2", "T3", "T3", "T5"}, {3}, {{3, true}}, 1, false},
      {"the last item looks at the row before it", {"T1", "T2", "T2"}, {3}, {{3, true}}, 1, false},
      {"a continuous recording in the middle of a run", {"T1", "T2", "T2", "T2", "T5"}, {1, 3, 4},
       {{4, true}, {1, false}}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLog log;
    const auto t = tableOf(c.triggers);
    std::vector<bool> v(c.triggers.size(), false);
    for (int r : c.ticked) v[static_cast<size_t>(r - 1)] = true;
    // The logging argument is false here, which the check for an empty log below relies on.
    SelectionList s = BuildSelection(t, v, SelectionMode::Delete, false, log);
    // In the case with rows 1, 3 and 4 ticked, 4 shares T2 with row 3 and is flagged, 3 drops out,
    // and 1 stays unflagged since T1 differs from its neighbour.
    EXPECT_EQ(s.entries, c.entries);
    EXPECT_EQ(s.result, c.result);
    // The entries alone cannot tell: three ticked records are cut to one entry, and the result of
    // 4 against the table's count marks the full deletion.
    EXPECT_EQ(DeletesAll(s, t), c.all);
    EXPECT_TRUE(log.lines.empty());
  }
}

// Three rows are ticked but two lines are logged, because row 4 belongs to the recording of row 5.
// The last figure of a line is the continuous flag.
TEST(BuildSelection, DeleteLogsEachEntryWithItsFlag) {
  FakeLog log;
  BuildSelection(tableOf({"T1", "T2", "T3", "T4", "T4"}), ticks(5, {1, 4, 5}), SelectionMode::Delete, true, log);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"データ管理: (削除処理) データ選択 No:5 T4 1\r\n",
                                                 "データ管理: (削除処理) データ選択 No:1 T1 0\r\n"}));
}

// Mode 0 asks the operator, and only the two "all" answers are remembered for later files. Cancel
// is not remembered: the second file in that case is asked about again and skipped.
TEST(OverwriteDecision, Answers) {
  using A = OverwriteAnswer;
  using R = OverwriteResult;
  struct Case {
    const char* what;
    int mode;
    std::vector<A> answers;                // given to the prompts, in order
    std::vector<R> results;                // for three existing files in a row
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"overwrite asks again next time", 0, {A::Overwrite, A::Overwrite, A::Skip}, {R::Write, R::Write, R::Skip},
       {"上書き確認: 上書き を選択\r\n", "上書き確認: 上書き を選択\r\n", "上書き確認: 上書きしない を選択\r\n"}},
      {"overwrite all asks no more", 0, {A::OverwriteAll}, {R::Write, R::Write, R::Write},
       {"上書き確認: 全て上書き を選択\r\n"}},
      {"skip all asks no more", 0, {A::SkipAll}, {R::Skip, R::Skip, R::Skip},
       {"上書き確認: 全て上書きしない を選択\r\n", "データ管理: 全て上書きしない 選択\r\n"}},
      {"cancel", 0, {A::Cancel, A::Skip, A::Cancel}, {R::Cancel, R::Skip, R::Cancel},
       {"上書き確認: キャンセル を選択\r\n", "上書き確認: 上書きしない を選択\r\n", "上書き確認: キャンセル を選択\r\n"}},
      {"UGFLG 1 always overwrites", 1, {}, {R::Write, R::Write, R::Write}, {}},
      {"UGFLG 2 never overwrites and says so once", 2, {}, {R::Skip, R::Skip, R::Skip},
       {"データ管理: 全て上書きしない 選択\r\n"}},
      {"any other UGFLG skips", 7, {}, {R::Skip, R::Skip, R::Skip}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLog log;
    FakeOperator op;
    // The answers form a queue, one for each prompt expected; the modes that do not ask get none.
    op.overwriteAnswers.assign(c.answers.begin(), c.answers.end());
    OverwriteDecision d(op, log);
    std::vector<R> got;
    // One decision object serves all three files, so an answer remembered at f0 shows in the
    // results for f1 and f2.
    for (int i = 0; i < 3; ++i) got.push_back(d.decide(std::string("f").append(std::to_string(i)), true, c.mode));
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(log.lines, c.logs);
    // A leftover answer would mean that a prompt expected by the case was not shown.
    EXPECT_TRUE(op.overwriteAnswers.empty());
    // A file that does not exist is written whatever was answered before.
    EXPECT_EQ(d.decide("new", false, c.mode), R::Write);
  }
}

TEST(OverwriteDecision, ResetForgetsTheRemberedAnswers) {
  FakeLog log;
  FakeOperator op;
  op.overwriteAnswers = {OverwriteAnswer::SkipAll, OverwriteAnswer::Overwrite};
  OverwriteDecision d(op, log);
  EXPECT_EQ(d.decide("a", true, 0), OverwriteResult::Skip);
  d.reset();
  EXPECT_EQ(d.decide("a", true, 0), OverwriteResult::Write);
  // The same name is shown twice: without the reset the remembered SkipAll would have settled the
  // second call without a prompt.
  EXPECT_EQ(op.shown, (std::vector<std::string>{"a", "a"}));
}

// The name joins trigger time, record time, serial number and station. The fallback puts x in
// place of both times and adds its number from 2 on, so number 1 leaves the name plain. The error
// mark comes last, after the number, as in "_3_ER".
TEST(RecordFileNames, BaseErrorAndFallback) {
  EXPECT_EQ(RecordFileName("20070501102030", "20070501102100", "123456", "ST01", false),
            "20070501102030_20070501102100_123456_ST01.csv");
  EXPECT_EQ(RecordFileName("20070501102030", "20070501102100", "123456", "ST01", true),
            "20070501102030_20070501102100_123456_ST01_ER.csv");
  EXPECT_EQ(FallbackRecordFileName("123456", "ST01", false, 1), "x_x_123456_ST01.csv");
  EXPECT_EQ(FallbackRecordFileName("123456", "ST01", true, 1), "x_x_123456_ST01_ER.csv");
  EXPECT_EQ(FallbackRecordFileName("123456", "ST01", false, 2), "x_x_123456_ST01_2.csv");
  EXPECT_EQ(FallbackRecordFileName("123456", "ST01", true, 3), "x_x_123456_ST01_3_ER.csv");
}

}  // namespace
}  // namespace zadezi::records
