/*
 * Turns the text of a strong-motion record into samples in gal and derives the Japanese
 * instrumental intensity, the SI value, the peaks and the spectra from them. RecordFromText comes
 * first: it fixes the factors, sampling rate and common length, removes the mean, and refuses
 * records shorter than the intensity window, which the computations rely on. Intensity and Fourier
 * spectra share cached FFT plans with their buffers under one mutex. The SI value and the response
 * spectra step an Oscillator through the samples instead. The computations only read the record,
 * so their order does not matter.
 */
#include "StrongMotion.h"

#include "app/Cp932.h"
#include "records/WaveformViewer.h"

#include <fftw3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace zadezi::analysis {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Collects the check's log lines as UTF-8 warnings.
class WarningLog final : public OperationLog {
 public:
  // Keeps a reference, so the vector must outlive the log.
  explicit WarningLog(std::vector<std::string>& out) : out_(out) {}
  void line(std::string_view text) override {
    std::string s = utf8(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out_.push_back(std::move(s));
  }
  // Raw output is dropped; only whole lines become warnings.
  void raw(std::string_view) override {}

 private:
  std::vector<std::string>& out_;
};

// Changes bytes one for one, so a position found in the lowered copy is valid in the original
// line; valueAfter relies on this.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text after a label: separators (blanks, comma, colon, equals sign) skipped.
std::optional<std::string> valueAfter(const std::vector<std::string>& lines, std::initializer_list<const char*> labels) {
  // Lines are the outer loop: the first line holding one of the labels wins, and label order
  // matters only within a line. The labels must be given in lower case.
  for (const auto& line : lines) {
    const std::string l = lower(line);
    // Longer labels have to come first. With "station" ahead of "station id", the line "Station
    // ID: ABC" would yield "ID: ABC".
    for (const char* label : labels) {
      size_t at = l.find(label);
      if (at == std::string::npos) continue;
      size_t p = at + std::string_view(label).size();
      while (p < line.size() && std::strchr(" \t,:=", line[p])) ++p;
      std::string v = line.substr(p);
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
      return v;
    }
  }
  return std::nullopt;
}

// "YYYY/MM/DD hh:mm:ss[.ffffff]" (or with '-' in the date) somewhere in the text.
std::optional<CivilTime> parseTime(const std::string& text) {
  // 19 is the length of "YYYY/MM/DD hh:mm:ss"; a shorter remainder is not tried.
  for (size_t i = 0; i + 19 <= text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    CivilTime t;
    char s1 = 0, s2 = 0;
    int used = 0;
    if (std::sscanf(text.c_str() + i, "%4d%c%2d%c%2d %2d:%2d:%2d%n", &t.year, &s1, &t.month, &s2, &t.day, &t.hour,
                    &t.minute, &t.second, &used) != 8)
      continue;
    if (s1 != s2 || (s1 != '/' && s1 != '-')) continue;
    // A time of the right form but out of range ends the search instead of trying later digits.
    // Second 60 is let through for a leap second.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60)
      return std::nullopt;
    size_t p = i + static_cast<size_t>(used);
    if (p < text.size() && text[p] == '.') {
      // Each digit is worth a tenth of the one before: ".25" gives 2 * 100000 + 5 * 10000 =
      // 250000. From the seventh digit on scale is 0, so further digits are cut off.
      int scale = 100000;
      for (++p; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p) {
        t.microsecond += (text[p] - '0') * scale;
        scale /= 10;
      }
    }
    return t;
  }
  return std::nullopt;
}

// A UTC offset as the record may give it: "+09:00", "+0900", "UTC", "JST".
std::optional<int> parseOffset(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '+' && text[i] != '-') continue;
    int h = 0, m = 0;
    // "0900" stops the first pattern at the missing colon and is read by the second. "+09:00"
    // gives 540 and "-0330" gives -210, in minutes.
    if (std::sscanf(text.c_str() + i + 1, "%2d:%2d", &h, &m) == 2 ||
        std::sscanf(text.c_str() + i + 1, "%2d%2d", &h, &m) == 2) {
      if (h > 14 || m > 59) return std::nullopt;
      return (text[i] == '-' ? -1 : 1) * (h * 60 + m);
    }
  }
  // Zone names count only when no signed number was read, so "UTC+09:00" is 540 and not 0.
  const std::string l = lower(text);
  if (l.find("jst") != std::string::npos) return 9 * 60;
  if (l.find("utc") != std::string::npos || l.find("gmt") != std::string::npos) return 0;
  return std::nullopt;
}

