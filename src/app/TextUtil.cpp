/*
 * Cuts, searches, formats and parses byte strings, and checks whether a path is a directory. The
 * helpers work on bytes, so positions and counts are byte counts, not characters. Apart from
 * NextToken, which carries the unread rest of its text from one call to the next, the results
 * depend on the arguments, the clock or the file system. Bad input gives an empty result, -1, 0 or
 * false.
 */
#include "TextUtil.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace zadezi {

std::string StringMid(std::string_view text, int start, int count) {
  // The range check must come before substr, which throws for a position past the end. A count
  // that runs past the end is simply clipped: "ABCDE" from 2 with count 9 gives "BCDE".
  if (count <= 0 || start < 1 || static_cast<size_t>(start) > text.size()) return {};
  return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

int FindIndex(std::string_view text, std::string_view pattern) {
  auto at = text.find(pattern);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int FindLastIndex(std::string_view text, std::string_view pattern) {
  std::string reversed(text.rbegin(), text.rend());
  auto at = reversed.find(pattern);
  if (at == std::string::npos) return -1;
  // For "C:\a\b.csv" the reversed text has its first "\" at index 5, and 10 - 5 gives 5.
  return static_cast<int>(text.size() - at);
}

// "a,,b," yields "a", "", "b" and then nothing. Tokens are views into the caller's text, which
// must outlive them.
std::optional<std::string_view> NextToken::operator()() {
  if (done_ || rest_.empty()) {
    done_ = true;
    return std::nullopt;
  }
  auto at = rest_.find(delimiter_);
  std::string_view token = rest_.substr(0, at);
  rest_ = at == std::string_view::npos ? std::string_view{} : rest_.substr(at + 1);
  return token;
}

std::string DateTimeDigits(std::string_view stamp) {
  auto blank = stamp.find(' ');
  if (blank == std::string_view::npos || blank == 0) return {};
  std::string out;
  for (char c : stamp.substr(0, blank))
    if (c != '/') out += c;
  for (char c : stamp.substr(blank + 1))
    if (c != ':') out += c;
  return out;
}

std::string FormatNow(int format, const QDateTime& when) {
  const QDate d = when.date();
  const QTime t = when.time();
  char buf[64];
  switch (format) {
    case 1: std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year(), d.month(), d.day()); break;
    case 2: std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.hour(), t.minute(), t.second()); break;
    case 3:
      std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", d.year() % 100, d.month(), d.day(),
                    t.hour(), t.minute(), t.second());
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                    t.hour(), t.minute(), t.second());
      break;
    case 5: std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", d.year(), d.month(), d.day()); break;
    case 6: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour(), t.minute(), t.second()); break;
    default:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(),
                    t.minute(), t.second());
  }
  return buf;
}

std::string FormatNow(int format) { return FormatNow(format, QDateTime::currentDateTime()); }

std::string StripLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return c != '\r' && c != '\n'; });
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
  // writing pass.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The size passed includes the terminator, which lands on the string's own closing null. A
  // failed measurement gives an empty text.
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

int ReadSaturatedInt(std::string_view text, size_t* used) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = i;
  long long value = 0;
  bool saturated = false;
  // After saturation the value stops growing, so it cannot overflow, but digits are still consumed
  // and used covers the whole number. "-2147483648" also takes this path and still ends as
  // INT_MIN.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (!saturated && (value = value * 10 + (text[i] - '0')) > INT_MAX) saturated = true;
  if (used) *used = i > digits ? i : 0;
  if (saturated) return negative ? INT_MIN : INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

bool IsDirectory(const std::filesystem::path& path) {
  std::string p = path.string();
  // A trailing separator would make the system follow a link, so it goes first; the length check
  // keeps the root "/".
  if (p.size() > 1 && (p.back() == '/' || p.back() == std::filesystem::path::preferred_separator))
    p.pop_back();
  std::error_code ec;
  auto status = std::filesystem::symlink_status(p, ec);
  return !ec && status.type() == std::filesystem::file_type::directory;
}

}  // namespace zadezi
