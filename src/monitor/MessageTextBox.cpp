/*
 * Holds a bounded text together with a running count of its LFs. Both ways of adding put the new
 * text in first, then walk from the opposite end to find the whole lines that must go, and remove
 * them in one step. A single line that is still over the byte limit is shortened by bytes.
 */
#include "MessageTextBox.h"

#include <algorithm>

namespace zadezi {

size_t cp932Boundary(std::string_view text, size_t maxBytes) {
  if (maxBytes >= text.size()) return text.size();
  size_t i = 0;
  while (i < maxBytes) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t w = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
    // With room for 3 bytes and two double-byte characters, the second would end at 4, so the
    // result is 2.
    if (i + w > maxBytes) break;
    i += w;
  }
  return i;
}

namespace {
size_t countLf(std::string_view t) { return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')); }
}  // namespace

void MessageTextBox::append(std::string_view text) {
  text_.append(text);
  lf_ += countLf(text);
  size_t n = lines();
  size_t cut = 0;
  while ((n > MessageBoxLineCap || text_.size() - cut > byteCap_) && n > 1) {
    const size_t lf = text_.find('\n', cut);
    if (lf == std::string::npos) break;
    cut = lf + 1;
    --n;
    --lf_;
  }
  text_.erase(0, cut);
  if (text_.size() > byteCap_) {
    lf_ -= countLf(std::string_view(text_).substr(0, text_.size() - byteCap_));
    text_.erase(0, text_.size() - byteCap_);
  }
}

void MessageTextBox::insertTop(std::string_view text) {
  text_.insert(0, text);
  lf_ += countLf(text);
  size_t n = lines();
  size_t end = text_.size();
  while ((n > MessageBoxLineCap || end > byteCap_) && n > 1) {
    // The last line starts after the LF in front of it.
    const size_t searchEnd = end > 0 && text_[end - 1] == '\n' ? end - 1 : end;
    // The search skips the LF that ends the last line: for "a\nb\n" it finds the one at 1, and
    // "b\n" goes.
    const size_t lf = searchEnd == 0 ? std::string::npos : text_.rfind('\n', searchEnd - 1);
    if (lf == std::string::npos) break;
    lf_ -= countLf(std::string_view(text_).substr(lf + 1, end - (lf + 1)));
    end = lf + 1;
    --n;
  }
  text_.resize(end);
  if (text_.size() > byteCap_) {
    const size_t keep = cp932Boundary(text_, byteCap_);
    lf_ -= countLf(std::string_view(text_).substr(keep));
    text_.resize(keep);
  }
}

}  // namespace zadezi