// One reusable FFTW plan pair per size; the planner is not thread-safe, so it is guarded.
struct FftPlan {
  int n = 0;
  double* real = nullptr;
  fftw_complex* spectrum = nullptr;
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;
  // The plans refer to the two arrays, so they are destroyed before the arrays are freed.
  ~FftPlan() {
    if (forward) fftw_destroy_plan(forward);
    if (inverse) fftw_destroy_plan(inverse);
    fftw_free(real);
    fftw_free(spectrum);
  }
};

// Held not only while planning but for as long as a caller uses the arrays of a plan, since
// callers with the same size share them.
std::mutex planMutex;

// The caller must hold planMutex. An entry stays until the program ends, so the reference remains
// valid, but its arrays hold whatever the last user left. A real transform of n values has n / 2 +
// 1 distinct bins, hence the size of spectrum.
FftPlan& planFor(int n) {
  static std::map<int, std::unique_ptr<FftPlan>> plans;
  auto& p = plans[n];
  if (!p) {
    p = std::make_unique<FftPlan>();
    p->n = n;
    p->real = fftw_alloc_real(static_cast<size_t>(n));
    p->spectrum = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
    p->forward = fftw_plan_dft_r2c_1d(n, p->real, p->spectrum, FFTW_ESTIMATE);
    p->inverse = fftw_plan_dft_c2r_1d(n, p->spectrum, p->real, FFTW_ESTIMATE);
  }
  return *p;
}

// Exact step of a damped oscillator for ground acceleration varying linearly over each step
// (the Nigam–Jennings recursion, written as homogeneous transition plus particular solution):
//   x'' + 2hω x' + ω² x = −a(t)
class Oscillator {
 public:
  // Needs 0 <= h < 1, since the damped frequency wd is a divisor. The coefficients hold for this
  // one dt, so the samples passed to step must be evenly spaced. The oscillator starts at rest.
  Oscillator(double dt, double period, double h) : w_(2 * kPi / period), h_(h) {
    const double wd = w_ * std::sqrt(1 - h * h);
    const double e = std::exp(-h * w_ * dt), s = std::sin(wd * dt), c = std::cos(wd * dt);
    // These four carry displacement and velocity of the free, damped vibration across one step.
    a11_ = e * (c + h * w_ / wd * s);
    a12_ = e * s / wd;
    a21_ = -e * w_ * w_ / wd * s;
    a22_ = e * (c - h * w_ / wd * s);
    w2_ = w_ * w_;
    invW2_ = 1 / w2_;
    invDt_ = 1 / dt;
    k_ = 2 * h / (w2_ * w_);
  }
  // Advances from sample a0 to sample a1.
  void step(double a0, double a1) {
    const double q = (a1 - a0) * invDt_;
    // Particular solution for the forcing −(a0 + q·τ) at the start and the end of the step.
    const double xp0 = -a0 * invW2_ + k_ * q;
    const double xp1 = -a1 * invW2_ + k_ * q;
    const double vp = -q * invW2_;
    // Taking off the particular solution leaves the free vibration, which the matrix advances
    // exactly; the particular solution at the end of the step is then added back. Both differences
    // are taken before x_ changes, because the velocity line needs the old displacement.
    const double xh = x_ - xp0, vh = v_ - vp;
    x_ = a11_ * xh + a12_ * vh + xp1;
    v_ = a21_ * xh + a22_ * vh + vp;
  }
  double x() const { return x_; }
  double v() const { return v_; }
  // Absolute acceleration: x'' + a = −2hω x' − ω² x.
  double absoluteAcceleration() const { return -2 * h_ * w_ * v_ - w2_ * x_; }

 private:
  double w_, h_;
  double a11_, a12_, a21_, a22_, w2_, invW2_, invDt_, k_;
  double x_ = 0, v_ = 0;
};

