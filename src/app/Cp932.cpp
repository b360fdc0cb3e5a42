/*
 * Converts text between UTF-8 and CP932 with iconv and adapts the result to QString and
 * file-system paths. Conversions go through sj or utf8, which return pure ASCII as it stands and
 * hand other input to the calling thread's converter. Paths pass through wide strings on Windows;
 * elsewhere the native path bytes are taken as UTF-8.
 */
#include "Cp932.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace zadezi {
namespace {

// One converter per direction and thread: opening an iconv descriptor costs far more than a
// short conversion.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no CP932 converter");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts in; a sequence that cannot be converted is replaced and skipped.
  std::string run(std::string_view in, std::string_view replacement, size_t skipWidth) {
    std::string out;
    out.reserve(in.size() * 3 / 2 + 8);
    // The descriptor outlives each call, so it is put back in its initial state before new input.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[4096];
    while (srcLeft > 0) {
      char* dst = buffer;
      size_t dstLeft = sizeof buffer;
      size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      if (rc != static_cast<size_t>(-1)) continue;
      // The buffer is full; iconv has already moved src and srcLeft past what it converted, so the
      // next pass resumes there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace one unit and go on.
      out.append(replacement);
      // Zero means UTF-8 input, where the lead byte gives the length: a four-byte character yields
      // one replacement, not four.
      size_t skip = skipWidth ? skipWidth : utf8Width(static_cast<unsigned char>(*src));
      // For a character cut off at the end, such as a lone 0xE3, taking 3 from a srcLeft of 1
      // would wrap the unsigned count.
      if (skip > srcLeft) skip = srcLeft;
      src += skip;
      srcLeft -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  static size_t utf8Width(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
  }
  iconv_t cd_;
};

Converter& toCp932Converter() {
  thread_local Converter c("CP932", "UTF-8");
  return c;
}
Converter& fromCp932Converter() {
  thread_local Converter c("UTF-8", "CP932");
  return c;
}

bool isAscii(std::string_view s) {
  for (unsigned char ch : s)
    if (ch >= 0x80) return false;
  return true;
}

}  // namespace

std::string sj(std::string_view utf8Text) {
  if (isAscii(utf8Text)) return std::string(utf8Text);
  return toCp932Converter().run(utf8Text, "?", 0);
}

std::string utf8(std::string_view cp932) {
  if (isAscii(cp932)) return std::string(cp932);
  // Skipping one byte lets the byte after a bad lead byte be tried again: 0x81 0x20 gives U+FFFD
  // and a space.
  return fromCp932Converter().run(cp932, "\xEF\xBF\xBD", 1);
}

std::string toCp932(QStringView text) { return sj(text.toUtf8().toStdString()); }

QString fromCp932(std::string_view bytes) {
  std::string u = utf8(bytes);
  return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
}

std::filesystem::path pathFromCp932(std::string_view cp932) {
#ifdef _WIN32
  return std::filesystem::path(fromCp932(cp932).toStdWString());
#else
  return std::filesystem::path(utf8(cp932));
#endif
}

std::string pathToCp932(const std::filesystem::path& path) {
#ifdef _WIN32
  return toCp932(QString::fromStdWString(path.native()));
#else
  return sj(path.native());
#endif
}

}  // namespace zadezi
