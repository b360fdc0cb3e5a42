/*
 * Collects a reply up to its capacity and keeps one search record per word and search mode. Text
 * is only added at the end, so remembered offsets stay valid until clear drops them together with
 * the text.
 */
#include "ReplyBuffer.h"

namespace zadezi {

bool ReplyBuffer::append(std::string_view chunk) {
  // Cannot wrap: text_ grows only here, and never past capacity_.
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

size_t ReplyBuffer::find(std::string_view word) const { return scan(word, false); }

size_t ReplyBuffer::findAtLineStart(std::string_view word) const { return scan(word, true); }

size_t ReplyBuffer::scan(std::string_view word, bool lineStart) const {
  Scan* scan = nullptr;
  for (auto& s : scans_)
    if (s.word == word && s.lineStart == lineStart) scan = &s;
  if (!scan) {
    scans_.push_back(Scan{std::string(word), lineStart});
    scan = &scans_.back();
  }
  if (scan->found != std::string::npos) return scan->found;
  size_t at = text_.find(word, scan->searched);
  while (lineStart && at != std::string::npos && at > 0 && text_[at - 1] != '\n') at = text_.find(word, at + 1);
  // A miss moves the next start forward but keeps the tail in play: with 10 bytes and a 3-letter
  // word it is offset 8, so the last 2 bytes are searched again.
  if (at != std::string::npos) {
    scan->found = at;
  } else if (text_.size() >= word.size()) {
    // A word split across the end of the text is found on the next append.
    scan->searched = text_.size() - word.size() + 1;
  }
  return at;
}

}  // namespace zadezi