struct Point {
  double x, y;
};
// Positive when b lies to the left of the line from o to a: (0,0), (1,0), (0,1) gives 1.
double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Vertices of the convex hull of the trajectory and its mirror image: the largest |p·u| over the
// trajectory in any direction u is reached at one of them. Points inside the 16-gon of the
// extremes in 16 directions cannot be on the hull and are dropped first; a point nearer the
// origin than every edge of that polygon is inside without further test. The set is symmetric,
// so only the trajectory itself is tested and a survivor brings its mirror image along.
std::vector<Point> symmetricHull(const std::vector<double>& vx, const std::vector<double>& vy) {
  constexpr size_t kHalf = 8;
  const size_t n = vx.size();
  std::array<Point, kHalf> dirs;
  for (size_t k = 0; k < kHalf; ++k) dirs[k] = {std::cos(k * kPi / kHalf), std::sin(k * kPi / kHalf)};
  std::array<Point, 2 * kHalf> extreme{};
  std::array<double, kHalf> best{};
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < kHalf; ++k) {
      const double proj = vx[i] * dirs[k].x + vy[i] * dirs[k].y;
      if (std::fabs(proj) > best[k]) {
        best[k] = std::fabs(proj);
        // The stored point is turned to the positive side of its direction. Together with the
        // mirrored copies filled in below, the extremes then run counter-clockwise, as the inside
        // test requires.
        extreme[k] = proj >= 0 ? Point{vx[i], vy[i]} : Point{-vx[i], -vy[i]};
      }
    }
  for (size_t k = 0; k < kHalf; ++k) extreme[k + kHalf] = {-extreme[k].x, -extreme[k].y};
  double inner = 1e300;
  for (size_t k = 0; k < extreme.size(); ++k) {
    const Point& a = extreme[k];
    const Point& b = extreme[(k + 1) % extreme.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    // Distance of the origin from the line through an edge. When two directions share one extreme
    // the edge has no length, and the distance of the vertex stands in without lowering the
    // minimum wrongly.
    inner = std::min(inner, len > 0 ? std::fabs(a.x * b.y - a.y * b.x) / len : std::hypot(a.x, a.y));
  }
  // The small margin keeps rounding from dropping a point that lies on the polygon.
  const double inner2 = inner * inner * (1 - 1e-12);
  std::vector<Point> pts;
  for (size_t i = 0; i < n; ++i) {
    const Point p{vx[i], vy[i]};
    if (p.x * p.x + p.y * p.y < inner2) continue;
    bool inside = true;
    // An edge without length gives a cross product of 0, which keeps the point; an extra candidate
    // costs only time.
    for (size_t k = 0; k < extreme.size() && inside; ++k)
      if (cross(extreme[k], extreme[(k + 1) % extreme.size()], p) <= 0) inside = false;
    if (inside) continue;
    pts.push_back(p);
    pts.push_back({-p.x, -p.y});
  }
  // The extremes also keep pts non-empty for an empty trajectory, so pts.size() - 1 below cannot
  // wrap round.
  pts.insert(pts.end(), extreme.begin(), extreme.end());
  std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  std::vector<Point> hull(2 * pts.size() + 1);
  size_t k = 0;
  // Lower chain from left to right: a corner that does not turn left is removed, which also drops
  // duplicates and collinear points.
  for (size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // Upper chain back from right to left. The limit t stops it from removing points of the finished
  // lower chain.
  for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
    hull[k++] = pts[i - 1];
  }
  // The upper chain ends on the starting point, so the last entry is a duplicate.
  hull.resize(k > 1 ? k - 1 : k);
  return hull;
}

// Subtracts the least-squares straight line. For 1, 2, 3 with dt = 1 the slope is 1 and the offset
// 1, which leaves zeros. Fewer than two samples stay as they are.
void removeLine(std::vector<double>& v, double dt) {
  const size_t n = v.size();
  if (n < 2) return;
  double st = 0, sv = 0, stt = 0, stv = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt;
    st += t;
    sv += v[i];
    stt += t * t;
    stv += t * v[i];
  }
  const double nn = static_cast<double>(n);
  const double den = nn * stt - st * st;
  const double slope = den != 0 ? (nn * stv - st * sv) / den : 0;
  const double offset = (sv - slope * st) / nn;
  for (size_t i = 0; i < n; ++i) v[i] -= offset + slope * static_cast<double>(i) * dt;
}

// Trapezoidal rule starting from 0: the samples 2, 4 at dt = 0.01 give 0, 0.03. The unknown
// starting value is left to removeLine.
std::vector<double> integrate(const std::vector<double>& a, double dt) {
  std::vector<double> v(a.size(), 0.0);
  for (size_t i = 1; i < a.size(); ++i) v[i] = v[i - 1] + 0.5 * (a[i - 1] + a[i]) * dt;
  return v;
}

