#pragma once
// A growing reply with a fixed capacity and cheap repeated "does it hold WORD yet?" questions:
// each word remembers how far it has been searched, so a 280 KB reply that arrives in 1 KB chunks
// is scanned once, not once per chunk.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zadezi {

class ReplyBuffer {
 public:
  // The whole capacity is taken at once, as the reply may fill it.
  explicit ReplyBuffer(size_t capacity) : capacity_(capacity) { text_.reserve(capacity); }

  size_t capacity() const { return capacity_; }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }

  // Appends as much of chunk as fits; returns false when some of it did not fit.
  bool append(std::string_view chunk);
  void clear();
  void assign(std::string_view text);

  // Position of the first occurrence of word, or npos.
  size_t find(std::string_view word) const;
  // The same for a reply word, which counts only at the start of a line (at the start of the
  // text or right after a LF).
  size_t findAtLineStart(std::string_view word) const;
  bool holdsLineStart(std::string_view word) const { return findAtLineStart(word) != std::string::npos; }

 private:
  struct Scan {
    std::string word;
    bool lineStart = false;
    size_t searched = 0;  // text_ before this offset holds no occurrence
    size_t found = std::string::npos;
  };
  void forget() { scans_.clear(); }

  size_t capacity_;
  std::string text_;
  size_t scan(std::string_view word, bool lineStart) const;
  mutable std::vector<Scan> scans_;
};

}  // namespace zadezi
