/*
 * Turns a seed and a few parameters into a synthetic accelerogram, measures it, prints it as
 * record text and keeps the list of stored records. A StoredRecord holds parameters and measured
 * values but no samples: recordPart fills it and measures it once, and text() generates the same
 * samples again when the record is asked for. That works because generateSamples depends on
 * nothing but its argument. Record numbers are positions in the store counted from 1, so they
 * shift when an older record leaves.
 */
#include "Waveform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quaxel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGalPerCount = kFullScaleGal / kFullScaleCounts;

// A small generator of our own: std distributions differ between libraries, and the records
// must come out byte for byte the same for a given seed.
struct Rng {
  std::uint64_t state;
  explicit Rng(std::uint64_t s) : state(s) {}
  // The SplitMix64 step: the state advances by a constant, and the shifts and multiplications mix
  // a copy of it. Unsigned arithmetic wraps modulo 2^64, which the generator relies on.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits divided by 2^53 fit a double exactly, so the result lies in [0, 1) and never
  // reaches 1.
  double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  double range(double a, double b) { return a + (b - a) * uniform(); }
  // Roughly normal, unit variance (sum of four uniforms): cheap, and good enough for noise.
  double gauss() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772; }
};

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Days since 1970-01-01. The year is counted from March, so that a leap day falls at its end. For
// 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 -
// 719468 gives 0.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor; yoe then
  // stays within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which
// is January 1; the last line adds the year back for January and February.
void civilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

struct Fields {
  int y, mo, d, h, mi, s;
};
// Days are rounded down for times before 1970 too, which keeps rest within 0 to 86399: t = -1
// gives day -1 and 23:59:59.
Fields split(CivilSeconds t) {
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long rest = t - days * 86400;
  Fields f{};
  civilFromDays(days, f.y, f.mo, f.d);
  f.h = static_cast<int>(rest / 3600);
  f.mi = static_cast<int>(rest / 60 % 60);
  f.s = static_cast<int>(rest % 60);
  return f;
}

// Truncation toward zero to 0.01 gal, the way the program's check scales the extremes.
double scaledExtreme(int counts) { return std::trunc(counts * kGalPerCount * 100.0) * 0.01; }

// c must be 0 to 2. The hyphen belongs to the key, and these spellings differ from the column
// titles E-W, N-S, U-D of the data block.
const char* componentKey(Naming n, int c) {
  static const char* xyz[] = {"X-", "Y-", "Z-"};
  static const char* ew[] = {"EW-", "NS-", "UD-"};
  return n == Naming::Xyz ? xyz[c] : ew[c];
}

}  // namespace

CivilSeconds civilFromFields(int y, int mo, int d, int h, int mi, int s) {
  return daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600LL + mi * 60LL + s;
}

std::string formatUnitTime(CivilSeconds t) {
  Fields f = split(t);
  char b[32];
  std::snprintf(b, sizeof b, "%04d/%02d/%02d %02d:%02d:%02d", f.y, f.mo, f.d, f.h, f.mi, f.s);
  return b;
}

std::string formatClockDigits(CivilSeconds t) {
  Fields f = split(t);
  char b[32];
  std::snprintf(b, sizeof b, "%02d%02d%02d%02d%02d%02d", f.y % 100, f.mo, f.d, f.h, f.mi, f.s);
  return b;
}

// A value on a limit belongs to the class above it: 4.9 is 5 lower, 5.0 is 5 upper. The suffixes
// are raw CP932 bytes, so the result is not valid UTF-8 for classes 5 and 6.
std::string jmaClass(double intensity) {
  static const std::string lower = "\x8e\xe3";  // 弱 in CP932
  static const std::string upper = "\x8b\xad";  // 強 in CP932
  if (intensity < 0.5) return "0";
  if (intensity < 1.5) return "1";
  if (intensity < 2.5) return "2";
  if (intensity < 3.5) return "3";
  if (intensity < 4.5) return "4";
  if (intensity < 5.0) return "5" + lower;
  if (intensity < 5.5) return "5" + upper;
  if (intensity < 6.0) return "6" + lower;
  if (intensity < 6.5) return "6" + upper;
  return "7";
}

