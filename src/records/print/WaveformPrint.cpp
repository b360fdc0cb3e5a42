/*
 * Lays out one page of waveform plots and header text and prints it in small steps. A job is built
 * from a printer and its input, then step() is called until it returns false: it opens the
 * painter, draws three bitmaps, places the text band and closes the page. The page sizes are
 * computed once, after the painter has opened, and the drawing steps share them. The text is drawn
 * into a separate image first and then scaled into its band. The printer, bitmaps and text image
 * are borrowed, so they must outlive the job.
 */
#include "WaveformPrint.h"

#include "app/Cp932.h"

#include <QFile>
#include <QFontMetrics>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace zadezi::records {

// Fractions are cut off, not rounded. For PW 5000 and PH 7000, g is 15400, top 236 and step 1711,
// so the band starts at 236 + 3 * 1711 = 5369. The plots come out taller than the page and
// overlap, their tops one step apart.
PageQuantities ComputePageQuantities(int PW, int PH) {
  PageQuantities q;
  q.g = 2.2 * PH;
  q.plotX = PW / 14;
  q.plotWidth = static_cast<int>(std::trunc(1.4 * PW));
  q.plotHeight = static_cast<int>(std::trunc(q.g));
  q.top = static_cast<int>(std::trunc(q.g / 65));
  q.step = static_cast<int>(std::trunc(q.g / 9));
  q.margin = static_cast<int>(std::trunc(0.03 * PW));
  q.bandTop = q.top + 3 * q.step;
  q.bandWidth = std::min(PW - 2 * q.margin, 6500);
  // Leaves a gap of top below the band: with the numbers above, 7000 - 236 - 5369 = 1395, under
  // the 1500 limit.
  q.bandHeight = std::min(PH - q.top - q.bandTop, 1500);
  return q;
}

std::array<std::string, 2> SplitSlotSix(const std::string& slot) {
  if (slot.size() <= 100) return {slot, std::string()};
  // Keep a double-byte character whole: a lead byte at byte 99 moves to the second row.
  size_t cut = 0;
  // The walk starts at the first byte because a trail byte can have a lead byte's value, so byte
  // 99 alone does not tell which it is. The cut ends at 100, or at 99 when a pair would straddle
  // the limit.
  while (cut < 100) {
    const unsigned char c = static_cast<unsigned char>(slot[cut]);
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (lead && cut + 2 > 100) break;
    cut += lead ? 2 : 1;
  }
  return {slot.substr(0, cut), slot.substr(cut)};
}

QFont PrintTextFont() {
  QFont font(QString::fromUtf8("ＭＳ ゴシック"));
  font.setPixelSize(115);
  // Narrow the face until its average character is 44 pixels wide.
  const int natural = QFontMetrics(font).averageCharWidth();
  // The stretch is a percentage: a natural width of 58 gives 4400 / 58 = 75. A width of 0 would
  // divide by zero, so the font then stays unstretched.
  if (natural > 0) font.setStretch(std::clamp(44 * 100 / natural, 1, 4000));
  return font;
}

std::string PathWithoutExtension(const std::string& path) {
  // Drops four bytes whatever they are; a path of four bytes or fewer gives an empty string.
  return path.size() > 4 ? path.substr(0, path.size() - 4) : std::string();
}

void DrawTextSurface(QImage& surface, const std::string& pathNoExt,
                     const std::array<std::string, kHeaderSlots>& headerSlots,
                     const std::array<ComponentStats, 3>& st) {
  DrawTitledTextSurface(surface, fromCp932(pathNoExt), headerSlots, st);
}

