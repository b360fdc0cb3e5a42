/*
 * Reads a whole file into memory and replaces a file by way of a temporary one beside it, using
 * POSIX calls. Failure texts come from errno, so each is composed before the clean-up calls can
 * change it. The write goes in a fixed order: create, set the mode, write, flush, close, rename,
 * then flush the folder. A failure after the creation, up to and including the rename, removes the
 * temporary file.
 */
#include "Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zadezi {

namespace {
std::string systemReason(const char* what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}
}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::string* reason, size_t maxBytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (reason) *reason = systemReason("open", file);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (reason) *reason = systemReason("read", file);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // Checked before the append, so text never grows past maxBytes; a file of exactly maxBytes is
    // accepted.
    if (text.size() + static_cast<size_t>(n) > maxBytes) {
      if (reason) *reason = "read " + file.string() + ": larger than " + std::to_string(maxBytes) + " bytes";
      ::close(fd);
      return std::nullopt;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

FileResult WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  FileResult result;
  // A bare name such as "a.txt" has no parent path and means the current folder. The temporary
  // file must share the target's folder because rename cannot cross file systems.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // For "data/a.txt" this is "data/.a.txt.XXXXXX"; mkstemp replaces the X's in place, so pattern
  // then holds the real name.
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    result.reason = systemReason("create a temporary file beside", file);
    return result;
  }
  const std::filesystem::path temp = pattern;
  auto fail = [&](const char* what) {
    result.reason = systemReason(what, file);
    ::close(fd);
    ::unlink(temp.c_str());
    return result;
  };
  // mkstemp makes the file 0600; a program file is as readable as any other the user makes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat old {};
  // An existing file keeps its permission bits; a new one gets 0666 less the umask, so 0644 with a
  // umask of 022.
  const mode_t mode = ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~mask);
  if (::fchmod(fd, mode) != 0) return fail("set the mode of");
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    // write may take fewer bytes than asked; the next round goes on from there.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("flush");
  // Not routed through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    result.reason = systemReason("close", file);
    ::unlink(temp.c_str());
    return result;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    result.reason = systemReason("rename into", file);
    ::unlink(temp.c_str());
    return result;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here, so a folder that cannot be opened or flushed does
  // not turn the result into a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  result.ok = true;
  return result;
}

}  // namespace zadezi
