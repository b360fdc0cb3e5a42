#pragma once
// Code page 932 (Shift_JIS as Windows writes it) is the encoding of every byte that crosses the
// wire or a file. Conversion to and from Unicode happens only here, at the edges.
#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace zadezi {

// Unicode (a widget's text) to CP932 bytes; characters CP932 lacks become '?'.
std::string toCp932(QStringView text);
// CP932 bytes to Unicode; a byte sequence that is not CP932 becomes U+FFFD.
QString fromCp932(std::string_view bytes);
// A program literal (UTF-8 in the source) as the CP932 bytes the program holds.
std::string sj(std::string_view utf8);
// CP932 bytes as UTF-8, for terminals and diagnostics.
std::string utf8(std::string_view cp932);

// File-system paths held as CP932 text (conf.ini, the address book) and real paths.
std::filesystem::path pathFromCp932(std::string_view cp932);
std::string pathToCp932(const std::filesystem::path& path);

}  // namespace zadezi
