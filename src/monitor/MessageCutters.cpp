/*
 * Cuts three kinds of received text into whole messages. A pass looks for the earliest keyword,
 * then for that keyword's terminator and for the next keyword; whichever comes first decides
 * whether the message is handed back or dropped and counted as cut. Unfinished text stays in front
 * of whatever arrives next: the two classes hold it themselves, while the free function leaves it
 * in the caller's string. ComCutter also judges whether the new bytes were more than dummy
 * messages and line ends.
 */
#include "MessageCutters.h"

#include <algorithm>
#include <initializer_list>

namespace zadezi {
namespace {

constexpr size_t npos = std::string::npos;

struct Hit {
  size_t at = npos;
  std::string_view word;
};

// npos is the largest size_t, so a word that is not found never beats one that is, and with no hit
// at all the result keeps at == npos. The callers pass string literals, so the returned word stays
// valid when the text changes.
Hit earliest(const std::string& text, size_t from, std::initializer_list<std::string_view> words) {
  Hit best;
  for (auto w : words) {
    const size_t p = text.find(w, from);
    if (p < best.at) best = {p, w};
  }
  return best;
}

size_t countNonLineEnd(const std::string& text, size_t from, size_t to) {
  return static_cast<size_t>(
      std::count_if(text.begin() + from, text.begin() + to, [](char c) { return c != '\r' && c != '\n'; }));
}

std::string slice(const std::string& text, size_t from, size_t to) {
  if (from >= to) return {};
  return text.substr(from, to - from);
}

// The shown text of a notification: without the keyword and its comma, and without the
// terminator and what follows it.
std::string noticeShown(const std::string& text, size_t keyword, size_t terminator) {
  // Six is the five keyword letters and the comma. In "EQUAK,1ETR" the terminator is at 7 and the
  // result is "1"; in "EQUAKETR" it is at 5, before the start at 6, and slice returns an empty
  // string.
  return slice(text, keyword + 6, terminator);
}

// The summary lines: after the line break that ends the keyword line, through the line break in
// front of the terminator word.
std::string summaryShown(const std::string& text, size_t keyword, size_t lfBeforeEnd) {
  const size_t lineEnd = text.find('\n', keyword + 5);
  // The cap covers a summary without lines: in "EQEND\nEND" the keyword line's LF is also the one
  // in front of the terminator, both bounds become 6 and nothing is shown.
  const size_t from = lineEnd == npos ? lfBeforeEnd + 1 : std::min(lineEnd + 1, lfBeforeEnd + 1);
  return slice(text, from, lfBeforeEnd + 1);
}

// With no keyword left, the last bytes may be the start of one.
size_t keepForKeyword(const std::string& text, size_t pos) { return text.size() - std::min<size_t>(4, text.size() - pos); }

}  // namespace

void ComCutter::clear() {
  text_.clear();
  dummyLineEnd_ = false;
  searched_ = 0;
}

CutResult ComCutter::feed(std::string_view piece) {
  CutResult r;
  r.nak = piece.find("NAK") != std::string_view::npos;
  // On overflow the held text and the new piece both go, and activity keeps its default of true.
  // The sum may equal the capacity but not pass it.
  if (text_.size() + piece.size() > capacity_) {
    r.discarded = text_.size() + piece.size();
    r.overflow = true;
    clear();
    return r;
  }
  const size_t base = text_.size();
  text_.append(piece);
  std::vector<std::pair<size_t, size_t>> quiet;  // dummy messages, with their line ends
  size_t pos = 0;

  // Takes any CRs and one LF. When the text runs out before the LF, dummyLineEnd_ stays set, so
  // for "EDUMY\r" followed by a piece "\n" the next feed still counts that LF as part of the dummy
  // message.
  auto takeLineEnd = [&](size_t from) {
    size_t e = from;
    while (e < text_.size() && text_[e] == '\r') ++e;
    if (e < text_.size() && text_[e] == '\n') {
      ++e;
      dummyLineEnd_ = false;
    } else {
      dummyLineEnd_ = e == text_.size();
    }
    return e;
  };
  if (dummyLineEnd_) {
    pos = takeLineEnd(0);
    quiet.emplace_back(0, pos);
  }

  for (;;) {
    const Hit k = earliest(text_, pos, {"EQUAK", "EWAVE", "EDUMY", "EQEND"});
    if (k.at == npos) {
      const size_t keep = keepForKeyword(text_, pos);
      r.discarded += countNonLineEnd(text_, pos, keep);
      pos = keep;
      break;
    }
    r.discarded += countNonLineEnd(text_, pos, k.at);
    pos = k.at;
    if (k.word == "EDUMY") {
      const size_t end = takeLineEnd(k.at + 5);
      quiet.emplace_back(k.at, end);
      r.messages.push_back({EventKind::Dummy, slice(text_, k.at, end), {}});
      pos = end;
      continue;
    }
    const bool summary = k.word == "EQEND";
    const std::string_view term = summary ? "\nEND" : "ETR";
    // A long message (a pushed record) arrives in many pieces: search only what is new.
    const size_t from = k.at + std::max<size_t>(5, k.at == 0 ? searched_ : 0);
    const size_t t = text_.find(term, from);
    const Hit next = earliest(text_, from, {"EQUAK", "EWAVE", "EDUMY", "EQEND"});
    // In "EQUAK,1EQUAK,2ETR" the second keyword at 7 comes before the terminator at 14, so the
    // first message is cut and the second is delivered whole.
    if (next.at != npos && (t == npos || next.at < t)) {
      ++r.cut;
      pos = next.at;
      searched_ = 0;
      continue;
    }
    if (t == npos) {  // wait for the terminator
      // The last six bytes are searched again, because a keyword or terminator may be split
      // between two pieces. With 20 bytes waiting the next search starts at 14; up to 11 bytes the
      // offset would not pass the keyword, so 0 is stored.
      searched_ = text_.size() - pos > 11 ? text_.size() - pos - 6 : 0;
      break;
    }
    searched_ = 0;
    if (summary) {
      r.messages.push_back({EventKind::Summary, slice(text_, k.at, t + 4), summaryShown(text_, k.at, t)});
      pos = t + 4;
    } else if (k.word == "EQUAK") {
      // The notification runs through "ETR" and the one byte after it, when that has come.
      const size_t end = std::min(t + 4, text_.size());
      r.messages.push_back({EventKind::Notification, slice(text_, k.at, end), noticeShown(text_, k.at, t)});
      // Only "ETR" is consumed. The byte after it was copied into the message but stays in the
      // text, so it can still be the first letter of the next keyword.
      pos = t + 3;
    } else {
      const size_t lineEnd = text_.find('\n', k.at + 5);
      const size_t bodyFrom = lineEnd == npos ? t : std::min(lineEnd + 1, t);
      r.messages.push_back({EventKind::Waveform, slice(text_, k.at, t + 3), slice(text_, bodyFrom, t)});
      pos = t + 3;
    }
  }

  // A tail that may become a dummy message does not count yet; if it becomes anything else, the
  // bytes that follow it do.
  size_t tail = pos;
  while (tail < text_.size() && (text_[tail] == '\r' || text_[tail] == '\n')) ++tail;
  // A tail such as "EDU" is quiet for now, while "EQU" already counts as activity.
  if (tail < text_.size() && std::string_view("EDUMY").starts_with(std::string_view(text_).substr(tail)))
    quiet.emplace_back(tail, text_.size());
  r.activity = false;
  // Starts at base, so bytes held from earlier pieces are not judged a second time.
  for (size_t j = base; j < text_.size() && !r.activity; ++j) {
    if (text_[j] == '\r' || text_[j] == '\n') continue;
    const bool inQuiet = std::any_of(quiet.begin(), quiet.end(), [j](auto s) { return j >= s.first && j < s.second; });
    if (!inQuiet) r.activity = true;
  }
  // The erase has to come last, since base and the quiet ranges are offsets into the text before
  // it.
  text_.erase(0, pos);
  return r;
}

CutResult StreamCutter::feed(std::string_view bytes) {
  CutResult r;
  if (text_.size() + bytes.size() > capacity_) {
    // Unlike on COM, the new bytes survive an overflow: with a capacity of 100, 60 held and 50
    // arriving, the 60 are dropped and the 50 are kept.
    r.discarded = text_.size();
    r.overflow = !text_.empty();
    clear();
  }
  if (bytes.size() > capacity_) {
    r.discarded += bytes.size() - capacity_;
    r.overflow = true;
    // Of a block larger than the whole capacity the end is kept, where the newest messages are.
    bytes = bytes.substr(bytes.size() - capacity_);
  }
  text_.append(bytes);
  size_t pos = 0;
  for (;;) {
    const Hit k = earliest(text_, pos, {"EQUAK", "EQEND"});
    if (k.at == npos) {
      const size_t keep = keepForKeyword(text_, pos);
      r.discarded += countNonLineEnd(text_, pos, keep);
      pos = keep;
      break;
    }
    r.discarded += countNonLineEnd(text_, pos, k.at);
    pos = k.at;
    const bool summary = k.word == "EQEND";
    // The line ends are part of the terminator, so "ETR" alone does not complete a notice until
    // its CR and LF have come.
    const std::string_view term = summary ? "\r\nEND\r\n" : "ETR\r\n";
    const size_t from = k.at + std::max<size_t>(5, k.at == 0 ? searched_ : 0);
    const size_t t = text_.find(term, from);
    const Hit next = earliest(text_, from, {"EQUAK", "EQEND"});
    if (next.at != npos && (t == npos || next.at < t)) {
      ++r.cut;
      pos = next.at;
      searched_ = 0;
      continue;
    }
    if (t == npos) {
      // Six bytes are enough for the longest terminator here too: of the seven bytes "\r\nEND\r\n"
      // at most six can have arrived without a match.
      searched_ = text_.size() - pos > 11 ? text_.size() - pos - 6 : 0;
      break;
    }
    searched_ = 0;
    if (summary) {
      // t is at the CR, so t + 1 is the LF that summaryShown expects.
      r.messages.push_back({EventKind::Summary, slice(text_, k.at, t + 7), summaryShown(text_, k.at, t + 1)});
      pos = t + 7;
    } else {
      r.messages.push_back({EventKind::Notification, slice(text_, k.at, t + 5), noticeShown(text_, k.at, t)});
      pos = t + 5;
    }
  }
  text_.erase(0, pos);
  return r;
}

CutResult cutTcpClientText(std::string& text) {
  CutResult r;
  size_t pos = 0;
  for (;;) {
    const Hit k = earliest(text, pos, {"EQUAK", "EQEND"});
    const size_t etr = text.find("ETR", pos);
    // Without a keyword k.at is npos, so this also takes a lone reply. In "ACK ETR\r\nEQUAK,1ETR"
    // seven bytes are discarded first, then the notice is cut out as usual.
    if (etr != npos && etr < k.at) {
      // A reply of its own (ACK ... ETR), not a notification.
      r.discarded += countNonLineEnd(text, pos, etr + 3);
      pos = etr + 3;
      continue;
    }
    // Unlike the stream cutters, this leaves all of the remaining text, as it may be the start of
    // a reply without a keyword.
    if (k.at == npos) break;
    r.discarded += countNonLineEnd(text, pos, k.at);
    pos = k.at;
    const bool summary = k.word == "EQEND";
    const size_t t = text.find(summary ? "\nEND" : "ETR", k.at + 5);
    const Hit next = earliest(text, k.at + 5, {"EQUAK", "EQEND"});
    if (next.at != npos && (t == npos || next.at < t)) {
      ++r.cut;
      pos = next.at;
      continue;
    }
    if (t == npos) break;
    if (summary) {
      r.messages.push_back({EventKind::Summary, slice(text, k.at, t + 4), summaryShown(text, k.at, t)});
      pos = t + 4;
    } else {
      r.messages.push_back({EventKind::Notification, slice(text, k.at, t + 3), noticeShown(text, k.at, t)});
      pos = t + 3;
    }
  }
  while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
  text.erase(0, pos);
  return r;
}

}  // namespace zadezi
