#pragma once
// A waveform record as the tool reads it: a block of header lines, a column-title line
// ("X,Y,Z" or "E-W,N-S,U-D") and one line of three raw counts per sample, every line ending in
// CR LF. This file owns the layout, the check every downloaded record and every plotted file goes
// through, and the reader that turns one component into numbers. Texts are CP932 bytes.
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/TextUtil.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zadezi::records {

inline constexpr int kMaxSamples = 10100;       // samples kept per component
inline constexpr int kRecordLines = 10026;      // lines of a complete record
inline constexpr int kHeaderPieces = 23;        // header pieces looked at
inline constexpr size_t kHeaderLineBytes = 212; // a header line as the header holds it
inline constexpr int kHeaderSlots = 23;

enum class Component { X = 0, Y = 1, Z = 2 };
enum class ValidateMode { Download, Plot };

struct WaveformHeader {
  std::array<double, 3> peak{};  // gal, per component; 0 where no peak line was found
  double peakAll = 0;
  double factorXY = 0;  // gal per count for X and Y
  double factorZ = 0;   // gal per count for Z
  // False when the scale factor line is missing, lacks "Y:", "Z:" or "/", or divides by zero.
  bool factorsValid = false;
  std::vector<std::string> lines;  // qualifying header lines in file order (at most 22)

  double factor(int component) const { return component == 2 ? factorZ : factorXY; }
};

// Where the blocks of a text lie. found is false when the text has no title line.
struct WaveformLayout {
  bool found = false;
  bool xyNaming = false;
  size_t title = 0;        // position of "X,Y," or "E-W,N-S,"
  size_t dataStart = 0;    // first character of the data block
  size_t headerEnd = 0;    // the header block is text[0, headerEnd)
};

struct ComponentStats {
  double meanRaw = 0;
  double mean = 0;
  double deviation = 0;
  double maximum = 0;
  double minimum = 0;
};

// Pieces of the text cut at sep; an empty last piece is not counted.
int CountPieces(std::string_view text, char sep);

WaveformLayout LocateWaveformBlocks(std::string_view text);

// Fills the header from a header block; returns header.factorsValid.
bool ParseWaveformHeader(std::string_view headerBlock, WaveformHeader& header);

// The data block without its final CR LF, as both the check and the reader count it.
std::string_view DataBody(std::string_view text, const WaveformLayout& layout);

// Component c of every data line in lenient mode (atoi rules), at most maxCount values.
// Returns the number of data lines (count at CR of the body), capped at maxCount.
int ReadComponentValues(std::string_view body, int component, std::vector<double>& values,
                        int maxCount = kMaxSamples);

// The expected peak of a header value, adjusted at the third decimal.
double ExpectedPeak(double headerPeak);
// A count times its factor, cut toward zero to a multiple of 0.01.
double CutToHundredths(double value);

ComponentStats ComputeStats(const double* samples, int n, double factor);

// What the check reports to. The reported flag belongs to one plot: a failing check in plot mode
// shows its message only while the flag is clear and then sets it.
struct CheckSink {
  OperationLog& log;
  Operator* op = nullptr;      // needed in plot mode
  bool* reported = nullptr;    // one message box per plot
};

// Returns true when the record passes every check; header receives the parsed header.
bool ValidateWaveformText(std::string_view text, ValidateMode mode, const CheckSink& sink,
                          WaveformHeader& header);

// The 36 rows of the header panel, top to bottom (CP932).
std::vector<std::string> HeaderPanelRows(const std::array<std::string, kHeaderSlots>& headerSlots,
                                         const std::string& path,
                                         const std::array<ComponentStats, 3>& stats);
std::array<std::string, kHeaderSlots> HeaderSlots(const WaveformHeader& header);

// The axis name "X軸", "Y軸", "Z軸" in CP932.
std::string AxisName(int component);

}  // namespace zadezi::records