double maxAbs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

}  // namespace

// Infinite and not-a-number values become "-".
std::string FormatNumber(double v, int decimals) {
  if (!std::isfinite(v)) return "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::optional<Record> LoadRecord(const std::filesystem::path& path, std::string& error) {
  std::string text;
  records::LoadFailure failure;
  if (!records::LoadWaveformText(path, text, failure)) {
    error = utf8(failure.message);
    return std::nullopt;
  }
  return RecordFromText(text, path.string(), error);
}

// Only a missing heading line, unusable factors, no data, a bad sampling rate or too few samples
// make this fail. Other findings go to the warnings and the analysis continues.
std::optional<Record> RecordFromText(std::string_view text, const std::string& path, std::string& error) {
  using namespace records;
  Record r;
  r.path = path;
  {
    std::vector<std::string> findings;
    WarningLog log(findings);
    // This header serves the check alone; r.header is parsed separately below, so a failed check
    // does not affect it.
    WaveformHeader checked;
    r.checkPassed = ValidateWaveformText(text, ValidateMode::Download, CheckSink{log, nullptr, nullptr}, checked);
    if (!r.checkPassed) {
      r.warnings.push_back("記録が検査に合格しません (解析は続けます)");
      for (auto& f : findings) r.warnings.push_back(std::move(f));
    }
  }
  const WaveformLayout layout = LocateWaveformBlocks(text);
  if (!layout.found) {
    error = "見出し行 (X,Y,Z または E-W,N-S,U-D) がありません";
    return std::nullopt;
  }
  r.xyNaming = layout.xyNaming;
  ParseWaveformHeader(text.substr(0, layout.headerEnd), r.header);
  // A factor of zero would turn the whole component into zeros, so it is refused like a missing
  // one.
  if (!r.header.factorsValid || r.header.factorXY == 0 || r.header.factorZ == 0 ||
      !std::isfinite(r.header.factorXY) || !std::isfinite(r.header.factorZ)) {
    error = "スケールファクターが使えません (無い、0 または無限大)";
    return std::nullopt;
  }

  const std::string_view body = DataBody(text, layout);
  const int lines = CountPieces(body, '\r');
  std::vector<double> values;
  for (int c = 0; c < 3; ++c) {
    const int n = ReadComponentValues(body, c, values);
    auto& counts = r.counts[static_cast<size_t>(c)];
    counts.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) counts[static_cast<size_t>(i)] = static_cast<int>(values[static_cast<size_t>(i)]);
  }
  r.truncated = lines > kMaxSamples;
  if (r.truncated)
    r.warnings.push_back("データ行 " + std::to_string(lines) + " 行のうち先頭の " + std::to_string(kMaxSamples) +
                         " 行だけを解析します");
  if (r.counts[0].empty()) {
    error = "データがありません";
    return std::nullopt;
  }

  std::vector<std::string> headerLines;
  for (const auto& l : r.header.lines) headerLines.push_back(utf8(l));
  if (auto rate = valueAfter(headerLines, {"sampling rate", "sample rate", "sampling frequency", "sampling(hz)"})) {
    const char* s = rate->c_str();
    while (*s && !std::isdigit(static_cast<unsigned char>(*s)) && *s != '-' && *s != '.') ++s;
    char* end = nullptr;
    const double fs = std::strtod(s, &end);
    // The upper limit also bounds the work: 20 s of padding at 10000 Hz is 200000 samples. A
    // header without a rate leaves the default in place.
    if (end == s || !std::isfinite(fs) || fs <= 0 || fs > 10000) {
      error = "サンプリング周波数が不正です: " + *rate;
      return std::nullopt;
    }
    r.sampleRate = fs;
  }
  if (auto station = valueAfter(headerLines, {"station id", "station code", "station"})) {
    r.station = station->substr(0, station->find(','));
  }
  if (auto serial = valueAfter(headerLines, {"serial no.", "serial number", "serial"})) {
    r.serial = serial->substr(0, serial->find(','));
  }
  // Skips ahead to the first digit, minus sign or point and ignores what follows the number, so
  // "about 4.5 x" gives 4.5. Text without a number gives no value.
  auto number = [](const std::optional<std::string>& v) -> std::optional<double> {
    if (!v) return std::nullopt;
    const char* s = v->c_str();
    while (*s && !std::isdigit(static_cast<unsigned char>(*s)) && *s != '-' && *s != '.') ++s;
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    if (end == s || !std::isfinite(x)) return std::nullopt;
    return x;
  };
  // The unit's own results are kept beside the computed ones and do not enter the calculations
  // here.
  r.unitIntensity = number(valueAfter(headerLines, {"seismic intensity", "measured intensity"}));
  r.unitSi = number(valueAfter(headerLines, {"si value", "si(kine)"}));
  if (auto start = valueAfter(headerLines, {"record start time", "record time", "start time"})) r.startLocal = parseTime(*start);
  if (!r.startLocal) r.warnings.push_back("記録開始時刻がヘッダーにありません");
  if (auto zone = valueAfter(headerLines, {"time zone", "timezone", "utc offset"})) {
    if (auto off = parseOffset(*zone)) {
      r.utcOffsetMinutes = *off;
      r.utcOffsetFromRecord = true;
    }
  }

  const int n = static_cast<int>(r.counts[0].size());
  // At 100 Hz 0.3 s are 30 samples, at 125 Hz 37.5 becomes 38. The 1e-9 stops a product that
  // rounding left just above a whole number from costing one more sample.
  const int needed = static_cast<int>(std::ceil(kIntensityWindowSeconds * r.sampleRate - 1e-9));
  if (n < needed) {
    error = "記録が短すぎます (" + std::to_string(n) + " サンプル; 0.3 秒分の " + std::to_string(needed) +
            " サンプル以上が必要です)";
    return std::nullopt;
  }
  for (int c = 0; c < 3; ++c) {
    const double f = r.header.factor(c);
    auto& g = r.gal[static_cast<size_t>(c)];
    g.resize(static_cast<size_t>(n));
    double sum = 0;
    // Converts and sums in one pass; the mean is taken off afterwards. The counts stay untouched,
    // since the exports write them with their mean.
    for (int i = 0; i < n; ++i) sum += (g[static_cast<size_t>(i)] = r.counts[static_cast<size_t>(c)][static_cast<size_t>(i)] * f);
    const double mean = sum / n;
    r.meanGal[static_cast<size_t>(c)] = mean;
    for (double& v : g) v -= mean;
  }
  return r;
}

