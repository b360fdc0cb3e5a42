#pragma once
// A fresh temporary directory per test, removed afterwards.
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zadezi::test {

struct TempDir {
  QTemporaryDir dir;
  std::filesystem::path path() const { return std::filesystem::path(dir.path().toStdString()); }
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A full disk for the scope's length: writes beyond bytes fail (EFBIG) in this process, even for
// root, whom no permission stops.
class DiskFull {
 public:
  explicit DiskFull(rlim_t bytes = 0) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~DiskFull() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

 private:
  struct rlimit old_ {};
  void (*previous_)(int) = nullptr;
};

}  // namespace zadezi::test