GeneratedRecord generateSamples(const StoredRecord& r) {
  // Shape of the recording (shared by all its parts) from its seed.
  Rng shape(r.seed);
  struct Tone {
    double f, phase, a;
  };
  Tone tones[3][5];
  double pGain[3], sGain[3];
  for (int c = 0; c < 3; ++c) {
    // The braces fix the order of the three draws from left to right. Adding, dropping or
    // reordering a draw from shape changes every value drawn after it, and with it the records of
    // every seed.
    for (auto& t : tones[c]) t = {shape.range(0.8, 8.0), shape.range(0, 2 * kPi), shape.range(0.3, 1.0)};
  }
  pGain[0] = shape.range(0.15, 0.3);
  pGain[1] = shape.range(0.15, 0.3);
  pGain[2] = shape.range(0.4, 0.6);
  sGain[0] = 1.0;
  sGain[1] = shape.range(0.6, 1.0);
  sGain[2] = shape.range(0.3, 0.5);

  // Noise differs from part to part while the tones stay shared. With part + 1 as the factor, part
  // 0 also gets a stream other than the one shape uses.
  Rng noise(r.seed ^ (0xA5A5A5A5ull * static_cast<std::uint64_t>(r.part + 1)));
  GeneratedRecord g;
  // Times count from the start of the whole recording: the P wave arrives at 10 s, the S wave
  // spSeconds later, and part 1 begins at t0 = 100 s.
  const double tp = kPreTriggerSeconds;
  const double ts = tp + r.spSeconds;
  const double dt = 1.0 / kSampleRate;
  const double t0 = r.part * kRecordSeconds;
  for (int c = 0; c < 3; ++c) {
    g.samples[c].resize(kSamples);
    // Dividing by the sum of the amplitudes keeps the mixed tones within -1 to 1, whatever
    // amplitudes were drawn.
    double norm = 0;
    for (auto& t : tones[c]) norm += t.a;
    // Each tone as a rotating phasor: one rotation per sample instead of a sine.
    double re[5], im[5], cr[5], ci[5];
    for (int k = 0; k < 5; ++k) {
      const Tone& tone = tones[c][k];
      // Starting the phasor at t0 lets a continuation part pick up each tone at the phase where
      // the part before it left off.
      re[k] = std::cos(2 * kPi * tone.f * t0 + tone.phase);
      im[k] = std::sin(2 * kPi * tone.f * t0 + tone.phase);
      cr[k] = std::cos(2 * kPi * tone.f * dt);
      ci[k] = std::sin(2 * kPi * tone.f * dt);
    }
    double colored = 0;
    // Envelope decays, stepped by constant factors once their arrival has passed.
    const double taus[4] = {0.3, 2.5, 0.7, r.decaySeconds};
    double decay[4] = {0, 0, 0, 0}, step[4];
    bool started[2] = {false, false};
    for (int k = 0; k < 4; ++k) step[k] = std::exp(-dt / taus[k]);
    for (int i = 0; i < kSamples; ++i) {
      double t = t0 + i * dt;
      double envP = 0, envS = 0;
      for (int w = 0; w < 2; ++w) {
        double arrival = w == 0 ? tp : ts;
        if (t < arrival) continue;
        // The first sample at or after the arrival takes the exact exponentials, since the arrival
        // may lie between two samples or, in a continuation part, long before the first one. Later
        // samples only multiply by the step factors.
        if (!started[w]) {
          started[w] = true;
          decay[2 * w] = std::exp(-(t - arrival) / taus[2 * w]);
          decay[2 * w + 1] = std::exp(-(t - arrival) / taus[2 * w + 1]);
        } else {
          decay[2 * w] *= step[2 * w];
          decay[2 * w + 1] *= step[2 * w + 1];
        }
        (w == 0 ? envP : envS) = (1 - decay[2 * w]) * decay[2 * w + 1];
      }
      double wave = 0;
      for (int k = 0; k < 5; ++k) {
        wave += tones[c][k].a * im[k];
        // The new real part waits in nr because the next line still needs the old re[k].
        double nr = re[k] * cr[k] - im[k] * ci[k];
        im[k] = re[k] * ci[k] + im[k] * cr[k];
        re[k] = nr;
      }
      wave /= norm;
      // A first-order low-pass filter. Its settled variance is 0.36 / (1 - 0.64) = 1, so colored
      // keeps the unit variance of gauss().
      colored = 0.8 * colored + 0.6 * noise.gauss();
      // Before the P arrival both envelopes are 0 and only the 0.04 gal background, about 10
      // counts, remains. targetPeak is a scale, not the resulting maximum, which is why measure
      // reads the peaks from the samples.
      double gal = r.targetPeak * (pGain[c] * envP + sGain[c] * envS) * (0.7 * wave + 0.15 * colored) +
                   0.04 * noise.gauss();
      g.samples[c][i] = static_cast<int>(std::lround(gal / kGalPerCount));
    }
  }
  return g;
}

