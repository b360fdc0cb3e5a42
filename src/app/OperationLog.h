#pragma once
// The operation log as exchanges and windows see it. Texts are CP932 bytes and carry their own
// CR LF.
#include <string_view>

namespace zadezi {

class OperationLog {
 public:
  virtual ~OperationLog() = default;
  // A time-stamped line: "YYYY/MM/DD hh:mm:ss " and the text, cut to 1,023 bytes.
  virtual void line(std::string_view text) = 0;
  // The text unchanged: no stamp, no line end (received chunks with detailed logging).
  virtual void raw(std::string_view bytes) = 0;
};

// A log that drops everything (used before the log file is open and where none exists).
class NullLog final : public OperationLog {
 public:
  void line(std::string_view) override {}
  void raw(std::string_view) override {}
};

}  // namespace zadezi
