#include "ReplyBuffer.h"

namespace zadezi {

bool ReplyBuffer::append(std::string_view chunk) {
  const size_t room = capacity_ - text_.size();
  const bool fits = chunk.size() <= room;
  text_.append(chunk.substr(0, fits ? chunk.size() : room));
  return fits;
}

void ReplyBuffer::clear() {
  text_.clear();
  forget();
}

void ReplyBuffer::assign(std::string_view text) {
  clear();
  append(text);
}

size_t ReplyBuffer::find(std::string_view word) const {
  Scan* scan = nullptr;
  for (auto& s : scans_)
    if (s.word == word) scan = &s;
  if (!scan) {
    scans_.push_back(Scan{std::string(word)});
    scan = &scans_.back();
  }
  if (scan->found != std::string::npos) return scan->found;
  const size_t at = text_.find(word, scan->searched);
  if (at != std::string::npos) {
    scan->found = at;
  } else if (text_.size() >= word.size()) {
    // A word split across the end of the text is found on the next append.
    scan->searched = text_.size() - word.size() + 1;
  }
  return at;
}

}  // namespace zadezi
