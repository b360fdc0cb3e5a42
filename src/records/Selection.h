#pragma once
// The operator's choice of records: the ticked rows in the order the unit is asked for them
// (highest row first), the continuity flags of a deletion, and the overwrite decision of a
// download. Texts are CP932 bytes.
#include "EventList.h"

#include "app/OperationLog.h"
#include "app/Operator.h"

#include <string>
#include <vector>

namespace zadezi::records {

inline constexpr int kMaxSelection = 256;

enum class SelectionMode { Save = 0, Delete = 1 };

struct SelectionEntry {
  int row = 0;
  bool continuous = false;  // deletion: the row shares its Trigger text with a neighbour
  bool operator==(const SelectionEntry&) const = default;
};

struct SelectionList {
  std::vector<SelectionEntry> entries;  // the -1 end mark is the end of the vector
  // Deletion: the table's row count when every record was ticked (the list is then cut to its
  // first entry), else the number of entries. Saving: the number of entries.
  int result = 0;
  int position = 0;  // the entry in hand
  bool atEnd() const { return position >= static_cast<int>(entries.size()); }
  // The row in hand, or -1 at the end.
  int current() const { return atEnd() ? -1 : entries[static_cast<size_t>(position)].row; }
};

// ticked[k] tells whether list item k (row k + 1) is ticked; detailLog adds a line per entry.
SelectionList BuildSelection(const EventListTable& table, const std::vector<bool>& ticked, SelectionMode mode,
                             bool detailLog, OperationLog& log);

// True when a deletion run should send "00": every record ticked, at least two records.
bool DeletesAll(const SelectionList& selection, const EventListTable& table);

enum class OverwriteResult { Write = 0, Skip = 1, Cancel = 2 };

// The answers remembered for one press of the save button. mode is UGFLG: 0 ask, 1 always
// overwrite, 2 never overwrite; any other value skips.
class OverwriteDecision {
 public:
  OverwriteDecision(Operator& op, OperationLog& log) : op_(op), log_(log) {}
  void reset() { overwriteAll_ = skipAll_ = false; }
  bool overwriteAll() const { return overwriteAll_; }
  OverwriteResult decide(const std::string& path, bool exists, int mode);

 private:
  Operator& op_;
  OperationLog& log_;
  bool overwriteAll_ = false;
  bool skipAll_ = false;
};

// A downloaded record's file name: "<trigger digits>_<record digits>_<serial>_<station>.csv",
// with "_ER" before ".csv" for a record that failed its checks. The parts are cleaned already.
std::string RecordFileName(std::string_view triggerDigits, std::string_view recordDigits, std::string_view serial,
                           std::string_view station, bool error);
// The fallback when that name cannot be written: "x_x_<serial>_<station>.csv" ("_ER" likewise);
// attempt 2 and later add "_<attempt>" so a second fallback never replaces the first.
std::string FallbackRecordFileName(std::string_view serial, std::string_view station, bool error, int attempt);

}  // namespace zadezi::records
