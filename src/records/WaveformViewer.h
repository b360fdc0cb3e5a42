#pragma once
// What the data management window does with a waveform file from the PC: open it, check and read
// its three components, draw them into their bitmaps, keep the statistics and the header panel,
// and follow the magnification and scroll controls. The window only forwards its controls here
// and copies bitmap rectangles to the screen.
//
//   no plot --plotFile ok--> plot exists --plotFile/scale/magnification--> redrawn
//
// A file that cannot be used as text (missing, unreadable, too large, binary, empty) is refused
// before anything changes, so the previous plot stays as it was.
#include "WaveformFile.h"
#include "WaveformPlot.h"

#include <QImage>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace zadezi::records {

// A record is about 220 KB; anything far beyond is not one.
inline constexpr std::uintmax_t kMaxWaveformFileBytes = 16u * 1024 * 1024;

struct ScrollBarState {
  int minimum = 0;
  int maximum = 100;
  int page = 0;
  int position = 0;
};

enum class ScrollAction { LineBack, LineForward, PageBack, PageForward, Thumb };

// Reads a whole waveform file. On failure returns false with the message and log texts (CP932).
struct LoadFailure {
  std::string message;
  std::string logLine;
  std::string caption = "Error";
};
bool LoadWaveformText(const std::filesystem::path& path, std::string& text, LoadFailure& failure);

// Whether the viewer draws: without bitmaps it reads, checks and computes the statistics only
// (and needs no font), for uses that show no plot.
enum class PlotDrawing { Bitmaps, None };

class WaveformViewer {
 public:
  WaveformViewer(OperationLog& log, Operator& op, PlotDrawing drawing = PlotDrawing::Bitmaps);

  void setDetailLog(bool on) { detail_ = on; }
  // The client rectangle of the first plot area; every drawing uses it.
  void setPlotRect(const PlotRect& rect) { rect_ = rect; }
  const PlotRect& plotRect() const { return rect_; }

  // The plot command after the file dialog. False when the file was refused.
  bool plotFile(const std::filesystem::path& path);
  // The display scale combo: 0 common, 1 per component.
  void setDisplayScale(int index);
  int displayScale() const { return scale_; }
  // The up-down controls; values are held to 1..10.
  void setMagnification(int hmag, int vmag);
  void scrollHorizontal(ScrollAction action, int thumb = 0);
  void scrollVertical(ScrollAction action, int thumb = 0);
  // Draws the three components again with the current scale.
  void redraw();

  bool plotExists() const { return plotExists_; }
  // Whether the plotted file passed its check (a failed one is still plotted).
  bool checkPassed() const { return checkPassed_; }
  const QImage& bitmap(int component) const { return bitmaps_[static_cast<size_t>(component)]; }
  QImage& textSurface() { return bitmaps_[3]; }
  int hx() const { return hx_; }
  int vy() const { return vy_; }
  int plotRight() const { return extent_.right; }
  int plotHeight() const { return extent_.height; }
  const ScrollBarState& horizontalBar() const { return hbar_; }
  const ScrollBarState& verticalBar() const { return vbar_; }
  const PlotState& state() const { return state_; }
  const WaveformHeader& header() const { return header_; }
  const std::array<ComponentStats, 3>& stats() const { return stats_; }
  const std::array<std::string, kHeaderSlots>& headerSlots() const { return slots_; }
  const std::vector<std::string>& panelRows() const { return panel_; }
  const std::string& path() const { return path_; }  // CP932, absolute
  // The same absolute path as the file system names it, for what is drawn or printed.
  const QString& displayPath() const { return displayPath_; }
  int sampleCount() const { return n_; }
  const std::vector<double>& samples(int component) const {
    return samples_[static_cast<size_t>(component)];
  }

  // One component of the opened text: check, header, samples, statistics, panel. Returns the
  // number of data lines.
  int ReadWaveformComponent(std::string_view text, int component);

 private:
  void draw(int component);
  void fillPanel();
  int rightStop() const;

  OperationLog& log_;
  Operator& op_;
  bool detail_ = false;
  PlotRect rect_{0, 0, 600, 140};
  std::array<QImage, 4> bitmaps_;
  PlotState state_;
  WaveformHeader header_;
  std::array<std::vector<double>, 3> samples_;
  std::array<ComponentStats, 3> stats_{};
  std::array<std::string, kHeaderSlots> slots_;
  std::vector<std::string> panel_;
  std::string path_;
  QString displayPath_;
  bool drawing_ = true;
  int n_ = 0;
  int scale_ = 0;
  bool plotExists_ = false;
  bool reported_ = false;
  bool checkPassed_ = false;
  DrawExtent extent_;
  int hx_ = 0, vy_ = 0;
  ScrollBarState hbar_, vbar_;
};

}  // namespace zadezi::records
