#pragma once
// Where downloaded records and saved lists go: the unit's folder below DATAPATH, the record file
// names and the writes themselves. Names taken from the unit (serial, station, times) are cleaned
// before they name anything, and a cleaned name is logged. Every write goes through the atomic
// writer; a write that failed is reported and never counted as saved.
#include "EventList.h"

#include "app/OperationLog.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zadezi::records {

// The unit's names as they may appear in a path.
struct UnitNames {
  std::string serial;
  std::string station;
};
// Cleans the table's serial and station, logging each part that changed (once per call).
UnitNames CleanUnitNames(const EventListTable& table, OperationLog& log);

struct UnitFolder {
  std::filesystem::path path;  // empty when the folder could not be had
  std::string pathText;        // CP932, as the log and the prompt show it
  UnitNames names;
  bool usable() const { return !path.empty(); }
};

// "<DATAPATH>/<serial>_<station>", created (one level) unless it is a directory already. A
// creation is logged; a folder that cannot be created is logged with the reason and not used.
UnitFolder PrepareUnitFolder(std::string_view dataPathCp932, const EventListTable& table, OperationLog& log);

// True when anything (a file, a folder, a link) is at the CP932 path.
bool FileExists(const std::string& pathCp932);

// The normal (or error) file of a row in the folder, CP932.
std::string RecordTargetPath(const UnitFolder& folder, const EventListTable& table, int row, bool error);

struct SavedFile {
  bool ok = false;
  std::string pathText;  // CP932: the file written, or the one that failed last
  bool fallback = false; // written under an "x_x_" name
  std::string reason;    // why nothing could be written
};

// Writes the record text unchanged; when its name cannot be written, the first free "x_x_" name.
// A failure is logged ("データ管理: ファイルを保存できませんでした ...").
SavedFile SaveRecordFile(const UnitFolder& folder, const EventListTable& table, int row, std::string_view text,
                         bool error, OperationLog& log);

// The list save: "<DATAPATH>/<yyMMddhhmmss>_<serial>_RQINF_LOG.txt" replaced by the saved list
// text. A failure is logged.
SavedFile SaveListFile(std::string_view dataPathCp932, std::string_view nowFormat3, const EventListTable& table,
                       std::string_view listText, OperationLog& log);

}  // namespace zadezi::records
