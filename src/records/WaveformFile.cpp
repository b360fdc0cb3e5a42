/*
 * Parses, checks and summarises the text of a waveform record. ValidateWaveformText runs the whole
 * chain: it counts line ends, finds the title line, parses the header before it, then reads each
 * component strictly and compares its peak with the one the header states. ReadComponentValues
 * reads the same data body leniently for ComputeStats, whose results HeaderPanelRows mixes with
 * the header lines. The blocks are string views into the caller's text, so that text must stay
 * alive while they are used.
 */
#include "WaveformFile.h"

#include "app/Cp932.h"

#include <algorithm>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace zadezi::records {
namespace {

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atof in the C locale, whatever the user's locale: a decimal comma there cannot change what a
// file means. strtod_l also keeps atof's own answers for the edges (an exponent too small gives
// 0, too large gives HUGE_VAL, hexadecimal forms).
double cAtof(std::string_view s) {
  // Created on first use and kept for the life of the process, so the locale is not rebuilt for
  // each number. If it cannot be created, every conversion gives 0.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!cLocale) return 0;
  const std::string text(s);  // strtod_l needs the end mark
  return strtod_l(text.c_str(), nullptr, cLocale);
}

// atoi: leading blanks, optional sign, digits up to the first non-digit; saturates instead of
// overflowing.
int cAtoi(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isCSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Capping after each digit keeps v far from overflow however long the text is. The cap is one
    // above INT_MAX so that "-2147483648" still gives INT_MIN, while "2147483648" is clamped to
    // INT_MAX.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Strict field: empty, or '-' or a digit followed only by digits.
bool strictInteger(std::string_view f, int& value) {
  if (f.empty()) {
    value = 0;
    return true;
  }
  // Blanks and '+' are refused here although cAtoi accepts them: " 5" and "+5" fail. On failure
  // value is left unchanged.
  if (f[0] != '-' && (f[0] < '0' || f[0] > '9')) return false;
  for (size_t i = 1; i < f.size(); ++i)
    if (f[i] < '0' || f[i] > '9') return false;
  value = cAtoi(f);
  return true;
}

// Field k (0-based) of one data line; false when the line has fewer fields. The last field is
// cut at the first CR or LF that is not its first character.
bool dataField(std::string_view line, int k, std::string_view& field) {
  size_t start = 0;
  for (int i = 0; i < k; ++i) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
  size_t end = line.find(',', start);
  field = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // Lines are split at LF, so the third field still ends in CR: "12,-3,45\r" yields "45". The
  // search starts at 1, so a field that is just "\r" stays as it is; strictInteger refuses it,
  // while cAtoi reads it as 0.
  if (k == 2) {
    size_t cut = field.find_first_of("\r\n", 1);
    if (cut != std::string_view::npos) field = field.substr(0, cut);
  }
  return true;
}

// Walks the non-empty LF lines of a data body.
template <typename F>
void forEachDataLine(std::string_view body, int limit, F&& f) {
  size_t pos = 0;
  int index = 0;
  while (pos < body.size() && index < limit) {
    size_t lf = body.find('\n', pos);
    size_t end = lf == std::string_view::npos ? body.size() : lf;
    if (end > pos) f(index++, body.substr(pos, end - pos));
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

// Cuts a CP932 text to at most max bytes without splitting a double-byte character.
std::string cutCp932(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t i = 0;
  while (i < max) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    size_t w = lead ? 2 : 1;
    // A double-byte character that would cross the limit is dropped whole: one ASCII byte followed
    // by a double-byte character, cut at 2, leaves 1 byte.
    if (i + w > max) break;
    i += w;
  }
  return std::string(s.substr(0, i));
}

// One factor of the scale factor line: a number, five more characters, "/" and a number.
bool parseFactor(std::string_view part, double& factor) {
  size_t slash = part.find('/');
  if (slash == std::string_view::npos) return false;
  // The numerator ends five characters before the slash: "100abcde/8" has it at 8, so "100" is
  // read and the factor is 12.5. With fewer than five characters before the slash the numerator is
  // 0.
  double numerator = cAtof(part.substr(0, slash >= 5 ? slash - 5 : 0));
  double denominator = cAtof(part.substr(slash + 1));
  // Text that is not a number reads as 0, so an unreadable denominator is refused together with a
  // real zero.
  if (denominator == 0 || !std::isfinite(denominator) || !std::isfinite(numerator)) return false;
  factor = numerator / denominator;
  return std::isfinite(factor);
}

// Only Plot mode with an operator shows a message. The caller's reported flag limits it to the
// first failure among the checks that share it; without a flag each failure is shown.
void show(const CheckSink& sink, ValidateMode mode, const std::string& text) {
  if (mode != ValidateMode::Plot || !sink.op) return;
  if (sink.reported && *sink.reported) return;
  if (sink.reported) *sink.reported = true;
  sink.op->message(text, "Error", Icon::Error);
}

}  // namespace

std::string AxisName(int component) {
  static const std::string names[3] = {sj("X軸"), sj("Y軸"), sj("Z軸")};
  return names[std::clamp(component, 0, 2)];
}

// A trailing separator adds no piece, but text after the last one does. "a\r\nb\r\n" therefore has
// 3 pieces by CR, the last being the lone LF, and 2 by LF. Empty text has none.
int CountPieces(std::string_view text, char sep) {
  int count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find(sep, start);
    ++count;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return count;
}

// The first "X,Y," anywhere wins, and "E-W,N-S," is tried only without it. With "X,Y," at 500,
// dataStart is 507 and headerEnd 489.
WaveformLayout LocateWaveformBlocks(std::string_view text) {
  WaveformLayout l;
  size_t p = text.find("X,Y,");
  if (p != std::string_view::npos) {
    l.found = l.xyNaming = true;
    l.title = p;
    // Capped at the text size, because DataBody's substr would throw on a start beyond the end.
    l.dataStart = std::min(text.size(), p + 7);
    // The offsets are unsigned, so a title too near the start must give 0 instead of wrapping
    // round.
    l.headerEnd = p >= 11 ? p - 11 : 0;
    return l;
  }
  p = text.find("E-W,N-S,");
  if (p != std::string_view::npos) {
    l.found = true;
    l.title = p;
    l.dataStart = std::min(text.size(), p + 13);
    l.headerEnd = p >= 5 ? p - 5 : 0;
  }
  return l;
}

// Drops the last two bytes without looking at them. When they are the closing CR LF, the CR piece
// count equals the number of lines: "1,2,3\r\n4,5,6\r\n" loses its end and counts 2, not 3.
std::string_view DataBody(std::string_view text, const WaveformLayout& layout) {
  if (!layout.found) return {};
  std::string_view data = text.substr(layout.dataStart);
  return data.substr(0, data.size() >= 2 ? data.size() - 2 : 0);
}

// h is reset first and filled on the way, so after a false return it still holds the lines and
// peaks found, with the factors not set. Only a usable scale factor line makes the result true.
bool ParseWaveformHeader(std::string_view block, WaveformHeader& h) {
  h = WaveformHeader{};
  std::string scaleLine;
  bool haveScale = false;
  int piece = 0;
  size_t pos = 0;
  while (pos < block.size() && piece < kHeaderPieces) {
    size_t cr = block.find('\r', pos);
    size_t end = cr == std::string_view::npos ? block.size() : cr;
    if (end > pos) {
      std::string_view p = block.substr(pos, end - pos);
      // Splitting at CR leaves the LF at the front of each later piece, and substr(1) removes it.
      // The first piece is not stored, nor is one with fewer than two characters after its first.
      if (piece > 0 && p.size() > 2) {
        std::string line = cutCp932(p.substr(1), kHeaderLineBytes);
        std::string_view head = std::string_view(line).substr(0, 63);
        // A line too short to reach the column gives a peak of 0 instead of an out-of-range
        // substr.
        auto peakAt = [&](size_t at) { return at < head.size() ? cAtof(head.substr(at)) : 0.0; };
        // The branches exclude each other, so a line sets one peak at most. Names one letter
        // longer have their number one column further on.
        if (line.find("X-") != std::string::npos) h.peak[0] = peakAt(15);
        else if (line.find("Y-") != std::string::npos) h.peak[1] = peakAt(15);
        else if (line.find("Z-") != std::string::npos) h.peak[2] = peakAt(15);
        else if (line.find("EW-") != std::string::npos) h.peak[0] = peakAt(16);
        else if (line.find("NS-") != std::string::npos) h.peak[1] = peakAt(16);
        else if (line.find("UD-") != std::string::npos) h.peak[2] = peakAt(16);
        // A later matching line replaces an earlier one, so the last one supplies the factors.
        if (line.find("Scale Factor") != std::string::npos) {
          scaleLine = line;
          haveScale = true;
        }
        // The move comes last because head is a view into line.
        h.lines.push_back(std::move(line));
      }
      ++piece;
    }
    if (cr == std::string_view::npos) break;
    pos = cr + 1;
  }
  h.peakAll = std::max({h.peak[0], h.peak[1], h.peak[2]});
  if (!haveScale) return false;
  std::string_view s = scaleLine;
  size_t y = s.find("Y:");
  if (y == std::string_view::npos) return false;
  size_t z = s.find("Z:", y + 2);
  if (z == std::string_view::npos) return false;
  // Part A ends one character before "Z:".
  std::string_view partA = s.substr(y + 2, z > y + 2 ? z - 1 - (y + 2) : 0);
  std::string_view partB = s.substr(z + 2);
  double xy = 0, zf = 0;
  if (!parseFactor(partA, xy) || !parseFactor(partB, zf)) return false;
  h.factorXY = xy;
  h.factorZ = zf;
  h.factorsValid = true;
  return true;
}

// Returns the CR count of the body, capped at maxCount, which must not be negative. Missing lines
// and fields stay 0, and cAtoi takes what it can: "12abc" reads as 12 here, although the
// validation refuses it.
int ReadComponentValues(std::string_view body, int component, std::vector<double>& values,
                        int maxCount) {
  int n = std::min(CountPieces(body, '\r'), maxCount);
  values.assign(static_cast<size_t>(n), 0.0);
  forEachDataLine(body, n, [&](int i, std::string_view line) {
    std::string_view f;
    if (dataField(line, component, f)) values[static_cast<size_t>(i)] = cAtoi(f);
  });
  return n;
}

double ExpectedPeak(double headerPeak) {
  double h = headerPeak + 0.0001;
  double a = std::fabs(h);
  double scaled = std::trunc(a * 1000);
  // fmod runs on the double, since a large peak times 1000 would not fit an int; a value that is
  // not finite counts as digit 0.
  int d = std::isfinite(scaled) ? static_cast<int>(std::fmod(scaled, 10.0)) : 0;
  double adjusted = d < 5 ? a - d / 1000.0 : a + (10 - d) / 1000.0;
  return h < 0 ? -adjusted : adjusted;
}

// Cuts toward zero instead of rounding: 12.349 gives 12.34 and -12.349 gives -12.34.
double CutToHundredths(double v) { return std::trunc(v * 100) * 0.01; }

// The deviation divides by n, not n - 1. Samples 1 and 3 with factor 2 give a raw mean of 2, a
// mean of 4, a deviation of 2, a maximum of 6 and a minimum of 2. Without samples the default
// result is returned before s is read.
ComponentStats ComputeStats(const double* s, int n, double factor) {
  ComponentStats st;
  if (n < 1) return st;
  double sum = 0;
  double mx = s[0], mn = s[0];
  for (int k = 0; k < n; ++k) {
    sum += s[k];
    mx = std::max(mx, s[k]);
    mn = std::min(mn, s[k]);
  }
  st.meanRaw = sum / n;
  st.mean = st.meanRaw * factor;
  double mu = sum * (1.0 / n);
  double sq = 0;
  for (int k = 0; k < n; ++k) sq += (s[k] - mu) * (s[k] - mu);
  st.deviation = std::sqrt((1.0 / n) * sq) * factor;
  st.maximum = CutToHundredths(mx * factor);
  st.minimum = CutToHundredths(mn * factor);
  return st;
}

bool ValidateWaveformText(std::string_view text, ValidateMode mode, const CheckSink& sink,
                          WaveformHeader& header) {
  const int crs = CountPieces(text, '\r');
  const int lfs = CountPieces(text, '\n');
  // Text made of CR LF lines has one more piece by CR than by LF, the final LF, hence the + 1.
  // This return comes before header is touched.
  if (crs != kRecordLines + 1 || lfs != kRecordLines) {
    sink.log.line(Format(sj("データ管理:(エラーチェック) 行数が不正です。 \\r:%d  \\n:%d\r\n").c_str(), crs, lfs));
    show(sink, mode, Format(sj("行数が不正です。 \\r: %d  \\n: %d").c_str(), crs, lfs));
    return false;
  }
  const std::string invalid = sj("不正な値が存在します。");
  WaveformLayout layout = LocateWaveformBlocks(text);
  if (!layout.found) {
    header = WaveformHeader{};
    sink.log.line(sj("データ管理: (エラーチェック) 見出し行がありません\r\n"));
    show(sink, mode, invalid);
    return false;
  }
  if (!ParseWaveformHeader(text.substr(0, layout.headerEnd), header)) {
    sink.log.line(sj("データ管理: (エラーチェック) スケールファクターが不正です\r\n"));
    show(sink, mode, invalid);
    return false;
  }
  std::string_view body = DataBody(text, layout);
  const int n = CountPieces(body, '\r');
  // Sized to the same n that limits forEachDataLine, so the callback's index stays inside.
  std::vector<int> values(static_cast<size_t>(n), 0);
  static const char* const names[3] = {"X:", "Y:", "Z:"};
  const std::string badField = sj("データ管理: (エラーチェック)不正な値が存在します %d: %s\r\n");
  for (int c = 0; c < 3; ++c) {
    std::fill(values.begin(), values.end(), 0);
    bool bad = false;
    forEachDataLine(body, n, [&](int i, std::string_view line) {
      std::string_view f;
      // A line with too few fields is not an error here; its value stays 0.
      if (!dataField(line, c, f)) return;
      int v = 0;
      if (strictInteger(f, v)) {
        values[static_cast<size_t>(i)] = v;
      } else {
        // The walk goes on, so each bad field of this component gets its own log line, with a
        // 0-based index, but a single message follows. Later components are then not read.
        bad = true;
        sink.log.line(Format(badField.c_str(), i, std::string(f).c_str()));
      }
    });
    if (bad) {
      show(sink, mode, invalid);
      return false;
    }
    const double expected = ExpectedPeak(header.peak[static_cast<size_t>(c)]);
    // The peak may differ from the header's by up to 2 either way: an expected 12.3501 allows
    // 10.3501 to 14.3501.
    const double upper = expected + 2, lower = expected - 2;
    double dataPeak = 0;
    if (n > 0) {
      auto [mn, mx] = std::minmax_element(values.begin(), values.end());
      const double f = header.factor(c);
      // The larger size of both extremes counts, so a negative swing can be the peak: -30 and 20
      // with factor 0.5 give 15. Cutting to hundredths matches the maximum and minimum of
      // ComputeStats.
      dataPeak = std::max(std::fabs(CutToHundredths(*mx * f)), std::fabs(CutToHundredths(*mn * f)));
    }
    if (dataPeak < lower || dataPeak > upper) {
      sink.log.line(Format((sj("データ管理: (エラーチェック) ") + names[c] +
                            sj("不正な値が存在します %.2f: %.2f - %.2f\r\n")).c_str(),
                           dataPeak, upper, lower));
      show(sink, mode, Format((names[c] + sj("不正な値が存在します。  %.2f: %.2f - %.2f")).c_str(),
                              dataPeak, upper, lower));
      return false;
    }
  }
  return true;
}

// Gives a fixed number of slots whatever the header held: missing lines are empty texts and
// surplus lines are dropped.
std::array<std::string, kHeaderSlots> HeaderSlots(const WaveformHeader& header) {
  std::array<std::string, kHeaderSlots> headerSlots;
  for (size_t i = 0; i < header.lines.size() && i < headerSlots.size(); ++i) headerSlots[i] = header.lines[i];
  return headerSlots;
}

// Builds 36 rows in a fixed order: 18 header slots, the path, slot 18, three means, three
// deviations, slot 19, six extremes, then slots 20 to 22. Empty slots still take a row, so
// positions do not shift with the header's length.
std::vector<std::string> HeaderPanelRows(const std::array<std::string, kHeaderSlots>& headerSlots,
                                         const std::string& path,
                                         const std::array<ComponentStats, 3>& st) {
  std::vector<std::string> rows;
  rows.reserve(36);
  for (int i = 0; i < 18; ++i) rows.push_back(headerSlots[static_cast<size_t>(i)]);
  rows.push_back(path);
  rows.push_back(headerSlots[18]);
  const char* xyz[3] = {"X", "Y", "Z"};
  for (int c = 0; c < 3; ++c)
    rows.push_back(Format((sj("平均値") + xyz[c] + ": %.2f").c_str(), st[static_cast<size_t>(c)].mean));
  for (int c = 0; c < 3; ++c)
    rows.push_back(Format((sj("標準偏差") + xyz[c] + ": %.2f").c_str(), st[static_cast<size_t>(c)].deviation));
  rows.push_back(headerSlots[19]);
  for (int c = 0; c < 3; ++c) {
    rows.push_back(Format((xyz[c] + sj("軸 最大値: %.2f ")).c_str(), st[static_cast<size_t>(c)].maximum));
    rows.push_back(Format(sj("%6s最小値: %.2f").c_str(), " ", st[static_cast<size_t>(c)].minimum));
  }
  for (int i = 20; i < 23; ++i) rows.push_back(headerSlots[static_cast<size_t>(i)]);
  return rows;
}

}  // namespace zadezi::records