// Peaks come from the integer counts that recordText prints, so header and data agree. An extreme
// of 26214 counts is 99.998 gal and is stored as 99.99.
void measure(StoredRecord& r, const GeneratedRecord& g) {
  for (int c = 0; c < 3; ++c) {
    auto [mn, mx] = std::minmax_element(g.samples[c].begin(), g.samples[c].end());
    r.peak[c] = std::max(std::fabs(scaledExtreme(*mn)), std::fabs(scaledExtreme(*mx)));
  }
  // The floor of 0.01 keeps log10 away from zero. A horizontal peak of 100 gal gives 2 * 2 + 0.7 =
  // 4.7, class 5 lower, and an SI value of 8.3.
  double horizontal = std::max({r.peak[0], r.peak[1], 0.01});
  double i = 2.0 * std::log10(horizontal) + 0.7;
  r.intensity = std::round(std::clamp(i, 0.0, 7.0) * 10.0) / 10.0;
  r.si = std::round(horizontal / 12.0 * 10.0) / 10.0;
}

std::string recordText(const StoredRecord& r, const GeneratedRecord& g, Naming naming) {
  std::string t;
  t.reserve(280000);
  auto line = [&t](const std::string& s) {
    t += s;
    t += "\r\n";
  };
  line("Quaxel Waveform Record");
  line("Serial No.," + r.serial);
  line("Station ID," + r.station);
  line("Trigger Time," + formatUnitTime(r.trigger));
  line("Record Start Time," + formatUnitTime(r.recordStart));
  line("Record Part," + std::to_string(r.part + 1));
  // This line and the next two, like the scale factor below, repeat kSampleRate, kSamples,
  // kPreTriggerSeconds and the full-scale constants as plain text, so a change there has to be
  // made here as well.
  line("Sampling Rate(Hz),100");
  line("Samples,10000");
  line("Pre Trigger(s),10");
  line("JMA Intensity," + jmaClass(r.intensity));
  line("Seismic Intensity," + fmt("%.1f", r.intensity));
  line("SI Value(kine)," + fmt("%.1f", r.si));
  for (int c = 0; c < 3; ++c) line(std::string(componentKey(naming, c)) + "Max Acc(gal)," + fmt("%.2f", r.peak[c]));
  line("Scale Factor,XY:2000(gal)/524288,Z:2000(gal)/524288");
  line("Offset(count),0,0,0");
  line("Trigger Mode,Level");
  line("Filter,None");
  line("Sensor,3 Axis Accelerometer");
  line("Unit,gal");
  line("Resolution(bit),20");
  line("Format Version,2.00");
  line("Data Format,CSV");
  // The reader skips the line in front of the column titles: 11 characters there for X/Y/Z, 5 for E-W.
  if (naming == Naming::Xyz) {
    // Nine characters and the line end make the 11 that the reader skips; RAW with its line end
    // makes 5.
    line("Raw Count");
    line("X,Y,Z");
  } else {
    line("RAW");
    line("E-W,N-S,U-D");
  }
  // Three ints of at most 11 characters, two commas and the line end need 37 bytes, so nothing is
  // cut and n is the exact length.
  char b[48];
  for (int i = 0; i < kSamples; ++i) {
    int n = std::snprintf(b, sizeof b, "%d,%d,%d\r\n", g.samples[0][i], g.samples[1][i], g.samples[2][i]);
    t.append(b, static_cast<size_t>(n));
  }
  return t;
}