// Product of the period weighting, the high-cut and the low-cut filter; at 1 Hz it is about 0.996.
// The negated test also catches NaN, and 0 Hz has to return early because of 1 / f.
double IntensityFilter(double f) {
  if (!(f > 0)) return 0;
  const double y = f / 10;
  const double y2 = y * y;
  const double fp = std::sqrt(1 / f);
  const double fh = 1 / std::sqrt(1 + y2 * (0.694 + y2 * (0.241 + y2 * (0.0557 + y2 * (0.009664 + y2 * (0.00134 + y2 * 0.000155))))));
  const double fl = std::sqrt(1 - std::exp(-std::pow(f / 0.5, 3)));
  return fp * fh * fl;
}

// The next power of two with at least 20 s of zeros after the record. Filtering by FFT is
// circular, so the tail of the response runs into the zeros and not into the start of the record.
// 6000 samples at 100 Hz need 8000 and get 8192.
int IntensityFftSize(int n, double fs) {
  const long long want = n + static_cast<long long>(std::ceil(20.0 * fs));
  long long size = 1;
  while (size < want) size <<= 1;
  return static_cast<int>(size);
}

int IntensityTenths(double raw) {
  // Hundredths rounded half away from zero, then tenths cut downwards.
  const long long hundredths = std::llround(raw * 100);
  long long tenths = hundredths / 10;
  // Integer division cuts towards zero, so negative values need one step more: -0.12 gives -12
  // hundredths and then -2 tenths. On the positive side 4.496 gives 450 and 45, 4.494 gives 449
  // and 44.
  if (hundredths % 10 != 0 && hundredths < 0) --tenths;
  return static_cast<int>(tenths);
}

// Each limit belongs to the class above it: 44 is "4", 45 is "5弱". Working in whole tenths avoids
// rounding trouble at the limits. Negative values fall into "0".
std::string IntensityClass(int tenths) {
  if (tenths < 5) return "0";
  if (tenths < 15) return "1";
  if (tenths < 25) return "2";
  if (tenths < 35) return "3";
  if (tenths < 45) return "4";
  if (tenths < 50) return "5弱";
  if (tenths < 55) return "5強";
  if (tenths < 60) return "6弱";
  if (tenths < 65) return "6強";
  return "7";
}

