/*
 * Appends log text to one file through a raw descriptor that is locked against a second opener.
 * fd_ carries the state: while it is negative, line and raw drop their text silently, so callers
 * need not check isOpen first. line adds the time stamp and raw passes its bytes unchanged, both
 * ending in writeAll.
 */
#include "ProgramLog.h"

#include "TextUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zadezi {

std::filesystem::path logFilePath(const std::filesystem::path& workingDirectory, const QDate& day) {
  // Midnight only fills the time that QDateTime needs; the name depends on the day.
  return workingDirectory / kLogFolderName / ("PG_LOG_" + FormatNow(1, QDateTime(day, QTime(0, 0))) + ".txt");
}

std::string stampedLine(std::string_view text, const QDateTime& when) {
  std::string out = FormatNow(4, when);
  out += ' ';
  out += text;
  // The limit includes the stamp: with its 20 bytes, 1,003 bytes of text remain.
  if (out.size() > 1023) out.resize(1023);
  return out;
}

ProgramLog::ProgramLog(Clock clock) : clock_(std::move(clock)) {}

ProgramLog::~ProgramLog() { close(); }

bool ProgramLog::open(const std::filesystem::path& file) {
  // An earlier file is given up first, so a failed open leaves the log closed.
  close();
  heldElsewhere_ = false;
#ifdef _WIN32
  int fd = -1;
  if (_wsopen_s(&fd, file.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _SH_DENYRW,
                _S_IREAD | _S_IWRITE) != 0) {
    // A sharing conflict is reported as EACCES.
    heldElsewhere_ = errno == EACCES;
    failure_ = heldElsewhere_ ? std::string() : std::strerror(errno);
    return false;
  }
#else
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  // Not shared: a second opener (another instance) is refused.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // LOCK_NB makes flock fail with EWOULDBLOCK at once instead of waiting for the other holder.
    // errno is read before the close below can change it.
    heldElsewhere_ = errno == EWOULDBLOCK;
    failure_ = heldElsewhere_ ? std::string() : std::strerror(errno);
    ::close(fd);
    return false;
  }
#endif
  // Set only once the file is held, so isOpen() means open and locked.
  fd_ = fd;
  failure_.clear();
  return true;
}

void ProgramLog::close() {
  if (fd_ < 0) return;
#ifdef _WIN32
  _close(fd_);
#else
  ::close(fd_);  // also releases the lock
#endif
  fd_ = -1;
}

void ProgramLog::line(std::string_view text) { writeAll(stampedLine(text, clock_())); }

void ProgramLog::raw(std::string_view bytes) { writeAll(bytes); }

void ProgramLog::writeAll(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  // One write call per line keeps lines whole; failures are ignored by design.
#ifdef _WIN32
  (void)_write(fd_, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
  ssize_t rc = ::write(fd_, bytes.data(), bytes.size());
  (void)rc;
#endif
}

}  // namespace zadezi