// Spreads the missing bytes as zeros over the sample values, which keep their meaning as numbers.
// Text without a known title line or without data comes back unchanged.
std::string widenRecordText(std::string text, size_t size) {
  if (text.size() >= size) return text;
  // The data lines follow the column titles.
  size_t at = text.find("X,Y,Z\r\n");
  if (at == std::string::npos) at = text.find("E-W,N-S,U-D\r\n");
  if (at == std::string::npos) return text;
  at = text.find("\r\n", at) + 2;
  size_t fields = 0;
  // Each value ends in a comma or a line feed, so counting these counts the values.
  for (size_t i = at; i < text.size(); ++i) fields += text[i] == ',' || text[i] == '\n';
  if (fields == 0) return text;
  const size_t extra = size - text.size();
  std::string out = text.substr(0, at);
  out.reserve(size);
  size_t field = 0;
  bool fieldStart = true;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (fieldStart && c != '\r') {
      // The sign goes out first and fieldStart stays set, so the zeros land between it and the
      // digits: -12 with two zeros becomes -0012.
      if (c == '-') {
        out += c;
        continue;
      }
      // The first extra % fields values take one zero more, which makes the total exact: 70000
      // bytes over 30000 values is 3 zeros for the first 10000 and 2 for the others.
      const size_t zeros = extra / fields + (field < extra % fields ? 1 : 0);
      out.append(zeros, '0');
      ++field;
      fieldStart = false;
    }
    out += c;
    if (c == ',' || c == '\n') fieldStart = true;
  }
  return out;
}

std::string badRecordText(std::string text, BadRecordKind kind, Naming naming) {
  switch (kind) {
    case BadRecordKind::Peak: {
      std::string key = std::string(componentKey(naming, 0)) + "Max Acc(gal),";
      size_t p = text.find(key);
      if (p == std::string::npos) break;
      size_t v = p + key.size();
      size_t e = text.find("\r\n", v);
      double peak = std::atof(text.substr(v, e - v).c_str());
      text.replace(v, e - v, fmt("%.2f", peak + 10.0));
      break;
    }
    case BadRecordKind::Field: {
      size_t p = text.find(naming == Naming::Xyz ? "X,Y,Z\r\n" : "E-W,N-S,U-D\r\n");
      if (p == std::string::npos) break;
      p = text.find("\r\n", p) + 2;
      for (int i = 0; i < 5000; ++i) p = text.find("\r\n", p) + 2;
      text.insert(p, 1, '+');
      break;
    }
    case BadRecordKind::Lines: {
      // The final line end starts at size - 2, so a search from size - 3 finds the one before it,
      // and everything after that one is the last line.
      size_t last = text.rfind("\r\n", text.size() - 3);
      if (last != std::string::npos) text.erase(last + 2);
      break;
    }
  }
  return text;
}

// A full store drops its oldest record, which lowers every remaining number by one. The capacity
// must be at least 1, since an empty store has no oldest record to drop.
void RecordStore::append(StoredRecord r) {
  if (static_cast<int>(records_.size()) >= capacity_) records_.erase(records_.begin());  // oldest first
  records_.push_back(std::move(r));
}

void RecordStore::seedInitial(int count, std::uint64_t seed, const std::string& serial, const std::string& station) {
  Rng rng(seed * 0x2545F4914F6CDD1Dull + 17);
  CivilSeconds t = civilFromFields(2026, 1, 5, 8, 0, 0);
  int made = 0;
  while (made < count) {
    // Each recording starts at least two days after the one before, so trigger times rise with the
    // record number and no two recordings share one.
    t += static_cast<CivilSeconds>(rng.range(2, 9) * 86400) + static_cast<CivilSeconds>(rng.range(0, 86400));
    // Records 2 and 3 are one long recording: they share their trigger time.
    double seconds = (made == 1 && count - made >= 2) ? 150 : rng.range(15, 60);
    double peak = rng.range(8, 250);
    // made counts records, not recordings: the 150 s recording adds two at once, the others one.
    made += static_cast<int>(addRecording(t, seconds, peak, rng.next(), serial, station).size());
    if (made > count) {
      records_.resize(static_cast<size_t>(count));
      made = count;
    }
  }
}

namespace {
StoredRecord recordPart(CivilSeconds trigger, double seconds, double peakGal, std::uint64_t seed,
                        const std::string& serial, const std::string& station, int p) {
  StoredRecord r;
  r.seed = seed;
  r.trigger = trigger;
  // Part 0 begins 10 s before the trigger and each further part 100 s later: a trigger at 08:00:10
  // gives starts at 08:00:00 and 08:01:40.
  r.recordStart = trigger - kPreTriggerSeconds + static_cast<CivilSeconds>(p) * kRecordSeconds;
  r.part = p;
  r.targetPeak = peakGal;
  // A separate generator gives 3 to 8 s from the seed alone, so every part has the same S arrival
  // and the draws in generateSamples are not disturbed.
  r.spSeconds = 3.0 + 5.0 * Rng(seed ^ 0x51ull).uniform();
  r.decaySeconds = std::max(8.0, seconds / 3.0);
  r.serial = serial;
  r.station = station;
  // Has to come after the assignments above, because the samples depend on the seed, part, peak,
  // S-P time and decay set there.
  measure(r, generateSamples(r));
  return r;
}
}  // namespace