void DrawTitledTextSurface(QImage& surface, const QString& titleRow,
                     const std::array<std::string, kHeaderSlots>& headerSlots,
                     const std::array<ComponentStats, 3>& st) {
  surface.fill(Qt::white);
  // Ends when the function returns, so the caller can then draw the surface onto the page.
  QPainter p(&surface);
  const QFont font = PrintTextFont();
  p.setFont(font);
  p.setPen(Qt::black);
  // drawText takes the baseline, so adding the ascent lets the row numbers below mean the top of
  // each line.
  const int ascent = QFontMetrics(font).ascent();
  auto text = [&](int x, int y, const std::string& cp932) {
    p.drawText(x, y + ascent, fromCp932(cp932));
  };
  p.drawText(0, 10 + ascent, titleRow);
  static const int rows[4] = {240, 377, 514, 651};
  static const int columns[4] = {0, 1408, 3696, 5412};
  // Slot numbers by row and column. Slots 6 and 14 are absent because they get full-width rows of
  // their own below.
  static const int table[4][4] = {{0, 4, 9, 13}, {1, 5, 10, 15}, {2, 7, 11, 16}, {3, 8, 12, 17}};
  // A header line wider than its column (a record start time runs to 37 characters) is narrowed
  // to fit, so it never runs into the next column's line and both stay readable.
  const QFontMetrics metrics(font);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const std::string& slot = headerSlots[static_cast<size_t>(table[r][c])];
      // Keeps 40 pixels clear before the next column: the first has 1408 - 0 - 40 = 1368. The last
      // column gets 0, which means no limit.
      const int room = c < 3 ? columns[c + 1] - columns[c] - 40 : 0;
      const int width = metrics.horizontalAdvance(fromCp932(slot));
      if (room == 0 || width <= room) {
        text(columns[c], rows[r], slot);
        continue;
      }
      p.save();
      // Moving the origin to the column first keeps the left edge in place while the width
      // shrinks; a 1628-pixel line in 1368 pixels is scaled by about 0.84.
      p.translate(columns[c], rows[r] + ascent);
      p.scale(static_cast<double>(room) / width, 1.0);
      p.drawText(0, 0, fromCp932(slot));
      p.restore();
    }
  text(0, 788, headerSlots[14]);
  const auto six = SplitSlotSix(headerSlots[6]);
  text(0, 925, six[0]);
  text(0, 1062, six[1]);
  const char* xyz[3] = {"X", "Y", "Z"};
  for (int c = 0; c < 3; ++c) {
    text(1100 * c, 1314, Format((sj("平均値") + xyz[c] + ": %.2f").c_str(), st[static_cast<size_t>(c)].mean));
    text(3300 + 1100 * c, 1314,
         Format((sj("標準偏差") + xyz[c] + ": %.2f").c_str(), st[static_cast<size_t>(c)].deviation));
  }
}

// The input is moved into in_, so the body must read in_ and not the emptied parameter.
PrintJob::PrintJob(QPrinter& printer, PrintInput input) : printer_(printer), in_(std::move(input)) {
  const std::string stem = PathWithoutExtension(in_.path);
  const size_t slash = stem.find_last_of('/');
  documentName_ = slash == std::string::npos ? stem : stem.substr(slash + 1);
  if (!in_.displayPath.isEmpty()) {
    const QString title = in_.displayPath.size() > 4 ? in_.displayPath.chopped(4) : QString();
    titleRow_ = title;
    documentTitle_ = title.mid(title.lastIndexOf('/') + 1);
  } else {
    titleRow_ = fromCp932(stem);
    documentTitle_ = fromCp932(documentName_);
  }
}

PrintJob::~PrintJob() {
  // A job dropped before its last step (the window closed mid-page) is half a page: discard it
  // rather than let ending the painter send it out.
  if (stage_ != Stage::Done) discard();
}

void PrintJob::discard() {
  // Before the first step no document was opened, and a file of that name is not ours.
  if (stage_ != Stage::Begin) {
    // Abort comes before end(), which would otherwise finish the document and send it.
    printer_.abort();
    if (painter_.isActive()) painter_.end();
    // A file printer may have written part of the document already; an aborted page leaves nothing.
    if (printer_.outputFormat() == QPrinter::PdfFormat && !printer_.outputFileName().isEmpty())
      QFile::remove(printer_.outputFileName());
  }
  stage_ = Stage::Done;
}

bool PrintJob::step() {
  if (stage_ == Stage::Done) return false;
  if (aborted_) {
    discard();
    return false;
  }
  auto plot = [&](int c) {
    const QImage* image = in_.plots[c];
    if (!image) return;
    // Never reads past the bitmap's right edge, even when the screen is wider than the bitmap.
    const int width = std::clamp(in_.displayWidth, 1, image->width());
    painter_.drawImage(QRect(q_.plotX, q_.top + c * q_.step, q_.plotWidth, q_.plotHeight), *image,
                       QRect(0, 0, width, image->height()));
  };
  switch (stage_) {
    case Stage::Begin:
      // Has to precede begin(): an active printer refuses a new name.
      printer_.setDocName(documentTitle_);
      if (!painter_.begin(&printer_)) {
        failed_ = true;
        // Nothing was opened, so going straight to Done keeps the destructor from discarding a
        // document.
        stage_ = Stage::Done;
        return false;
      }
      q_ = ComputePageQuantities(printer_.width(), printer_.height());
      stage_ = Stage::PlotX;
      return true;
    case Stage::PlotX: plot(0); stage_ = Stage::PlotY; return true;
    case Stage::PlotY: plot(1); stage_ = Stage::PlotZ; return true;
    case Stage::PlotZ: plot(2); stage_ = Stage::Text; return true;
    case Stage::Text:
      if (in_.textSurface) {
        DrawTitledTextSurface(*in_.textSurface, titleRow_, in_.headerSlots, in_.stats);
        painter_.drawImage(QRect(q_.margin, q_.bandTop, q_.bandWidth, q_.bandHeight), *in_.textSurface);
      }
      stage_ = Stage::End;
      return true;
    case Stage::End:
      // The page is only complete once end() succeeds. Done is set either way, so the job is not
      // discarded afterwards.
      if (!painter_.end()) failed_ = true;
      stage_ = Stage::Done;
      return false;
    case Stage::Done: break;
  }
  return false;
}

}  // namespace zadezi::records
