#pragma once
// A tiny generator of waveform records in the unit's layout: header lines, the peak lines, the
// scale factor line, a column-title line and data lines, 10,026 CR LF lines in all unless a test
// asks otherwise. The header peaks follow the data unless set.
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zadezi::test {

struct RecordShape {
  bool xyNaming = true;
  int headerLines = 20;       // lines before the title line (the last one is the 9/3-char line)
  int totalLines = 10026;     // header + title + data
  std::array<std::optional<double>, 3> peaks;  // header peaks; from the data when unset
  // 1000.0 / 100000 = 0.01 gal per count for every component.
  std::string scaleLine = "Scale Factor X,Y: 1000.0[gal]/100000[count] Z: 1000.0[gal]/100000[count]";
  std::vector<std::array<int, 3>> samples;  // data lines; a synthetic quake when empty
  std::string lineEnd = "\r\n";
};

// A decaying quake: X about +-9,000 counts, Y +-4,500, Z +-2,000 around small offsets.
inline std::vector<std::array<int, 3>> syntheticQuake(int n) {
  std::vector<std::array<int, 3>> s(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const double t = k / 100.0;
    const double env = t < 5 ? t / 5 : std::exp(-(t - 5) / 20);
    s[static_cast<size_t>(k)] = {static_cast<int>(std::lround(9000 * env * std::sin(2 * M_PI * 1.3 * t))) + 12,
                                 static_cast<int>(std::lround(4500 * env * std::sin(2 * M_PI * 0.7 * t + 1))) - 30,
                                 static_cast<int>(std::lround(2000 * env * std::cos(2 * M_PI * 2.1 * t))) + 980};
  }
  return s;
}

inline std::string padTo(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

inline std::string makeRecord(RecordShape shape) {
  const int dataLines = shape.totalLines - shape.headerLines - 1;
  if (shape.samples.empty()) shape.samples = syntheticQuake(dataLines > 0 ? dataLines : 0);
  std::array<double, 3> peaks{};
  for (int c = 0; c < 3; ++c) {
    double m = 0;
    for (const auto& s : shape.samples) m = std::max(m, std::fabs(s[static_cast<size_t>(c)] * 0.01));
    peaks[static_cast<size_t>(c)] = shape.peaks[static_cast<size_t>(c)].value_or(std::trunc(m * 100) / 100);
  }
  const char* xyLabels[3] = {"X-Peak(gal)", "Y-Peak(gal)", "Z-Peak(gal)"};
  const char* ewLabels[3] = {"EW-Peak(gal)", "NS-Peak(gal)", "UD-Peak(gal)"};
  std::vector<std::string> header = {
      "Quaxel Record",
      "Serial No.     123456",
      "Station ID     ABC",
      "Trigger Time   2024/01/31 09:05:07",
      "Record Time    2024/01/31 09:06:07",
      "JMA Intensity  3.4",
      "Comment        first light",
  };
  for (int c = 0; c < 3; ++c) {
    char value[32];
    std::snprintf(value, sizeof value, "%.2f", peaks[static_cast<size_t>(c)]);
    header.push_back(shape.xyNaming ? padTo(xyLabels[c], 15) + value : padTo(ewLabels[c], 16) + value);
  }
  header.push_back(shape.scaleLine);
  for (int i = static_cast<int>(header.size()); i < shape.headerLines - 1; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Item %02d        value %02d", i, i);
    header.push_back(line);
  }
  header.resize(static_cast<size_t>(std::max(shape.headerLines - 1, 0)));
  header.push_back(shape.xyNaming ? "SAMPLE100" : "100");
  std::string text;
  text.reserve(static_cast<size_t>(shape.totalLines) * 24);
  for (const auto& h : header) text += h + shape.lineEnd;
  text += (shape.xyNaming ? "X,Y,Z" : "E-W,N-S,U-D") + shape.lineEnd;
  char line[48];
  for (const auto& s : shape.samples) {
    std::snprintf(line, sizeof line, "%d,%d,%d", s[0], s[1], s[2]);
    text += line + shape.lineEnd;
  }
  return text;
}

// The n-th data line (0-based) of a record made by makeRecord, as a position and length.
inline std::pair<size_t, size_t> dataLineAt(const std::string& text, int index) {
  size_t p = text.find("X,Y,Z\r\n");
  p = p == std::string::npos ? text.find("E-W,N-S,U-D\r\n") + 13 : p + 7;
  for (int i = 0; i < index; ++i) p = text.find('\n', p) + 1;
  size_t end = text.find('\r', p);
  return {p, end - p};
}

}  // namespace zadezi::test
