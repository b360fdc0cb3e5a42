#pragma once
// The monitor's message text box (control 1003) as text: the receivers add to it at the end
// (UDP, TCP server) or at the top (TCP client), and it keeps at most 400 lines, trimming the
// oldest whole lines until no more remain, and at most a bounded number of bytes. A line is the
// text up to and including an LF; a last line without one counts too.
#include <cstddef>
#include <string>
#include <string_view>

namespace zadezi {

inline constexpr size_t MessageBoxLineCap = 400;

class MessageTextBox {
 public:
  explicit MessageTextBox(size_t byteCap = 280816) : byteCap_(byteCap) {}
  const std::string& text() const { return text_; }
  size_t lines() const { return lf_ + (!text_.empty() && text_.back() != '\n' ? 1 : 0); }
  void clear() {
    text_.clear();
    lf_ = 0;
  }
  // Newest at the end: the first lines go.
  void append(std::string_view text);
  // Newest at the top: the last lines go.
  void insertTop(std::string_view text);

 private:
  std::string text_;
  size_t lf_ = 0;  // LF bytes in text_, kept as it changes (a flood would recount 400 lines each time)
  size_t byteCap_;
};

// At most maxBytes of CP932 text, never ending inside a double-byte character.
size_t cp932Boundary(std::string_view text, size_t maxBytes);

}  // namespace zadezi