Intensity ComputeIntensity(const Record& r) {
  Intensity out;
  const int n = r.size();
  const int size = IntensityFftSize(n, r.sampleRate);
  std::vector<double> sumSquares(static_cast<size_t>(n), 0.0);
  {
    std::lock_guard lock(planMutex);
    FftPlan& plan = planFor(size);
    std::vector<double> filter(static_cast<size_t>(size / 2 + 1));
    // FFTW does not normalise, so forward and inverse together multiply by size; dividing the
    // filter by size undoes that.
    for (int k = 0; k <= size / 2; ++k) filter[static_cast<size_t>(k)] = IntensityFilter(k * r.sampleRate / size) / size;
    for (int c = 0; c < 3; ++c) {
      const auto& g = r.gal[static_cast<size_t>(c)];
      std::copy(g.begin(), g.end(), plan.real);
      // The padding is cleared again for each component because the inverse transform has
      // overwritten it.
      std::fill(plan.real + n, plan.real + size, 0.0);
      fftw_execute(plan.forward);
      for (int k = 0; k <= size / 2; ++k) {
        plan.spectrum[k][0] *= filter[static_cast<size_t>(k)];
        plan.spectrum[k][1] *= filter[static_cast<size_t>(k)];
      }
      fftw_execute(plan.inverse);
      for (int i = 0; i < n; ++i) sumSquares[static_cast<size_t>(i)] += plan.real[i] * plan.real[i];
    }
  }
  out.vectorSum.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.vectorSum[static_cast<size_t>(i)] = std::sqrt(sumSquares[static_cast<size_t>(i)]);
  // a0 is the m-th largest value, the level reached for 0.3 s in total, not necessarily in one
  // stretch. m must not exceed n, which RecordFromText ensures with the same expression.
  const int m = static_cast<int>(std::ceil(kIntensityWindowSeconds * r.sampleRate - 1e-9));
  // A copy, because nth_element reorders and vectorSum must stay in time order.
  std::vector<double> sorted = out.vectorSum;
  std::nth_element(sorted.begin(), sorted.begin() + (m - 1), sorted.end(), std::greater<double>());
  out.a0 = sorted[static_cast<size_t>(m - 1)];
  // A level below a millionth of a gal is numerical noise of the transform, not motion.
  out.measurable = out.a0 > 1e-6;
  if (out.measurable) {
    // a0 = 100 gal gives 2 * 2 + 0.94 = 4.94, so 49 tenths and class "5弱".
    out.raw = 2 * std::log10(out.a0) + 0.94;
    out.tenths = IntensityTenths(out.raw);
  } else {
    out.a0 = 0;
    out.tenths = 0;
  }
  out.className = IntensityClass(out.tenths);
  return out;
}

void sdofVelocity(const std::vector<double>& a, double dt, double period, double damping, std::vector<double>& v) {
  Oscillator o(dt, period, damping);
  v.resize(a.size());
  if (a.empty()) return;
  v[0] = 0;
  for (size_t i = 1; i < a.size(); ++i) {
    o.step(a[i - 1], a[i]);
    v[i] = o.v();
  }
}

// Same stepping as sdofVelocity, but only the largest absolute values are kept, taken at the
// sample times and not between them.
OscillatorPeaks sdofPeaks(const std::vector<double>& a, double dt, double period, double damping) {
  Oscillator o(dt, period, damping);
  OscillatorPeaks p;
  if (a.empty()) return p;
  p.acceleration = std::fabs(a[0]);  // at rest: the mass moves with the ground
  for (size_t i = 1; i < a.size(); ++i) {
    o.step(a[i - 1], a[i]);
    p.displacement = std::max(p.displacement, std::fabs(o.x()));
    p.velocity = std::max(p.velocity, std::fabs(o.v()));
    p.acceleration = std::max(p.acceleration, std::fabs(o.absoluteAcceleration()));
  }
  return p;
}

