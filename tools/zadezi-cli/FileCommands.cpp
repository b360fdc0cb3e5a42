// check, stats, plot and print: the program's waveform file handling without its window.
#include "Commands.h"

#include "app/Cp932.h"
#include "records/print/WaveformPrint.h"
#include "records/WaveformViewer.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zadezi::cli {
namespace {

using namespace zadezi::records;

// Log texts may bring their own line ends while the printing code adds one. "a\r\n" becomes "a",
// and a text of nothing but line ends becomes empty.
std::string withoutLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Collects what the program would have logged and shown, for printing afterwards.
class CollectingLog final : public OperationLog {
 public:
  void line(std::string_view text) override { lines.push_back(withoutLineEnd(utf8(text))); }
  void raw(std::string_view) override {}
  std::vector<std::string> lines;
};

// Keeps messages and questions as UTF-8 in the order they came. Questions are answered with no and
// overwriting with cancel, so a command never waits for input.
class CollectingOperator final : public Operator {
 public:
  void message(const std::string& text, const std::string&, Icon) override {
    shown.push_back(utf8(text));
  }
  bool ask(const std::string& text, const std::string&, Icon, Buttons) override {
    shown.push_back(utf8(text));
    return false;
  }
  OverwriteAnswer askOverwrite(const std::string&) override { return OverwriteAnswer::Cancel; }
  void waitBox(WaitBoxMode) override {}
  std::vector<std::string> shown;
};

// The plot area of the window: every drawing uses its client rectangle.
const PlotRect kWindowPlotRect{0, 0, 620, 132};

// The record was read and its output written, but it failed the check (as the window shows it,
// the file is still plotted): not a success.
constexpr int kCheckFailedStatus = 3;

// The last step of stats, plot and print. check() does not use it: there a failed file gives 1.
int outcome(const WaveformViewer& viewer) { return viewer.checkPassed() ? 0 : kCheckFailedStatus; }

// Goes through all files even after a failure, and one bad file is enough for exit code 1.
int check(int argc, char** argv) {
  if (argc < 1) {
    std::fputs("usage: zadezi-cli check FILE...\n", stderr);
    return 2;
  }
  int status = 0;
  for (int i = 0; i < argc; ++i) {
    // Made anew for each file, so messages are printed under the file they belong to.
    CollectingLog log;
    CollectingOperator op;
    std::string text;
    LoadFailure failure;
    bool ok = LoadWaveformText(argv[i], text, failure);
    if (!ok) {
      // A load failure comes back in a structure and not through the log and operator, so it is
      // added to the same lists and printed in the same way.
      op.shown.push_back(utf8(failure.message));
      log.lines.push_back(withoutLineEnd(utf8(failure.logLine)));
    } else {
      bool reported = false;
      WaveformHeader header;
      ok = ValidateWaveformText(text, ValidateMode::Plot, CheckSink{log, &op, &reported}, header);
    }
    std::printf("%s: %s\n", argv[i], ok ? "OK" : "NG");
    for (const auto& m : op.shown) std::printf("  message: %s\n", m.c_str());
    for (const auto& l : log.lines) std::printf("  log: %s\n", l.c_str());
    // Set but never cleared, so a later good file does not hide an earlier bad one.
    if (!ok) status = 1;
  }
  return status;
}

// Shared by stats, plot and print. Returns false only when nothing could be plotted; a record that
// merely failed its check still loads, and outcome() reports it at the end.
bool load(WaveformViewer& viewer, CollectingOperator& op, const char* file) {
  // Must come before plotFile(), which draws into this rectangle.
  viewer.setPlotRect(kWindowPlotRect);
  if (!viewer.plotFile(file)) {
    for (const auto& m : op.shown) std::fprintf(stderr, "zadezi-cli: %s: %s\n", file, m.c_str());
    return false;
  }
  // A file that was plotted can still have messages, such as those of a failed check, so they are
  // shown on success too.
  for (const auto& m : op.shown) std::fprintf(stderr, "zadezi-cli: %s: %s\n", file, m.c_str());
  return true;
}

int stats(int argc, char** argv) {
  if (argc != 1) {
    std::fputs("usage: zadezi-cli stats FILE\n", stderr);
    return 2;
  }
  CollectingLog log;
  CollectingOperator op;
  WaveformViewer viewer(log, op, PlotDrawing::None);  // statistics only: no bitmaps, no font
  if (!load(viewer, op, argv[0])) return 1;
  for (const auto& row : viewer.panelRows()) std::printf("%s\n", utf8(row).c_str());
  return outcome(viewer);
}

// Accepts a whole decimal number from lo to hi and leaves out unchanged otherwise. "12x" is
// refused because reading stops at the x. An empty text reads as 0, which the callers' lower
// limits of 1 and 72 exclude.
bool intOption(const char* text, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

int plot(int argc, char** argv) {
  const char* file = nullptr;
  const char* out = nullptr;
  int scale = 0, hmag = 1, vmag = 1;
  bool good = true;
  for (int i = 0; i < argc && good; ++i) {
    // An option that is the last word has no value. It then matches no option branch, and its
    // leading dash keeps it from being taken as the file, so usage is printed.
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--out") && more) out = argv[++i];
    else if (!std::strcmp(argv[i], "--scale") && more) {
      ++i;
      if (!std::strcmp(argv[i], "common")) scale = 0;
      else if (!std::strcmp(argv[i], "per-component")) scale = 1;
      else good = false;
    } else if (!std::strcmp(argv[i], "--hmag") && more) good = intOption(argv[++i], 1, 10, hmag);
    else if (!std::strcmp(argv[i], "--vmag") && more) good = intOption(argv[++i], 1, 10, vmag);
    else if (!file && argv[i][0] != '-') file = argv[i];
    else good = false;
  }
  if (!good || !file || !out) {
    std::fputs("usage: zadezi-cli plot FILE --out PLOT.png [--scale common|per-component] [--hmag N] [--vmag N]\n",
               stderr);
    return 2;
  }
  CollectingLog log;
  CollectingOperator op;
  WaveformViewer viewer(log, op);
  // Set before load(), because loading already draws.
  viewer.setDisplayScale(scale);
  if (!load(viewer, op, file)) return 1;
  // Comes before the width and height are read, so the crop follows the magnified drawing.
  viewer.setMagnification(hmag, vmag);
  // Each bitmap cropped to what was drawn: the time axis labels reach a little past PR.
  const int width = std::min(kBitmapWidth, viewer.plotRight() + 30);
  // Limited to the bitmap size, so the crop never asks for pixels beyond its edge.
  const int height = std::min(kBitmapHeight, viewer.plotHeight());
  // The three components are stacked from top to bottom. With a height of 132 they start at 0, 132
  // and 264 in an image 396 high.
  QImage stacked(width, height * 3, QImage::Format_RGB16);
  stacked.fill(Qt::white);
  {
    // The inner block ends the painter before the image is saved.
    QPainter p(&stacked);
    for (int c = 0; c < 3; ++c)
      p.drawImage(QPoint(0, c * height), viewer.bitmap(c), QRect(0, 0, width, height));
  }
  if (!stacked.save(QFile::decodeName(out), "PNG")) {
    std::fprintf(stderr, "zadezi-cli: cannot write %s\n", out);
    return 1;
  }
  return outcome(viewer);
}

int print(int argc, char** argv) {
  const char* file = nullptr;
  const char* pdf = nullptr;
  // Defaults for --dpi and --display-width; the width may not exceed that of the bitmap.
  int dpi = 600, sw = 1920;
  bool good = true;
  for (int i = 0; i < argc && good; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--pdf") && more) pdf = argv[++i];
    else if (!std::strcmp(argv[i], "--dpi") && more) good = intOption(argv[++i], 72, 2400, dpi);
    else if (!std::strcmp(argv[i], "--display-width") && more) good = intOption(argv[++i], 1, kBitmapWidth, sw);
    else if (!file && argv[i][0] != '-') file = argv[i];
    else good = false;
  }
  if (!good || !file || !pdf) {
    std::fputs("usage: zadezi-cli print FILE --pdf OUT.pdf [--dpi N] [--display-width PIXELS]\n", stderr);
    return 2;
  }
  CollectingLog log;
  CollectingOperator op;
  WaveformViewer viewer(log, op);
  if (!load(viewer, op, file)) return 1;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QFile::decodeName(pdf));
  printer.setResolution(dpi);
  printer.setPageSize(QPageSize(QPageSize::A4));
  // Puts the origin at the corner of the paper and not at the margins, so positions are measured
  // from the page edge.
  printer.setFullPage(true);
  PrintInput input;
  // Only pointers are handed over, so the viewer must outlive the print job; it is declared first
  // and so destroyed last.
  for (int c = 0; c < 3; ++c) input.plots[c] = &viewer.bitmap(c);
  input.textSurface = &viewer.textSurface();
  input.path = viewer.path();
  input.displayPath = viewer.displayPath();
  input.headerSlots = viewer.headerSlots();
  input.stats = viewer.stats();
  input.displayWidth = sw;
  PrintJob job(printer, std::move(input));
  // Each call does one part of the work. False means finished or failed, which is why failed() is
  // asked afterwards.
  while (job.step()) {
  }
  // Checks the job's own result and also that the output file is really there.
  if (job.failed() || !QFile::exists(QFile::decodeName(pdf))) {
    std::fprintf(stderr, "zadezi-cli: cannot write %s\n", pdf);
    return 1;
  }
  return outcome(viewer);
}

}  // namespace

// Hands on the command's exit code; an unknown name gives 2, the same as wrong arguments.
int runFileCommand(const char* name, int argc, char** argv) {
  if (!std::strcmp(name, "check")) return check(argc, argv);
  if (!std::strcmp(name, "stats")) return stats(argc, argv);
  if (!std::strcmp(name, "plot")) return plot(argc, argv);
  if (!std::strcmp(name, "print")) return print(argc, argv);
  std::fprintf(stderr, "zadezi-cli: unknown command %s\n", name);
  return 2;
}

}  // namespace zadezi::cli
