/*
 * Turns CP932 text into a length-limited part of a file name and builds the log line that reports
 * the change. Cleaning first walks the text by character, replacing forbidden bytes, and then
 * treats dots in the shortened result.
 */
#include "FileNames.h"

#include "Cp932.h"

#include <algorithm>
#include <cstdio>

namespace zadezi {

namespace {
bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool isTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
bool forbidden(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
         c == '<' || c == '>' || c == '|';
}
}  // namespace

CleanedName CleanFileNamePart(std::string_view text, size_t maxBytes) {
  CleanedName out;
  std::string& name = out.name;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (isLeadByte(c)) {
      if (i + 1 < text.size() && isTrailByte(static_cast<unsigned char>(text[i + 1]))) {
        // A two-byte character is kept whole or ends the name: with maxBytes 5 and 4 bytes held, 6
        // is too many.
        if (name.size() + 2 > maxBytes) break;
        // The pair skips the forbidden test because a trail byte may equal a backslash, as in 0x95
        // 0x5C.
        name.append(text.substr(i, 2));
        i += 2;
      } else {
        ++i;  // a broken character: dropped
      }
      continue;
    }
    if (name.size() + 1 > maxBytes) break;
    name += forbidden(c) ? '_' : static_cast<char>(c);
    ++i;
  }
  // Dots: no "..", and no name that is only dots ("." and ".." name folders).
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at)) {
    // A byte search works here since trail bytes start at 0x40, above the dot; "a...b" becomes
    // "a__.b".
    name[at] = '_';
    name[at + 1] = '_';
  }
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; }))
    std::fill(name.begin(), name.end(), '_');
  // Text cut at maxBytes counts as changed too.
  out.changed = name != text;
  return out;
}

std::string FileNameCleanedLogLine(std::string_view prefix, std::string_view original, std::string_view cleaned) {
  std::string shown;
  for (unsigned char c : original.substr(0, 256)) {
    // Control bytes are spelled out, CR as \x0D, so the original name cannot split the log line.
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  std::string line(prefix);
  line += sj("ファイル名を変更しました (");
  line += shown;
  line += " -> ";
  line += cleaned;
  line += ")\r\n";
  return line;
}

}  // namespace zadezi