std::vector<int> RecordStore::addRecording(CivilSeconds trigger, double seconds, double peakGal, std::uint64_t seed,
                                           const std::string& serial, const std::string& station) {
  // The pre-trigger time counts toward the length: 150 s needs ceil(160 / 100) = 2 records, 60 s
  // needs 1.
  int parts = std::max(1, static_cast<int>(std::ceil((kPreTriggerSeconds + seconds) / kRecordSeconds)));
  std::vector<int> added;
  for (int p = 0; p < parts; ++p) {
    append(recordPart(trigger, seconds, peakGal, seed, serial, station, p));
    added.push_back(count());
  }
  return added;
}

StoredRecord RecordStore::previewRecording(CivilSeconds trigger, double seconds, double peakGal, std::uint64_t seed,
                                           const std::string& serial, const std::string& station) {
  return recordPart(trigger, seconds, peakGal, seed, serial, station, 0);
}

// number must lie within 1 to count(), as at() doesn't check it. The cache key is made from seed
// and part rather than the number, so an entry still fits its record after the numbers shift.
std::string RecordStore::text(int number, Naming naming) {
  const StoredRecord& r = at(number);
  std::uint64_t key = r.seed * 131 + static_cast<std::uint64_t>(r.part);
  for (auto& c : cache_)
    if (c.key == key && c.naming == naming) return c.text;
  std::string t = recordText(r, generateSamples(r), naming);
  // Entries leave in the order they came in; a hit does not move an entry back.
  if (cache_.size() >= 4) cache_.erase(cache_.begin());
  cache_.push_back({key, naming, t});
  return t;
}

bool RecordStore::erase(int number) {
  if (number < 1 || number > count()) return false;
  // The trigger time is copied because erase_if moves and destroys records while it compares.
  // Records after the deleted ones take lower numbers.
  CivilSeconds trigger = records_[number - 1].trigger;
  std::erase_if(records_, [trigger](const StoredRecord& r) { return r.trigger == trigger; });
  return true;
}

std::string RecordStore::listText(Naming naming, const std::string& serial, const std::string& station,
                                  bool perQuake) const {
  // With perQuake, continuation parts are left out but the others keep their store numbers, so
  // Data No can read 1,2,4.
  std::vector<int> shown;
  for (int n = 1; n <= count(); ++n)
    if (!perQuake || records_[n - 1].part == 0) shown.push_back(n);
  // Each row is one property with a column per shown record. All rows walk the same shown list,
  // which keeps the columns aligned; with no records the label is followed by a comma and a blank.
  auto row = [&](const std::string& label, auto value) {
    std::string s = label;
    if (shown.empty()) s += ", ";
    for (int n : shown) {
      s += ',';
      s += value(records_[n - 1], n);
    }
    return s + "\r\n";
  };
  std::string t;
  t += "Serial No.," + serial + "\r\n";
  t += "Station ID," + station + "\r\n";
  t += row("Data No", [](const StoredRecord&, int n) { return std::to_string(n); });
  t += row("Trigger", [](const StoredRecord& r, int) { return formatUnitTime(r.trigger); });
  t += row("Record", [](const StoredRecord& r, int) { return formatUnitTime(r.recordStart); });
  t += row("JMA", [](const StoredRecord& r, int) { return jmaClass(r.intensity); });
  t += row("Seismic", [](const StoredRecord& r, int) { return fmt("%.1f", r.intensity); });
  t += row("Spectrum", [](const StoredRecord& r, int) { return fmt("%.1f", r.si); });
  for (int c = 0; c < 3; ++c)
    t += row(std::string(componentKey(naming, c)) + "Max(gal)",
             [c](const StoredRecord& r, int) { return fmt("%.2f", r.peak[c]); });
  return padded(std::move(t));
}

}  // namespace quaxel
