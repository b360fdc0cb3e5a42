/*
 * Builds the paths for downloaded records and saved lists from cleaned names, creates the unit's
 * folder and hands the text to WriteFileAtomically. PrepareUnitFolder comes first: the UnitFolder
 * it returns carries the cleaned names, which RecordTargetPath and SaveRecordFile reuse without
 * cleaning or logging them again. SaveListFile stands apart, cleaning the serial itself and
 * writing directly below the data path. A failed write comes back in the result's reason and also
 * goes to the log.
 */
#include "RecordFiles.h"

#include "Selection.h"
#include "app/Cp932.h"
#include "app/FileNames.h"
#include "app/Files.h"
#include "app/TextUtil.h"

#include <system_error>

namespace zadezi::records {
namespace {

constexpr int kFallbackAttempts = 99;
const char* const kPrefix = "データ管理: ";

std::string cleaned(std::string_view text, OperationLog& log) {
  CleanedName c = CleanFileNamePart(text);
  if (c.changed) log.line(FileNameCleanedLogLine(sj(kPrefix), text, c.name));
  return c.name;
}

// Record times become digits; whatever else the unit put there is cleaned like the names.
std::string timeDigits(std::string_view stamp) { return CleanFileNamePart(DateTimeDigits(stamp)).name; }

void logFailure(OperationLog& log, const std::string& pathText, const std::string& reason) {
  log.line(Format(sj("データ管理: ファイルを保存できませんでした %s (%s)\r\n").c_str(), pathText.c_str(),
                  reason.c_str()));
}

}  // namespace

UnitNames CleanUnitNames(const EventListTable& table, OperationLog& log) {
  return {cleaned(table.serial, log), cleaned(table.station, log)};
}

UnitFolder PrepareUnitFolder(std::string_view dataPathCp932, const EventListTable& table, OperationLog& log) {
  UnitFolder folder;
  folder.names = CleanUnitNames(table, log);
  const std::filesystem::path path =
      pathFromCp932(dataPathCp932) / pathFromCp932(UnitFolderName(folder.names.serial, folder.names.station));
  const std::string text = pathToCp932(path);
  if (!IsDirectory(path)) {
    std::error_code ec;
    std::filesystem::create_directory(path, ec);
    // Success needs both no error and a directory really present. With no error code to quote, the
    // log line gives "not a folder" as the reason.
    if (ec || !IsDirectory(path)) {
      log.line(Format(sj("データ管理: フォルダを作成できませんでした %s (%s)\r\n").c_str(), text.c_str(),
                      ec ? ec.message().c_str() : "not a folder"));
      // path stays empty, so usable() is false, while pathText still names the folder for
      // SaveRecordFile's failure line.
      folder.pathText = text;
      return folder;
    }
    log.line(Format(sj("データ管理: フォルダを作成しました %s\r\n").c_str(), text.c_str()));
  }
  folder.path = path;
  folder.pathText = text;
  return folder;
}

// Looks at the entry itself, so a link whose target is gone still exists. Only a definite
// not_found gives false; a status that cannot be read counts as existing too.
bool FileExists(const std::string& pathCp932) {
  std::error_code ec;
  return std::filesystem::symlink_status(pathFromCp932(pathCp932), ec).type() != std::filesystem::file_type::not_found;
}

// row indexes table.rows directly, so it must be a valid index there.
std::string RecordTargetPath(const UnitFolder& folder, const EventListTable& table, int row, bool error) {
  const EventRow& r = table.rows[static_cast<size_t>(row)];
  const std::string name = RecordFileName(timeDigits(r.trigger()), timeDigits(r.record()), folder.names.serial,
                                          folder.names.station, error);
  return pathToCp932(folder.path / pathFromCp932(name));
}

SavedFile SaveRecordFile(const UnitFolder& folder, const EventListTable& table, int row, std::string_view text,
                         bool error, OperationLog& log) {
  SavedFile out;
  if (!folder.usable()) {
    out.pathText = folder.pathText;
    out.reason = "no data folder";
    logFailure(log, out.pathText, out.reason);
    return out;
  }
  out.pathText = RecordTargetPath(folder, table, row, error);
  FileResult r = WriteFileAtomically(pathFromCp932(out.pathText), text);
  if (r) {
    out.ok = true;
    return out;
  }
  out.reason = r.reason;
  // The fallback name; one that exists already is never replaced.
  for (int attempt = 1; attempt <= kFallbackAttempts; ++attempt) {
    const std::filesystem::path p =
        folder.path / pathFromCp932(FallbackRecordFileName(folder.names.serial, folder.names.station, error, attempt));
    std::error_code ec;
    // An occupied name is passed over without logging: with "x_x_<serial>_<station>.csv" present,
    // attempt 2 tries the same name with "_2" before ".csv".
    if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found) continue;
    const std::string fallbackText = pathToCp932(p);
    FileResult f = WriteFileAtomically(p, text);
    if (f) {
      out.ok = true;
      out.fallback = true;
      out.pathText = fallbackText;
      out.reason.clear();
      return out;
    }
    // One free fallback name is written at most once. The target's failure is logged here, before
    // out takes on the fallback's path and reason, which the line after the loop logs. When all 99
    // names are taken, out still describes the target.
    logFailure(log, out.pathText, out.reason);
    out.pathText = fallbackText;
    out.reason = f.reason;
    break;
  }
  logFailure(log, out.pathText, out.reason);
  return out;
}

SavedFile SaveListFile(std::string_view dataPathCp932, std::string_view nowFormat3, const EventListTable& table,
                       std::string_view listText, OperationLog& log) {
  SavedFile out;
  const std::string serial = cleaned(table.serial, log);
  const std::filesystem::path p = pathFromCp932(dataPathCp932) / pathFromCp932(ListSaveFileName(nowFormat3, serial));
  out.pathText = pathToCp932(p);
  FileResult r = WriteFileAtomically(p, listText);
  out.ok = r.ok;
  out.reason = r.reason;
  if (!r) logFailure(log, out.pathText, out.reason);
  return out;
}

}  // namespace zadezi::records