SiValue ComputeSi(const Record& r) {
  constexpr int kPeriods = 241;  // 0.10 s .. 2.50 s every 0.01 s
  // Half a circle in steps of one degree is enough, as the opposite direction has the same
  // absolute velocity. 0 is the first component, 90 the second.
  constexpr int kDirections = 180;
  const double dt = 1 / r.sampleRate;
  std::vector<double> vx, vy;
  // The whole table is kept because the governing direction is known only after all periods have
  // been integrated.
  std::vector<std::array<double, kDirections>> sv(kPeriods);
  std::array<double, kDirections> cs, sn;
  for (int d = 0; d < kDirections; ++d) {
    cs[static_cast<size_t>(d)] = std::cos(d * kPi / 180);
    sn[static_cast<size_t>(d)] = std::sin(d * kPi / 180);
  }
  SiValue out;
  out.periods.resize(kPeriods);
  for (int p = 0; p < kPeriods; ++p) {
    const double period = 0.1 + 0.01 * p;
    out.periods[static_cast<size_t>(p)] = period;
    // The oscillator is linear: the response in direction θ is cosθ·vx + sinθ·vy. The two
    // independent recursions share one loop so that neither waits on its own latency.
    Oscillator ox(dt, period, 0.2), oy(dt, period, 0.2);
    const auto& ax = r.gal[0];
    const auto& ay = r.gal[1];
    vx.assign(ax.size(), 0.0);
    vy.assign(ay.size(), 0.0);
    for (size_t i = 1; i < ax.size(); ++i) {
      ox.step(ax[i - 1], ax[i]);
      oy.step(ay[i - 1], ay[i]);
      vx[i] = ox.v();
      vy[i] = oy.v();
    }
    const std::vector<Point> hull = symmetricHull(vx, vy);
    for (int d = 0; d < kDirections; ++d) {
      double best = 0;
      // The hull contains the mirror image, so the largest signed projection is already the
      // largest absolute one.
      for (const Point& q : hull) best = std::max(best, q.x * cs[static_cast<size_t>(d)] + q.y * sn[static_cast<size_t>(d)]);
      sv[static_cast<size_t>(p)][static_cast<size_t>(d)] = best;
    }
  }
  // Starting below zero lets a record without motion still get direction 0 and value 0.
  out.value = -1;
  for (int d = 0; d < kDirections; ++d) {
    double integral = 0;
    for (int p = 1; p < kPeriods; ++p)
      integral += 0.5 * (sv[static_cast<size_t>(p - 1)][static_cast<size_t>(d)] + sv[static_cast<size_t>(p)][static_cast<size_t>(d)]) * 0.01;
    // 240 intervals of 0.01 s span 2.4 s, so this is the mean over the period range: a constant 10
    // gives 10. On equal values the smaller angle stays.
    const double si = integral / 2.4;
    if (si > out.value) {
      out.value = si;
      out.direction = d;
    }
  }
  out.sv.resize(kPeriods);
  for (int p = 0; p < kPeriods; ++p) out.sv[static_cast<size_t>(p)] = sv[static_cast<size_t>(p)][static_cast<size_t>(out.direction)];
  return out;
}

Peaks ComputePeaks(const Record& r) {
  Peaks out;
  const int n = r.size();
  const double dt = 1 / r.sampleRate;
  for (int c = 0; c < 3; ++c) {
    const auto& g = r.gal[static_cast<size_t>(c)];
    for (int i = 0; i < n; ++i)
      if (std::fabs(g[static_cast<size_t>(i)]) > out.pga[static_cast<size_t>(c)]) {
        out.pga[static_cast<size_t>(c)] = std::fabs(g[static_cast<size_t>(i)]);
        out.pgaTime[static_cast<size_t>(c)] = i * dt;
      }
  }
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Horizontal and vector peaks combine the components at the same instant, so they can be
    // smaller than a combination of the separate maxima.
    const double h2 = r.gal[0][k] * r.gal[0][k] + r.gal[1][k] * r.gal[1][k];
    const double v2 = h2 + r.gal[2][k] * r.gal[2][k];
    if (std::sqrt(h2) > out.pgaHorizontal) {
      out.pgaHorizontal = std::sqrt(h2);
      out.pgaHorizontalTime = i * dt;
    }
    if (std::sqrt(v2) > out.pgaVector) {
      out.pgaVector = std::sqrt(v2);
      out.pgaVectorTime = i * dt;
    }
  }
  std::array<std::vector<double>, 3> vel;
  for (int c = 0; c < 3; ++c) {
    auto& v = vel[static_cast<size_t>(c)];
    v = integrate(r.gal[static_cast<size_t>(c)], dt);
    // The line has to go before the second integration, where a small velocity offset would grow
    // into a large displacement drift.
    removeLine(v, dt);
    std::vector<double> d = integrate(v, dt);
    removeLine(d, dt);
    out.pgv[static_cast<size_t>(c)] = maxAbs(v);
    out.pgd[static_cast<size_t>(c)] = maxAbs(d);
  }
  for (int i = 0; i < n; ++i)
    out.pgvHorizontal = std::max(out.pgvHorizontal, std::hypot(vel[0][static_cast<size_t>(i)], vel[1][static_cast<size_t>(i)]));
  return out;
}

