/*
 * Parses fault descriptions such as "RQDAT:split:10:50:times=2" and decides which stored faults
 * strike a given command. parseFault() strips the options from the end, then checks the command
 * word, the fault name and its arguments. take() returns copies of the faults that apply and
 * counts them down as it goes, so asking twice for one command uses them up twice. Faults tied to
 * a record are the exception: they are counted by spend(), using the fault's id.
 */
#include "Faults.h"

#include <charconv>

namespace quaxel {
namespace {

// Keeps empty parts, so "A::B" gives three and an empty text gives one. The result is therefore
// never empty, and back() is valid on it.
std::vector<std::string> splitColons(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(':', start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// The whole text must be a number in range: "5x", "+5" and an empty string fail. "-5" passes, so
// callers check the range themselves.
bool toInt(const std::string& s, int& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// Gives the same names that parseFault() accepts; a new kind needs an entry in both.
std::string faultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::NakOn: return "nak";
    case FaultKind::SilentOn: return "silent";
    case FaultKind::AckWithoutTerminator: return "ack-no-terminator";
    case FaultKind::SplitReplies: return "split";
    case FaultKind::StaleTerminator: return "stale-etr";
    case FaultKind::BadRecord: return "bad-record";
    case FaultKind::QuakeDuringDownload: return "quake-during";
    case FaultKind::HangUp: return "hangup";
    case FaultKind::Busy: return "busy";
    case FaultKind::DummyInside: return "dummy-inside";
    case FaultKind::DummyBefore: return "dummy-before";
    case FaultKind::CloseAfter: return "close-after";
    case FaultKind::LongRecord: return "long-record";
    case FaultKind::RingInside: return "ring-inside";
  }
  return "?";
}

std::optional<Fault> parseFault(std::string_view text, std::string& error) {
  auto parts = splitColons(text);
  Fault f;
  // Trailing key=value parts, in any order.
  while (parts.size() > 2 && parts.back().find('=') != std::string::npos) {
    // Options are read from the back, so "RQDAT:nak:times=2:nth=3" yields nth first, then times.
    // The loop stops at two parts, which leaves the word and the name in place.
    const std::string& last = parts.back();
    const std::string key = last.substr(0, last.find('='));
    int n = 0;
    // Zero is refused because take() reads a zero count as no limit.
    if (!toInt(last.substr(key.size() + 1), n) || n < 1 || (key != "times" && key != "record" && key != "nth")) {
      error = "bad " + key + "= in fault: " + std::string(text);
      return std::nullopt;
    }
    (key == "times" ? f.remaining : key == "record" ? f.record : f.nth) = n;
    parts.pop_back();
  }
  if (parts.size() < 2 || parts[0].empty()) {
    error = "fault needs WORD:NAME: " + std::string(text);
    return std::nullopt;
  }
  f.word = parts[0];
  // Only capitals A to Z are accepted, so "rqdat" is an error rather than a fault that would not
  // match.
  if (f.word != "*") {
    for (char c : f.word)
      if (c < 'A' || c > 'Z') {
        error = "fault word must be a command word or *: " + f.word;
        return std::nullopt;
      }
  }
  const std::string& name = parts[1];
  size_t args = parts.size() - 2;
  // Finishes the kinds that take no arguments. Options such as times are already in f, while a
  // stray part, as in "RQDAT:nak:5", is an error.
  auto noArgs = [&](FaultKind k) -> std::optional<Fault> {
    if (args != 0) {
      error = "fault " + name + " takes no arguments";
      return std::nullopt;
    }
    f.kind = k;
    return f;
  };
  if (name == "nak") return noArgs(FaultKind::NakOn);
  if (name == "silent") return noArgs(FaultKind::SilentOn);
  if (name == "ack-no-terminator") return noArgs(FaultKind::AckWithoutTerminator);
  if (name == "stale-etr") return noArgs(FaultKind::StaleTerminator);
  if (name == "quake-during") return noArgs(FaultKind::QuakeDuringDownload);
  if (name == "hangup") return noArgs(FaultKind::HangUp);
  if (name == "close-after") return noArgs(FaultKind::CloseAfter);
  if (name == "ring-inside") return noArgs(FaultKind::RingInside);
  if (name == "long-record") {
    f.kind = FaultKind::LongRecord;
    if (args != 1 || !toInt(parts[2], f.bytes) || f.bytes < 1) {
      error = "long-record needs BYTES: " + std::string(text);
      return std::nullopt;
    }
    return f;
  }
  if (name == "split") {
    f.kind = FaultKind::SplitReplies;
    // The count is tested first, so parts[2] and parts[3] are read only when they exist.
    // "split:10:50" means chunks of 10 bytes with 50 ms pauses.
    if (args != 2 || !toInt(parts[2], f.chunkBytes) || !toInt(parts[3], f.pauseMs) || f.chunkBytes < 1 ||
        f.pauseMs < 0) {
      error = "split needs BYTES:MS (BYTES >= 1): " + std::string(text);
      return std::nullopt;
    }
    return f;
  }
  if (name == "busy") {
    f.kind = FaultKind::Busy;
    if (args != 1 || !toInt(parts[2], f.delayMs) || f.delayMs < 0) {
      error = "busy needs MS: " + std::string(text);
      return std::nullopt;
    }
    return f;
  }
  if (name == "dummy-inside" || name == "dummy-before") {
    f.kind = name == "dummy-inside" ? FaultKind::DummyInside : FaultKind::DummyBefore;
    if (args > 1 || (args == 1 && parts[2] != "bare")) {
      error = name + " takes nothing or bare";
      return std::nullopt;
    }
    f.bare = args == 1;
    return f;
  }
  if (name == "bad-record") {
    f.kind = FaultKind::BadRecord;
    if (args != 1) {
      error = "bad-record needs peak, field or lines";
      return std::nullopt;
    }
    if (parts[2] == "peak") f.bad = BadRecordKind::Peak;
    else if (parts[2] == "field") f.bad = BadRecordKind::Field;
    else if (parts[2] == "lines") f.bad = BadRecordKind::Lines;
    else {
      error = "bad-record needs peak, field or lines, not " + parts[2];
      return std::nullopt;
    }
    return f;
  }
  error = "unknown fault: " + name;
  return std::nullopt;
}

// These kinds may strike together with others. The rest, such as nak, silent or split, each decide
// the form of the whole reply, so take() allows only one of them per command.
bool combines(FaultKind kind) {
  return kind == FaultKind::BadRecord || kind == FaultKind::LongRecord || kind == FaultKind::QuakeDuringDownload ||
         kind == FaultKind::Busy || kind == FaultKind::DummyInside || kind == FaultKind::DummyBefore ||
         kind == FaultKind::RingInside;
}

// The earliest stored shaping fault wins. With split and then nak on one word, nak stays untouched
// until split is used up.
std::vector<Fault> FaultSet::take(std::string_view word) {
  std::vector<Fault> out;
  bool shaped = false;
  for (auto it = faults_.begin(); it != faults_.end();) {
    bool applies = it->word == "*" || it->word == word;
    // The two record faults strike RQDAT alone, even when their word is "*".
    if ((it->kind == FaultKind::BadRecord || it->kind == FaultKind::LongRecord) && word != "RQDAT") applies = false;
    bool shaping = !combines(it->kind);
    if (applies && shaping && shaped) applies = false;
    // seen grows only for commands that passed the tests above. With nth=3 the first two matches
    // just count and the third strikes.
    if (applies && it->nth > 0 && ++it->seen != it->nth) applies = false;
    if (applies) {
      if (shaping) shaped = true;
      out.push_back(*it);
      // An nth fault strikes once, whatever its times value. With times=2 the count goes from 2 to
      // 1 and the fault stays, then to 0 and it is erased. The copy already in out keeps the count
      // from before this step.
      const bool spent = it->nth > 0 || (it->record == 0 && it->remaining > 0 && --it->remaining == 0);
      if (spent) {
        it = faults_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return out;
}

// An unknown id changes nothing. The return right after the erase matters, because the iterator is
// no longer valid then.
void FaultSet::spend(int id) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it)
    if (it->id == id) {
      if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
      return;
    }
}

}  // namespace quaxel
