#pragma once
// File-name parts taken from unit or network text (a serial number, a station ID, times) never
// decide a path: CleanFileNamePart makes such a part safe to put into one file name.
//
//   - path separators ('/' and '\\'), the bytes Windows forbids in names (: * ? " < > |) and
//     control bytes (below 0x20, 0x7F) become '_';
//   - ".." becomes "__", and a part made only of dots has each dot replaced;
//   - the part is cut to maxBytes;
//   - CP932 double-byte characters stay whole (their second byte may be 0x5C, '\\'); a lead byte
//     without its second byte, and a character the cut would split, are dropped.
//
// A part that needed no change comes back as it was. When it changed, the caller logs
// FileNameCleanedLogLine once, so the operator can tell why a file has another name.
#include <cstddef>
#include <string>
#include <string_view>

namespace zadezi {

struct CleanedName {
  std::string name;      // CP932
  bool changed = false;  // the name differs from the text given
};

constexpr size_t FileNamePartLimit = 64;

CleanedName CleanFileNamePart(std::string_view text, size_t maxBytes = FileNamePartLimit);

// prefix + "ファイル名を変更しました (<original, escaped> -> <cleaned>)\r\n", CP932; control bytes
// of the original are shown as \xNN.
std::string FileNameCleanedLogLine(std::string_view prefix, std::string_view original, std::string_view cleaned);

}  // namespace zadezi