Spectra ComputeSpectra(const Record& r) {
  Spectra out;
  const int n = r.size();
  const int size = IntensityFftSize(n, r.sampleRate);
  const double dt = 1 / r.sampleRate;
  // Starts at bin 1, since 0 Hz has no place on a log axis; index i of the output arrays is
  // therefore bin i + 1.
  for (int k = 1; k <= size / 2; ++k) out.frequency.push_back(k * r.sampleRate / size);
  {
    std::lock_guard lock(planMutex);
    FftPlan& plan = planFor(size);
    for (int c = 0; c < 3; ++c) {
      const auto& g = r.gal[static_cast<size_t>(c)];
      std::copy(g.begin(), g.end(), plan.real);
      std::fill(plan.real + n, plan.real + size, 0.0);
      fftw_execute(plan.forward);
      auto& f = out.fourier[static_cast<size_t>(c)];
      // The factor dt scales the discrete sum to the continuous transform, so the amplitudes are
      // in gal times seconds.
      for (int k = 1; k <= size / 2; ++k) f.push_back(std::hypot(plan.spectrum[k][0], plan.spectrum[k][1]) * dt);
    }
  }
  // Parzen spectral window W(f) = 0.75·u·(sin(πuf/2)/(πuf/2))^4, cut at its first zero 2/u.
  const double df = r.sampleRate / size;
  // u for a bandwidth of 0.1 Hz, about 18.54, so the window ends near 0.108 Hz. With 8192 points
  // at 100 Hz that is 8 bins to each side.
  const double u = 280.0 / (151.0 * 0.1);
  const int half = static_cast<int>(std::floor(2 / u / df));
  std::vector<double> w(static_cast<size_t>(half + 1));
  for (int j = 0; j <= half; ++j) {
    const double x = kPi * u * j * df / 2;
    // The centre is set to its limit 1, as sin(x) / x would be 0 / 0. The constant 0.75 * u is
    // left out because the division by weight cancels it.
    w[static_cast<size_t>(j)] = j == 0 ? 1.0 : std::pow(std::sin(x) / x, 4);
  }
  for (int c = 0; c < 3; ++c) {
    const auto& f = out.fourier[static_cast<size_t>(c)];
    auto& sm = out.fourierSmoothed[static_cast<size_t>(c)];
    const int m = static_cast<int>(f.size());
    sm.assign(f.size(), 0.0);
    for (int k = 0; k < m; ++k) {
      double sum = 0, weight = 0;
      for (int j = -half; j <= half; ++j) {
        const int i = k + j;
        // Bins beyond the ends are skipped in both sums, so the average stays correct at the edges
        // of the spectrum.
        if (i < 0 || i >= m) continue;
        sum += w[static_cast<size_t>(std::abs(j))] * f[static_cast<size_t>(i)];
        weight += w[static_cast<size_t>(std::abs(j))];
      }
      sm[static_cast<size_t>(k)] = sum / weight;
    }
  }
  constexpr int kPeriods = 100;
  // 100 periods evenly spaced on a log scale, from 0.02 s at p = 0 to 10 s at p = 99.
  for (int p = 0; p < kPeriods; ++p) out.periods.push_back(0.02 * std::pow(10.0 / 0.02, p / double(kPeriods - 1)));
  for (int c = 0; c < 3; ++c)
    for (double period : out.periods)
      out.sa[static_cast<size_t>(c)].push_back(sdofPeaks(r.gal[static_cast<size_t>(c)], dt, period, 0.05).acceleration);
  return out;
}

// Spectra are not included; a caller that needs them calls ComputeSpectra separately.
Analysis Analyse(const Record& r) { return Analysis{ComputeIntensity(r), ComputeSi(r), ComputePeaks(r)}; }

}  // namespace zadezi::analysis
