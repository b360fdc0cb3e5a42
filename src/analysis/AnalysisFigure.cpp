/*
 * Loads and analyses one strong-motion record and draws the outcome as a single page: the filtered
 * vector sum, the results with a table of peaks, and two spectra. AnalyseFile gathers the record,
 * its analysis and its spectra in a FigureData; from then on the figure only formats and draws.
 * paint() fits a page of fixed size into the target, and image() goes through paint(), so both
 * give the same layout. The page takes its texts from the same methods that callers can use on
 * their own. Without data those return empty lists and the page shows a hint.
 */
#include "AnalysisFigure.h"

#include "app/Cp932.h"

#include <QFileInfo>
#include <QFont>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zadezi::analysis {
namespace {

const QColor kComponentColours[3] = {QColor(192, 57, 43), QColor(33, 102, 172), QColor(27, 120, 55)};
const QString kFace = QString::fromUtf8("ＭＳ ゴシック");

QString u(const std::string& s) { return QString::fromStdString(s); }
QString num(double v, int decimals) { return u(FormatNumber(v, decimals)); }

struct Axis {
  double lo = 0, hi = 1;
  bool log = false;
  QString label;
  double map(double v, double a, double b) const {
    const double t = log ? (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) : (v - lo) / (hi - lo);
    return a + t * (b - a);
  }
};

// Borrows its vectors, which must outlive the drawPlot call. An empty name keeps the series out of
// the legend.
struct Series {
  const std::vector<double>* x;
  const std::vector<double>* y;
  QColor colour;
  QString name;
};

// Rounds range / wanted up to 1, 2, 5 or 10 times a power of ten, so there are about wanted steps
// or fewer. A range of 12 with 5 wanted: 2.4 becomes 5. The range must be positive, as its
// logarithm is taken.
double niceStep(double range, int wanted) {
  const double raw = range / wanted;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

// Three decimals without trailing zeros: 0.500 becomes 0.5 and 20.000 becomes 20. The loop ends
// once the point is gone, so the zero of 20 stays. Very small and very large values use the short
// form, 200000 as 2e+05, to fit the label's box.
QString tickText(double v) {
  if (v != 0 && (std::fabs(v) < 0.01 || std::fabs(v) >= 100000)) return QString::number(v, 'g', 2);
  QString s = QString::number(v, 'f', 3);
  while (s.contains('.') && (s.endsWith('0') || s.endsWith('.'))) s.chop(1);
  return s;
}

// Sizes are in pixels of the page, not points, so text scales with the painter and not with the
// device's resolution. Qt takes no pixel size below 1.
void font(QPainter& p, double size, bool bold = false) {
  QFont f(kFace);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  f.setBold(bold);
  p.setFont(f);
}

// Draws grid and ticks, then the curves, then the legend and frame on top. A negative level means
// no level line. The painter keeps the last font and pen, so callers set their own afterwards.
void drawPlot(QPainter& p, const QRectF& box, const QString& title, const Axis& ax, const Axis& ay,
              const std::vector<Series>& series, double level = -1, const QString& levelText = {}) {
  // The margins hold the title above, the tick labels and the turned axis label on the left, and
  // tick labels and axis label below.
  const QRectF frame = box.adjusted(70, 34, -10, -46);
  font(p, 18, true);
  p.setPen(Qt::black);
  p.drawText(QRectF(box.left(), box.top(), box.width(), 28), Qt::AlignLeft | Qt::AlignVCenter, title);
  font(p, 14);
  const QPen grid(QColor(220, 220, 220), 1);
  const QPen axisPen(Qt::black, 1.2);
  auto xAt = [&](double v) { return ax.map(v, frame.left(), frame.right()); };
  // Bottom comes first because the painter's y grows downwards.
  auto yAt = [&](double v) { return ay.map(v, frame.bottom(), frame.top()); };
  // Ticks and grid.
  auto ticks = [&](const Axis& a, bool horizontal) {
    std::vector<std::pair<double, bool>> t;  // value, labelled
    if (a.log) {
      // Ticks at 1 to 9 times each power of ten, with only the powers labelled: an axis from 0.05
      // to 50 shows 0.1, 1 and 10. The 0.1 % margin keeps a tick at either end that rounding in
      // pow puts just outside.
      for (int e = static_cast<int>(std::floor(std::log10(a.lo))); e <= static_cast<int>(std::ceil(std::log10(a.hi))); ++e)
        for (int m = 1; m <= 9; ++m) {
          const double v = m * std::pow(10.0, e);
          if (v >= a.lo * 0.999 && v <= a.hi * 1.001) t.push_back({v, m == 1});
        }
    } else {
      const double step = niceStep(a.hi - a.lo, horizontal ? 10 : 5);
      // Starts at the first multiple of step inside the range. The small allowance at the top
      // keeps the last tick when repeated addition overshoots slightly.
      for (double v = std::ceil(a.lo / step) * step; v <= a.hi + step * 1e-6; v += step) t.push_back({v, true});
    }
    for (auto [v, labelled] : t) {
      p.setPen(grid);
      if (horizontal) p.drawLine(QPointF(xAt(v), frame.top()), QPointF(xAt(v), frame.bottom()));
      else p.drawLine(QPointF(frame.left(), yAt(v)), QPointF(frame.right(), yAt(v)));
      p.setPen(axisPen);
      const double len = labelled ? 7 : 4;
      if (horizontal) p.drawLine(QPointF(xAt(v), frame.bottom()), QPointF(xAt(v), frame.bottom() + len));
      else p.drawLine(QPointF(frame.left() - len, yAt(v)), QPointF(frame.left(), yAt(v)));
      if (!labelled) continue;
      if (horizontal)
        p.drawText(QRectF(xAt(v) - 40, frame.bottom() + 8, 80, 18), Qt::AlignHCenter | Qt::AlignTop, tickText(v));
      else
        p.drawText(QRectF(frame.left() - 68, yAt(v) - 9, 60, 18), Qt::AlignRight | Qt::AlignVCenter, tickText(v));
    }
  };
  ticks(ax, true);
  ticks(ay, false);
  p.drawText(QRectF(frame.left(), frame.bottom() + 26, frame.width(), 20), Qt::AlignHCenter, ax.label);
  // The origin moves to the middle of the left edge before the turn, so the label reads upwards
  // and the frame's height becomes its width.
  p.save();
  p.translate(box.left() + 12, frame.center().y());
  p.rotate(-90);
  p.drawText(QRectF(-frame.height() / 2, -10, frame.height(), 20), Qt::AlignCenter, ay.label);
  p.restore();

  // Curves may run past the axis limits; the clip cuts them at the frame. It is lifted again
  // before the level text and the legend.
  p.save();
  p.setClipRect(frame);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (const Series& s : series) {
    QPainterPath path;
    bool started = false;
    // The shorter vector sets the number of points.
    for (size_t i = 0; i < s.x->size() && i < s.y->size(); ++i) {
      const double xv = (*s.x)[i], yv = (*s.y)[i];
      // A value that is not finite, or not positive on a log axis, has no position. It breaks the
      // line, and the next good point starts a new piece instead of bridging the gap.
      if ((ax.log && !(xv > 0)) || (ay.log && !(yv > 0)) || !std::isfinite(xv) || !std::isfinite(yv)) {
        started = false;
        continue;
      }
      const QPointF pt(xAt(xv), yAt(yv));
      if (!started) path.moveTo(pt);
      else path.lineTo(pt);
      started = true;
    }
    p.setPen(QPen(s.colour, 1.3));
    p.drawPath(path);
  }
  if (level >= 0) {
    QPen dashed(QColor(200, 0, 0), 1.6, Qt::DashLine);
    p.setPen(dashed);
    p.drawLine(QPointF(frame.left(), yAt(level)), QPointF(frame.right(), yAt(level)));
  }
  p.restore();
  if (level >= 0 && !levelText.isEmpty()) {
    p.setPen(QColor(200, 0, 0));
    font(p, 15, true);
    p.drawText(QRectF(frame.right() - 300, yAt(level) - 22, 294, 20), Qt::AlignRight | Qt::AlignVCenter, levelText);
  }
  // Legend.
  font(p, 14);
  double lx = frame.right() - 8;
  // Laid out from the right edge, last series first, so the names read in their order from left to
  // right. The test comes before the decrement takes effect, which keeps the unsigned index from
  // going below zero.
  for (size_t i = series.size(); i-- > 0;) {
    if (series[i].name.isEmpty()) continue;
    const double w = 30 + p.fontMetrics().horizontalAdvance(series[i].name);
    lx -= w + 10;
    p.setPen(QPen(series[i].colour, 2));
    p.drawLine(QPointF(lx, frame.top() + 14), QPointF(lx + 22, frame.top() + 14));
    p.setPen(Qt::black);
    p.drawText(QPointF(lx + 26, frame.top() + 19), series[i].name);
  }
  // The frame comes last so that it covers the ends of grid and curves. Without a brush its inside
  // stays as drawn.
  p.setPen(axisPen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(frame);
}

// Decades that hold the positive values of the series, at most `span` decades below the top.
Axis logRange(const std::vector<const std::vector<double>*>& ys, double span, const QString& label) {
  double hi = 0;
  for (auto* y : ys)
    for (double v : *y)
      if (std::isfinite(v)) hi = std::max(hi, v);
  Axis a;
  a.log = true;
  a.label = label;
  // Nothing positive to show, as in a record of zeros: a fixed range keeps the logarithms valid.
  if (!(hi > 0)) {
    a.lo = 0.01;
    a.hi = 1;
    return a;
  }
  double lo = hi;
  for (auto* y : ys)
    for (double v : *y)
      if (v > 0 && std::isfinite(v)) lo = std::min(lo, v);
  // The small addition moves a peak on an exact power up a decade, so 100 gives a top of 1000 and
  // the curve never touches the frame. For values from 0.003 to 250 and a span of 4, the top is
  // 1000 and the bottom 0.1, since the span outweighs 0.001.
  a.hi = std::pow(10.0, std::ceil(std::log10(hi) + 1e-9));
  a.lo = std::max(std::pow(10.0, std::floor(std::log10(lo))), a.hi * std::pow(10.0, -span));
  // Equal ends would make Axis::map divide by zero.
  if (a.lo >= a.hi) a.lo = a.hi / 10;
  return a;
}

}  // namespace

// An index outside 0 to 2 is moved to the nearest component, so the tables are never read past
// their ends.
QString ComponentName(const Record& r, int c) {
  static const char* const xyz[3] = {"X", "Y", "Z"};
  static const char* const enz[3] = {"EW", "NS", "UD"};
  const size_t i = c <= 0 ? 0 : c >= 2 ? 2 : static_cast<size_t>(c);
  return QString::fromLatin1(r.xyNaming ? xyz[i] : enz[i]);
}

// Gives nothing if the record cannot be loaded; error is then LoadRecord's to fill.
std::optional<FigureData> AnalyseFile(const QString& path, std::string& error) {
  auto record = LoadRecord(std::filesystem::path(path.toStdString()), error);
  if (!record) return std::nullopt;
  FigureData d;
  d.path = path;
  d.analysis = Analyse(*record);
  d.spectra = ComputeSpectra(*record);
  // Moved last, because the analysis and the spectra above still read the record.
  d.record = std::move(*record);
  return d;
}

// An intensity that is not measurable gets a fixed text instead of a number. The unit's own values
// follow only if the record has at least one, with "-" for the other.
QStringList AnalysisFigure::resultLines() const {
  if (!data_) return {};
  const Intensity& in = data_->analysis.intensity;
  const SiValue& si = data_->analysis.si;
  QStringList l;
  l << (in.measurable ? QString::fromUtf8("計測震度 %1 (計算値 %2)").arg(num(in.value(), 1), num(in.raw, 3))
                      : QString::fromUtf8("計測震度 0.5 未満 (揺れなし)"));
  l << QString::fromUtf8("震度階級 %1").arg(u(in.className));
  l << QString::fromUtf8("a0 %1 gal (合計 0.3 秒以上の値)").arg(num(in.a0, 2));
  l << QString::fromUtf8("SI値 %1 kine (方向 %2°)").arg(num(si.value, 2)).arg(si.direction);
  const Record& r = data_->record;
  if (r.unitIntensity || r.unitSi)
    l << QString::fromUtf8("装置の値: 計測震度 %1  SI値 %2")
             .arg(r.unitIntensity ? num(*r.unitIntensity, 1) : QString("-"), r.unitSi ? num(*r.unitSi, 1) : QString("-"));
  return l;
}

// Cells are separated by tabs, and paintFigure splits the rows at them again. Each row has five
// cells; "-" fills those without a value so that the columns stay in line. The first row is the
// heading.
QStringList AnalysisFigure::peakTableRows() const {
  if (!data_) return {};
  const Peaks& pk = data_->analysis.peaks;
  QStringList rows;
  rows << QString::fromUtf8("成分\tPGA gal\t時刻 s\tPGV kine\tPGD cm");
  for (int c = 0; c < 3; ++c) {
    const size_t k = static_cast<size_t>(c);
    rows << ComponentName(data_->record, c) + "\t" + num(pk.pga[k], 2) + "\t" + num(pk.pgaTime[k], 2) + "\t" + num(pk.pgv[k], 2) +
                "\t" + num(pk.pgd[k], 2);
  }
  rows << QString::fromUtf8("水平合成\t") + num(pk.pgaHorizontal, 2) + "\t" + num(pk.pgaHorizontalTime, 2) + "\t" +
              num(pk.pgvHorizontal, 2) + "\t-";
  rows << QString::fromUtf8("3成分合成\t") + num(pk.pgaVector, 2) + "\t" + num(pk.pgaVectorTime, 2) + "\t-\t-";
  return rows;
}

QStringList AnalysisFigure::warningLines() const {
  QStringList l;
  if (!data_) return l;
  for (const auto& w : data_->record.warnings) l << u(w);
  return l;
}

// The smaller of the two ratios keeps the page's shape, and the space left over is split evenly on
// both sides. The translation comes before the scaling, so its offsets are in units of the target.
void AnalysisFigure::paint(QPainter& painter, const QRectF& target) const {
  const double scale = std::min(target.width() / kWidth, target.height() / kHeight);
  painter.save();
  painter.translate(target.left() + (target.width() - kWidth * scale) / 2, target.top() + (target.height() - kHeight * scale) / 2);
  painter.scale(scale, scale);
  painter.fillRect(QRectF(0, 0, kWidth, kHeight), Qt::white);
  paintFigure(painter);
  painter.restore();
}

// The height follows from the page's proportions, so paint() fills the image with no more than a
// rounding margin.
QImage AnalysisFigure::image(int width) const {
  const int height = static_cast<int>(std::lround(width * kHeight / kWidth));
  // RGB32: text drawn into a 16-bit image comes out broken.
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  paint(p, QRectF(0, 0, width, height));
  return img;
}

// Works in page units throughout; paint() has already set the scale and the white ground.
void AnalysisFigure::paintFigure(QPainter& p) const {
  p.setPen(Qt::black);
  if (!data_) {
    font(p, 24);
    p.drawText(QRectF(0, 0, kWidth, kHeight), Qt::AlignCenter,
               QString::fromUtf8("記録がありません。ファイル > 開く で波形ファイルを選んでください。"));
    return;
  }
  const FigureData& d = *data_;
  const Record& r = d.record;
  font(p, 24, true);
  p.drawText(QRectF(20, 10, kWidth - 40, 32), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8("強震動解析  ") + QFileInfo(d.path).fileName());
  font(p, 16);
  QString start = QString::fromUtf8("不明");
  if (r.startLocal) {
    const CivilTime& t = *r.startLocal;
    char b[48];
    std::snprintf(b, sizeof b, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    start = QString::fromLatin1(b);
  }
  const int off = r.utcOffsetMinutes;
  // The sign is written separately and the parts are taken from the absolute value: -90 minutes
  // gives UTC-01:30, 540 gives UTC+09:00.
  const QString zone = QString::asprintf("UTC%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
  p.drawText(QRectF(20, 44, kWidth - 40, 24), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8("観測点 %1   シリアル番号 %2   記録開始 %3 (%4)   %5 Hz   %6 サンプル   検査 %7")
                 .arg(r.station.empty() ? QString::fromUtf8("不明") : fromCp932(r.station),
                      r.serial.empty() ? QString::fromUtf8("不明") : fromCp932(r.serial), start, zone, num(r.sampleRate, 0))
                 .arg(r.size())
                 .arg(r.checkPassed ? QString::fromUtf8("合格") : QString::fromUtf8("不合格")));
  const QStringList warnings = warningLines();
  // The line has room for the first two warnings; warningLines() gives them all.
  if (!warnings.isEmpty()) {
    p.setPen(QColor(200, 0, 0));
    font(p, 15, true);
    p.drawText(QRectF(20, 70, kWidth - 40, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("注意: ") + warnings.mid(0, 2).join(QString::fromUtf8(" / ")));
    p.setPen(Qt::black);
  }

  // The filtered vector sum and its a0 level.
  const Intensity& in = d.analysis.intensity;
  std::vector<double> time(in.vectorSum.size());
  // At 100 Hz, sample 250 lies at 2.5 s. The vector has to live until drawPlot returns, as the
  // series only points to it.
  for (size_t i = 0; i < time.size(); ++i) time[i] = static_cast<double>(i) / r.sampleRate;
  // At least 0.01 s long, so that a record of one sample or none still has an axis of some width.
  Axis ax{0, std::max(time.empty() ? 1.0 : time.back(), 0.01), false, QString::fromUtf8("時間 [s]")};
  double top = 0;
  for (double v : in.vectorSum) top = std::max(top, v);
  // Leaves 15 % above the highest value; a flat zero trace gets an axis from 0 to 1.
  Axis ay{0, top > 0 ? top * 1.15 : 1.0, false, "gal"};
  drawPlot(p, QRectF(20, 96, 1080, 430), QString::fromUtf8("フィルター処理後の3成分ベクトル合成加速度"), ax, ay,
           {{&time, &in.vectorSum, QColor(60, 60, 60), QString()}}, in.measurable ? in.a0 : -1,
           QString::fromUtf8("a0 = %1 gal").arg(num(in.a0, 2)));

  // Results and the peak table.
  const double bx = 1125;
  const QStringList lines = resultLines();
  font(p, 34, true);
  p.drawText(QRectF(bx, 100, 460, 44), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8("震度 %1").arg(u(in.className)));
  font(p, 20);
  double y = 152;
  for (const QString& l : lines) {
    p.drawText(QRectF(bx, y, 470, 28), Qt::AlignLeft | Qt::AlignVCenter, l);
    y += 30;
  }
  y += 16;
  const QStringList rows = peakTableRows();
  // Left edges and widths of the five columns; they belong together and to the cell count of
  // peakTableRows().
  const double cols[5] = {bx, bx + 86, bx + 196, bx + 276, bx + 376};
  const double widths[5] = {84, 100, 74, 94, 84};
  for (int i = 0; i < rows.size(); ++i) {
    const QStringList cells = rows[i].split('\t');
    font(p, i == 0 ? 14 : 17, i == 0);
    for (int c = 0; c < cells.size() && c < 5; ++c)
      p.drawText(QRectF(cols[c], y, widths[c], 26), (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, cells[c]);
    y += i == 0 ? 26 : 27;
    if (i == 0) p.drawLine(QPointF(bx, y), QPointF(bx + 460, y));
  }
  font(p, 13);
  p.setPen(QColor(90, 90, 90));
  p.drawText(QRectF(bx, y + 6, 470, 60), Qt::TextWordWrap,
             QString::fromUtf8("平均値を除去。速度・変位は台形積分の後に最小二乗直線を除去。SI値は減衰 0.2、周期 0.1〜2.5 秒、水平 1° 毎の最大。"));
  p.setPen(Qt::black);

  // Spectra.
  const Spectra& s = d.spectra;
  std::vector<Series> fourier, response;
  // The series point into the spectra held by data_, so nothing is copied.
  for (int c = 0; c < 3; ++c) {
    fourier.push_back({&s.frequency, &s.fourierSmoothed[static_cast<size_t>(c)], kComponentColours[c], ComponentName(r, c)});
    response.push_back({&s.periods, &s.sa[static_cast<size_t>(c)], kComponentColours[c], ComponentName(r, c)});
  }
  const double nyquist = r.sampleRate / 2;
  // Ends at half the sampling rate, where the spectrum ends, and at 50 Hz at most: 100 Hz gives
  // 50, 40 Hz gives 20. The lower bound of 0.1 keeps the end above 0.05.
  Axis fx{0.05, std::max(0.1, std::min(50.0, nyquist)), true, QString::fromUtf8("周波数 [Hz]")};
  // One range for the three components, so their curves can be compared, and at most four decades,
  // so tiny values do not flatten the rest.
  Axis fy = logRange({&s.fourierSmoothed[0], &s.fourierSmoothed[1], &s.fourierSmoothed[2]}, 4, QString::fromUtf8("gal·s"));
  drawPlot(p, QRectF(20, 560, 770, 550), QString::fromUtf8("フーリエ振幅スペクトル (Parzen 0.1 Hz)"), fx, fy, fourier);
  Axis px{0.02, 10, true, QString::fromUtf8("周期 [s]")};
  Axis py = logRange({&s.sa[0], &s.sa[1], &s.sa[2]}, 4, QString::fromUtf8("gal"));
  drawPlot(p, QRectF(810, 560, 770, 550), QString::fromUtf8("加速度応答スペクトル (減衰 5%)"), px, py, response);
}

}  // namespace zadezi::analysis
