#pragma once
// Strong-motion analysis of one waveform record: the measured seismic intensity of the 1996
// method, the SI value, peak ground motion and spectra.
//
// Conventions:
// - Samples are counts times the record's scale factors (gal), with each component's mean
//   removed over the whole record.
// - Intensity: each component is transformed with a real FFT of size N, the smallest power of two
//   that holds the record plus at least 20 s of zeros (N = 16384 for a 100 s record at 100/s).
//   The zeros keep the long low-frequency tail of the filter from wrapping round onto the start
//   of the record. The filter F(f) = Fp·Fh·Fl is applied at f = k·fs/N (F(0) = 0), the inverse
//   transform is taken, and only the first n samples (the record's own time span) enter the
//   vector sum. a0 is the m-th largest value of the vector sum with m = ceil(0.3 s × fs): the
//   largest level that is reached for at least 0.3 s in all.
//   I = 2·log10(a0) + 0.94, rounded at the third decimal and then cut to one decimal.
// - SI value: relative velocity response of a single-degree-of-freedom oscillator, damping 0.2,
//   by the exact recursion for piecewise-linear input (see sdofResponse in the source); periods
//   0.1 s to 2.5 s in steps of 0.01 s (241 periods), integrated with the trapezoidal rule and
//   divided by 2.4. Directions 0°..179° in 1° steps (θ and θ+180° give the same response);
//   the ground motion in direction θ is X·cosθ + Y·sinθ. The SI value is the largest
//   per-direction value.
// - PGV and PGD: trapezoidal integration of the mean-free acceleration to velocity; the
//   least-squares straight line is removed from the velocity; trapezoidal integration to
//   displacement, whose least-squares straight line is removed too.
// - Fourier amplitude spectrum: |FFT| × Δt (gal·s) at k·fs/N, same N as above; also smoothed by
//   a Parzen window of 0.1 Hz band width (u = 280 / (151·b)), which is what the figure shows.
// - Acceleration response spectrum: absolute acceleration, damping 0.05, 100 periods spaced
//   logarithmically from 0.02 s to 10 s.
#include "records/WaveformFile.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zadezi::analysis {

inline constexpr double kDefaultSampleRate = 100.0;
// The unit's clock keeps Japan Standard Time unless the record names another offset.
inline constexpr int kDefaultUtcOffsetMinutes = 9 * 60;
// The shortest record the intensity can be computed for: a0 needs 0.3 s of samples.
inline constexpr double kIntensityWindowSeconds = 0.3;

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int microsecond = 0;
};

// A record read by the program's reader, in gal, ready for analysis.
struct Record {
  std::string path;            // as given (local 8-bit file name)
  records::WaveformHeader header;
  bool xyNaming = true;
  bool checkPassed = false;    // the program's own check of the record
  bool truncated = false;      // more data lines than the reader keeps
  std::vector<std::string> warnings;  // UTF-8
  double sampleRate = kDefaultSampleRate;
  std::array<std::vector<int>, 3> counts;    // raw counts as read
  std::array<std::vector<double>, 3> gal;    // mean removed
  std::array<double, 3> meanGal{};
  std::string station;   // as the header writes it (ASCII part), may be empty
  std::string serial;
  std::optional<CivilTime> startLocal;       // record start time as the header writes it
  // The unit's own figures when its header gives them, for comparison.
  std::optional<double> unitIntensity;
  std::optional<double> unitSi;
  int utcOffsetMinutes = kDefaultUtcOffsetMinutes;
  bool utcOffsetFromRecord = false;

  int size() const { return static_cast<int>(gal[0].size()); }
};

// Loads and converts a record. Returns nullopt with a UTF-8 error text when the record cannot be
// analysed at all (unreadable, no title line, no usable or a zero/infinite scale factor, no data,
// shorter than 0.3 s, a sample rate outside 0 < fs <= 10,000 per second). A record that fails the
// program's check is still returned, with checkPassed false and the check's findings as warnings.
std::optional<Record> LoadRecord(const std::filesystem::path& path, std::string& error);
// The same from a record's text already in memory.
std::optional<Record> RecordFromText(std::string_view text, const std::string& path, std::string& error);

// The filter of the intensity method at frequency f (Hz); 0 at f <= 0.
double IntensityFilter(double f);
// FFT size for n samples at rate fs (see above).
int IntensityFftSize(int n, double fs);

struct Intensity {
  std::vector<double> vectorSum;  // filtered vector sum, gal, n samples
  double a0 = 0;                  // gal
  bool measurable = false;        // a0 > 0: the log exists
  double raw = 0;                 // 2·log10(a0) + 0.94, before rounding (valid when measurable)
  int tenths = 0;                 // the reported value × 10 (below 5 when not measurable)
  std::string className;          // UTF-8: "0" .. "7", "5弱", ...
  double value() const { return tenths / 10.0; }
};
Intensity ComputeIntensity(const Record& r);
// Rounded at the third decimal, then cut to one decimal; as tenths.
int IntensityTenths(double raw);
// The class of a reported intensity, UTF-8.
std::string IntensityClass(int tenths);

struct SiValue {
  double value = 0;          // kine (cm/s)
  int direction = 0;         // degrees from X towards Y
  std::vector<double> periods;
  std::vector<double> sv;    // velocity response in that direction, cm/s
};
SiValue ComputeSi(const Record& r);

// Relative displacement, velocity and absolute acceleration peaks of a damped oscillator of
// period T and damping h excited by ground acceleration a (gal) at step dt.
struct OscillatorPeaks {
  double displacement = 0, velocity = 0, acceleration = 0;
};
OscillatorPeaks sdofPeaks(const std::vector<double>& a, double dt, double period, double damping);
// The relative velocity response over time.
void sdofVelocity(const std::vector<double>& a, double dt, double period, double damping, std::vector<double>& v);

struct Peaks {
  std::array<double, 3> pga{};      // gal, |max| per component
  std::array<double, 3> pgaTime{};  // s from the record start
  double pgaHorizontal = 0, pgaHorizontalTime = 0;  // vector of X and Y
  double pgaVector = 0, pgaVectorTime = 0;          // vector of X, Y and Z
  std::array<double, 3> pgv{};      // cm/s
  double pgvHorizontal = 0;
  std::array<double, 3> pgd{};      // cm
};
Peaks ComputePeaks(const Record& r);

struct Spectra {
  std::vector<double> frequency;                 // Hz, from fs/N
  std::array<std::vector<double>, 3> fourier;    // gal·s
  std::array<std::vector<double>, 3> fourierSmoothed;
  std::vector<double> periods;                   // s
  std::array<std::vector<double>, 3> sa;         // gal, 5 % damping
};
Spectra ComputeSpectra(const Record& r);

struct Analysis {
  Intensity intensity;
  SiValue si;
  Peaks peaks;
};
Analysis Analyse(const Record& r);

// A number for text output: "%.*f", or "-" when it is not finite.
std::string FormatNumber(double v, int decimals);

}  // namespace zadezi::analysis
