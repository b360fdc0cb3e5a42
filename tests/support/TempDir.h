#pragma once
// A fresh temporary directory per test, removed afterwards.
#include <QTemporaryDir>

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

}  // namespace zadezi::test
