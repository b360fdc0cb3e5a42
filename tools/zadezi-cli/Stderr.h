#pragma once
// What every sub-command says on standard error: its messages (CP932 in, UTF-8 out) and, with
// --verbose, the operation log's lines.
#include "app/Cp932.h"
#include "app/OperationLog.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace zadezi::cli {

inline void err(const std::string& cp932Text) { std::fprintf(stderr, "zadezi-cli: %s\n", utf8(cp932Text).c_str()); }

class StderrLog final : public OperationLog {
 public:
  explicit StderrLog(bool verbose) : verbose_(verbose) {}
  void line(std::string_view text) override {
    if (verbose_) std::fprintf(stderr, "log: %s", utf8(text).c_str());
  }
  void raw(std::string_view) override {}

 private:
  bool verbose_;
};

}  // namespace zadezi::cli
