#pragma once
// The operation log file: ZADezi_LOG/PG_LOG_YYYYMMDD.txt of the start day, appended, held
// exclusively so a second instance of the program runs without a log.
#include "OperationLog.h"

#include <QDateTime>

#include <filesystem>
#include <functional>
#include <string>

namespace zadezi {

inline constexpr const char* kLogFolderName = "ZADezi_LOG";

// <working directory>/ZADezi_LOG/PG_LOG_<YYYYMMDD>.txt
std::filesystem::path logFilePath(const std::filesystem::path& workingDirectory, const QDate& day);

// The time-stamped form of a line: "YYYY/MM/DD hh:mm:ss " + text, cut to 1,023 bytes.
std::string stampedLine(std::string_view text, const QDateTime& when);

class ProgramLog final : public OperationLog {
 public:
  using Clock = std::function<QDateTime()>;
  explicit ProgramLog(Clock clock = [] { return QDateTime::currentDateTime(); });
  ~ProgramLog() override;
  ProgramLog(const ProgramLog&) = delete;
  ProgramLog& operator=(const ProgramLog&) = delete;

  // Opens (or creates) the file for appending; false when it cannot be had, e.g. because another
  // instance holds it. The reason is kept for the caller's log or message.
  bool open(const std::filesystem::path& file);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The system's error text of a failed open; empty when another instance holds the file.
  const std::string& failure() const { return failure_; }
  bool heldElsewhere() const { return heldElsewhere_; }

  void line(std::string_view text) override;
  void raw(std::string_view bytes) override;

 private:
  void writeAll(std::string_view bytes);
  Clock clock_;
  int fd_ = -1;
  std::string failure_;
  bool heldElsewhere_ = false;
};

}  // namespace zadezi
