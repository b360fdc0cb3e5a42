#pragma once
// Small text, time and file helpers whose results the rest of the program relies on. They work on
// byte strings (CP932), never on widgets, and keep no state between calls.
#include <QDateTime>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zadezi {

// At most count bytes of text from the 1-based position start; empty when count <= 0 or start lies
// past the end.
std::string StringMid(std::string_view text, int start, int count);

// 0-based index of the first occurrence of pattern, or -1.
int FindIndex(std::string_view text, std::string_view pattern);

// The text is searched reversed for the (unreversed) pattern; the result is the text's length minus
// the index of that match, or -1. For a one-byte pattern this is the 1-based position of its last
// occurrence ("C:\a\b.csv" and "\" give 5).
int FindLastIndex(std::string_view text, std::string_view pattern);

// Splits a text at one delimiter. Two delimiters in a row give an empty token; a delimiter at the
// very end gives no final empty token; an empty remainder gives no token.
class NextToken {
 public:
  NextToken(std::string_view text, char delimiter) : rest_(text), delimiter_(delimiter) {}
  std::optional<std::string_view> operator()();

 private:
  std::string_view rest_;
  char delimiter_;
  bool done_ = false;
};

// "YYYY/MM/DD hh:mm:ss" -> "YYYYMMDDhhmmss": the date part without "/", the time part without ":".
// No blank, or nothing before it, gives an empty result.
std::string DateTimeDigits(std::string_view stamp);

// Local time as text in one of the program's six forms (any other number: YYYYMMDDhhmmss).
std::string FormatNow(int format, const QDateTime& when);
std::string FormatNow(int format);

// The text without any CR or LF byte.
std::string StripLineBreaks(std::string_view text);

// printf into CP932 text; the format is CP932 too (a literal through sj(), or unit text).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The one integer reader for text from files, the unit and the network: optional blanks, an
// optional sign, then decimal digits up to the first other byte ("12ab" is 12, "ab" is 0).
// A value beyond int saturates at INT_MAX / INT_MIN instead of wrapping. used, when given,
// receives the number of bytes read (0 when there were no digits).
int ReadSaturatedInt(std::string_view text, size_t* used = nullptr);

// True when the path (one trailing separator removed) is a plain directory, not a link or file.
bool IsDirectory(const std::filesystem::path& path);

}  // namespace zadezi
