#pragma once
// One printed page of the plotted waveform: the three component bitmaps stretched over the page
// (the printer clips them to their drawn top-left part) and a text band with the file's header
// lines and the component statistics.
//
//   idle --begin--> page open --X--> --Y--> --Z--> --text band--> --end--> done
//                        \________ abort flag set at any step: the document is discarded ___/
//
// Each step is one call of PrintJob::step(), so the shell can let the abort box be pressed
// between steps without blocking the window.
#include "records/WaveformFile.h"

#include <QImage>
#include <QPagedPaintDevice>
#include <QPainter>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QPrinter;

namespace zadezi::records {

struct PageQuantities {
  double g = 0;
  int plotX = 0;
  int plotWidth = 0;   // DW
  int plotHeight = 0;  // DH
  int top = 0;         // h
  int step = 0;        // s
  int margin = 0;      // M
  int bandTop = 0;     // y4
  int bandWidth = 0;
  int bandHeight = 0;
};

PageQuantities ComputePageQuantities(int printableWidth, int printableHeight);

// Header slot 6 printed on two rows: its first 100 bytes, then the rest.
std::array<std::string, 2> SplitSlotSix(const std::string& slot);

// The text surface font: "ＭＳ ゴシック", 115 pixels high, characters 44 pixels wide.
QFont PrintTextFont();

// Draws the header rows and the statistics row into the 6,500 x 1,500 text surface (filled white
// first). pathWithoutExtension is CP932.
void DrawTextSurface(QImage& surface, const std::string& pathWithoutExtension,
                     const std::array<std::string, kHeaderSlots>& headerSlots,
                     const std::array<ComponentStats, 3>& stats);
// The same with the title row given as Unicode: a path may hold characters CP932 lacks.
void DrawTitledTextSurface(QImage& surface, const QString& titleRow,
                     const std::array<std::string, kHeaderSlots>& headerSlots,
                     const std::array<ComponentStats, 3>& stats);

struct PrintInput {
  const QImage* plots[3] = {nullptr, nullptr, nullptr};
  QImage* textSurface = nullptr;
  std::string path;  // CP932, the plotted file's path
  // The same path as the file system names it; when set, the title row and the document name
  // come from it, so characters CP932 lacks are printed as they are.
  QString displayPath;
  std::array<std::string, kHeaderSlots> headerSlots;
  std::array<ComponentStats, 3> stats{};
  int displayWidth = 1920;  // SW: columns of each bitmap that reach the paper
};

class PrintJob {
 public:
  PrintJob(QPrinter& printer, PrintInput input);
  ~PrintJob();
  // Runs the next step; false once the job has ended (printed or discarded).
  bool step();
  // The abort box's button: the document is discarded at the next step.
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }
  bool finished() const { return stage_ == Stage::Done; }
  // The painter could not start on the printer (no device, a PDF file that cannot be written) or
  // could not finish the page: nothing, or not the whole page, came out.
  bool failed() const { return failed_; }
  const PageQuantities& quantities() const { return q_; }
  // Document name: the part of the path after its last separator.
  const std::string& documentName() const { return documentName_; }

 private:
  enum class Stage { Begin, PlotX, PlotY, PlotZ, Text, End, Done };
  void discard();

  QPrinter& printer_;
  PrintInput in_;
  QPainter painter_;
  PageQuantities q_;
  std::string documentName_;
  QString titleRow_, documentTitle_;
  Stage stage_ = Stage::Begin;
  bool aborted_ = false;
  bool failed_ = false;
};

// The path without its last four characters (its ".csv").
std::string PathWithoutExtension(const std::string& path);

}  // namespace zadezi::records
