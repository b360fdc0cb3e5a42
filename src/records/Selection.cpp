/*
 * Turns ticked list items into the ordered work list of a save or deletion, decides what happens
 * to existing files and composes record file names. BuildSelection fills a SelectionList, and
 * DeletesAll then reads its result to tell a whole-table deletion from a numbered one.
 * OverwriteDecision::decide keeps the "all" answers between calls, so one answer can settle the
 * files that follow. The two name functions only join their parts and leave cleaning to the
 * caller.
 */
#include "Selection.h"

#include "WaveformFile.h"
#include "app/Cp932.h"

namespace zadezi::records {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

SelectionList BuildSelection(const EventListTable& table, const std::vector<bool>& ticked, SelectionMode mode,
                             bool detailLog, OperationLog& log) {
  SelectionList out;
  const int items = table.records();
  // ticked may be shorter than the list; items beyond its end count as not ticked.
  auto isTicked = [&](int k) { return k < static_cast<int>(ticked.size()) && ticked[static_cast<size_t>(k)]; };
  auto trigger = [&](int row) -> const std::string& { return table.rows[static_cast<size_t>(row)].trigger(); };
  std::string comparison = "st";
  int tickedCount = 0;
  for (int k = items - 1; k >= 0; --k) {
    if (!isTicked(k)) continue;
    ++tickedCount;
    const int row = k + 1;
    if (mode == SelectionMode::Save) {
      // Going from the highest row down, the first 256 ticked rows are kept and lower ones are
      // dropped. With 300 rows all ticked, rows 300 to 45 remain.
      if (static_cast<int>(out.entries.size()) >= kMaxSelection) continue;
      out.entries.push_back({row, false});
      if (detailLog)
        log.line(Format(sj("データ管理: (保存処理) データ選択 No:%d %s\r\n").c_str(), row, trigger(row).c_str()));
      continue;
    }
    const std::string& t = trigger(row);
    // Only the row added last is compared, so duplicates are caught when no differently timed row
    // was added between them. A skipped row still counts in tickedCount, which keeps the
    // all-ticked test below correct.
    if (contains(t, comparison)) continue;  // the same recording as the row added last
    bool continuous = false;
    // The last row has no row after it, so only the one before is compared; reading row + 1 here
    // could run past the table.
    if (k == items - 1) {
      continuous = contains(t, trigger(row - 1));
    } else if (k >= 2) {
      continuous = contains(t, trigger(row - 1)) || contains(t, trigger(row + 1));
    } else {
      continuous = contains(t, trigger(row + 1));
    }
    out.entries.push_back({row, continuous});
    comparison = t;
    if (detailLog)
      log.line(Format(sj("データ管理: (削除処理) データ選択 No:%d %s %d\r\n").c_str(), row, t.c_str(),
                      continuous ? 1 : 0));
  }
  out.result = static_cast<int>(out.entries.size());
  // tickedCount is used rather than the entry count, because rows sharing a Trigger text were
  // merged. One entry is enough to drive a run that sends a single number.
  if (mode == SelectionMode::Delete && items > 0 && tickedCount == items) {
    out.entries.resize(1);
    out.result = table.count;
  }
  return out;
}

// Relies on BuildSelection putting table.count into result when every record was ticked. A result
// of 1 or 2 is below the bound and gives false.
bool DeletesAll(const SelectionList& selection, const EventListTable& table) {
  return selection.result > 2 && selection.result == table.count;
}

// A missing file is written whatever was remembered. For an existing one a remembered answer wins
// over mode, and only mode 0 without one reaches the operator.
OverwriteResult OverwriteDecision::decide(const std::string& path, bool exists, int mode) {
  if (!exists) return OverwriteResult::Write;
  if (skipAll_) return OverwriteResult::Skip;
  if (overwriteAll_) return OverwriteResult::Write;
  switch (mode) {
    case 0:
      break;
    case 1:
      // DownloadPlan::next reads this flag and from then on does not call decide at all.
      overwriteAll_ = true;
      return OverwriteResult::Write;
    case 2:
      skipAll_ = true;
      log_.line(sj("データ管理: 全て上書きしない 選択\r\n"));
      return OverwriteResult::Skip;
    default:
      // Nothing is remembered or logged here, so the next existing file goes through the switch
      // again.
      return OverwriteResult::Skip;
  }
  switch (op_.askOverwrite(path)) {
    case OverwriteAnswer::Overwrite:
      log_.line(sj("上書き確認: 上書き を選択\r\n"));
      overwriteAll_ = false;
      return OverwriteResult::Write;
    case OverwriteAnswer::OverwriteAll:
      log_.line(sj("上書き確認: 全て上書き を選択\r\n"));
      overwriteAll_ = true;
      return OverwriteResult::Write;
    case OverwriteAnswer::Skip:
      log_.line(sj("上書き確認: 上書きしない を選択\r\n"));
      skipAll_ = false;
      return OverwriteResult::Skip;
    case OverwriteAnswer::SkipAll:
      log_.line(sj("上書き確認: 全て上書きしない を選択\r\n"));
      skipAll_ = true;
      log_.line(sj("データ管理: 全て上書きしない 選択\r\n"));
      return OverwriteResult::Skip;
    case OverwriteAnswer::Cancel:
      break;
  }
  // Cancel leaves the switch by break, so any answer without a case of its own ends here as well.
  log_.line(sj("上書き確認: キャンセル を選択\r\n"));
  return OverwriteResult::Cancel;
}

std::string RecordFileName(std::string_view triggerDigits, std::string_view recordDigits, std::string_view serial,
                           std::string_view station, bool error) {
  std::string name = std::string(triggerDigits) + "_" + std::string(recordDigits) + "_" + std::string(serial) + "_" +
                     std::string(station);
  return name + (error ? "_ER.csv" : ".csv");
}

// The attempt number stands before the error mark: attempt 3 with error set gives
// "x_x_<serial>_<station>_3_ER.csv".
std::string FallbackRecordFileName(std::string_view serial, std::string_view station, bool error, int attempt) {
  std::string name = "x_x_" + std::string(serial) + "_" + std::string(station);
  if (attempt > 1) {
    name += '_';
    name += std::to_string(attempt);
  }
  return name + (error ? "_ER.csv" : ".csv");
}

}  // namespace zadezi::records
