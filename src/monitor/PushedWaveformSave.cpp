/*
 * Builds a file name from three cleaned parts of a pushed record and writes the record's body
 * under it, logging changed parts, a replacement and a failure.
 */
#include "PushedWaveformSave.h"

#include "app/Cp932.h"
#include "app/FileNames.h"
#include "app/Files.h"
#include "app/TextUtil.h"

#include <system_error>

namespace zadezi {

std::string PushedWaveformFileName(const PushedWaveform& w, OperationLog& log) {
  const std::string prefix = sj("地震発生情報: ");
  std::string parts[3];
  const std::string* raw[3] = {&w.triggerDigits, &w.recordStartDigits, &w.stationId};
  for (int i = 0; i < 3; ++i) {
    CleanedName c = CleanFileNamePart(*raw[i]);
    if (c.changed) log.line(FileNameCleanedLogLine(prefix, *raw[i], c.name));
    parts[i] = std::move(c.name);
  }
  return parts[0] + "_" + parts[1] + "_" + parts[2] + ".csv";
}

std::optional<std::filesystem::path> SavePushedWaveform(const std::filesystem::path& folder, const PushedWaveform& w, OperationLog& log) {
  const std::string name = PushedWaveformFileName(w, log);
  const std::filesystem::path file = folder / pathFromCp932(name);
  std::error_code ec;
  // With ec given, exists does not throw; an error counts as no file there, and the write is still
  // tried.
  if (std::filesystem::exists(file, ec))
    log.line(sj("地震発生情報: 同じ名前の波形ファイルを置き換えます ") + pathToCp932(file) + "\r\n");
  const FileResult r = WriteFileAtomically(file, w.body);
  if (!r) {
    // A failed write only logs and returns nothing, so the caller decides whether it matters.
    log.line(sj("地震発生情報: 波形ファイルを保存できませんでした ") + pathToCp932(file) + " (" + r.reason + ")\r\n");
    return std::nullopt;
  }
  return file;
}

}  // namespace zadezi
