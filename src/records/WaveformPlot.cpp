/*
 * Draws one component's samples as a curve with a zero line, amplitude ticks and a time axis into
 * an off-screen image. Both renderers follow the same path: frameFor turns the rectangle and
 * magnification into pixel geometry, a full scale in gal gives the vertical scale, and Canvas
 * paints over a cleared bitmap. CommonScalePlot draws count times factor against a scale taken
 * from the header peak; PerComponentPlot first subtracts a baseline and scales to the peak it
 * finds in the samples. The returned DrawExtent is what the viewer bases its scroll limits on. No
 * state is kept between calls.
 */
#include "WaveformPlot.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace zadezi::records {
namespace {

// Quantities both renderers share.
struct Frame {
  double xs = 0;  // pixels per sample at the current magnification
  int H = 0;
  int x0 = 0;
  // The amplitude axis stands 5 pixels left of x0; its ticks run from here further left to x0 -
  // 10.
  int xa = 0;
  int length = 0;  // trunc(n * xs)
};

// Only the width is magnified here; callers multiply H by vmag themselves. With right = 600 and
// bottom = 140, W is 551 and H is 62. At hmag 10 the curve is about 5,510 pixels long, which still
// fits the fixed bitmap width. With n = 0 the step is 0, so nothing is divided by zero.
Frame frameFor(int n, const PlotRect& r, const PlotState& st) {
  Frame f;
  const double W = r.right - 49;
  const double step = n > 0 ? W / n : 0;
  f.xs = step * st.hmag;
  f.H = (r.bottom - 16) / 2;
  f.x0 = Pixel(f.xs) + 45;
  f.xa = f.x0 - 5;
  f.length = Pixel(n * f.xs);
  return f;
}

// Holds a painter open on the image for its whole lifetime, so the image must outlive it. The
// solid black pen is the resting state that every other drawing call relies on.
class Canvas {
 public:
  explicit Canvas(QImage& image) : p_(&image), metrics_(PlotFont()) {
    p_.setRenderHint(QPainter::Antialiasing, false);
    p_.setFont(PlotFont());
    p_.setPen(solid());
  }
  static QPen solid() { return QPen(Qt::black, 0, Qt::SolidLine); }
  void line(int x1, int y1, int x2, int y2) { p_.drawLine(x1, y1, x2, y2); }
  void dottedLine(int x1, int y1, int x2, int y2) {
    p_.setPen(QPen(QColor(100, 100, 100), 1, Qt::DotLine));
    p_.drawLine(x1, y1, x2, y2);
    // The pen goes back to solid here, otherwise the curve and axes drawn next would come out grey
    // and dotted.
    p_.setPen(solid());
  }
  // GDI places text by its top-left corner. Text drawn straight into the 16-bit bitmap comes
  // out broken (and, in a wide bitmap, a second time further along), so each label is drawn
  // into a small 32-bit image first and laid over the bitmap: same font, no anti-aliasing.
  void text(int x, int y, const QString& s) {
    if (s.isEmpty()) return;
    constexpr int pad = 2;  // room for glyphs that reach past their advance
    // The label image is transparent, so only the glyphs cover the curve beneath. It is widened by
    // pad on both sides, and drawing it at x - pad puts the text origin back at x.
    QImage label(metrics_.horizontalAdvance(s) + 2 * pad, metrics_.height(), QImage::Format_ARGB32_Premultiplied);
    label.fill(Qt::transparent);
    {
      QPainter lp(&label);
      lp.setFont(PlotFont());
      lp.setPen(Qt::black);
      lp.drawText(pad, metrics_.ascent(), s);
    }
    p_.drawImage(x - pad, y, label);
  }
  void text(int x, int y, const std::string& s) { text(x, y, QString::fromLatin1(s.c_str())); }
  void polyline(const QPolygon& points) { p_.drawPolyline(points); }
  void clear() { p_.fillRect(QRect(0, 0, kBitmapWidth, kBitmapHeight), Qt::white); }

 private:
  QPainter p_;
  QFontMetrics metrics_;
};

// The axis lies below both halves of the plot, at twice H times vmag. Ticks come every 1,000
// samples and are labelled J / 100, so 100 samples count as one second. With bottom = 140 the
// reported height is 124 + 16 = 140 at vmag 1 and 248 + 16 = 264 at vmag 2. Only out.height is
// set; the caller fills out.right.
void timeAxis(Canvas& c, int n, const Frame& f, const PlotRect& r, int vmag, DrawExtent& out) {
  const int yT = (r.bottom - 16) * vmag;
  c.line(f.x0, yT, f.x0 + f.length, yT);
  for (int J = 0; J <= n; J += 1000) {
    const int xJ = Pixel(J * f.xs) + 45;
    c.line(xJ, yT, xJ, yT + 5);
    const std::string label = Format("%-4d", J / 100);
    if (J == 0) {
      c.text(xJ - 2, yT + 7, label);
      c.text(xJ - 20, yT + 6, std::string("[s]"));
    } else if (J == 10000) {
      // The label "100" has three digits, so it starts further left than the shorter ones to stay
      // around its tick.
      c.text(xJ - 10, yT + 7, label);
    } else {
      c.text(xJ - 4, yT + 7, label);
    }
  }
  out.height = yT + 16;
}

void title(Canvas& c, int component) {
  static const char* const titles[3] = {"X [gal]", "Y [gal]", "Z [gal]"};
  c.text(2, 2, std::string(titles[std::clamp(component, 0, 2)]));
}

int roundHalfAway(double v) { return Pixel(std::round(v)); }

}  // namespace

int Pixel(double v) {
  // NaN has to be caught first: clamp would pass it through, and casting it to int is undefined.
  // Infinities end at plus or minus 10,000,000.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -1.0e7, 1.0e7));
}

QImage NewPlotBitmap() {
  QImage image(kBitmapWidth, kBitmapHeight, QImage::Format_RGB16);
  // A new QImage has undefined contents, so it is filled at once. At two bytes per pixel one
  // bitmap takes 19.5 MB.
  image.fill(Qt::white);
  return image;
}

QFont PlotFont() {
  QFont font(QString::fromUtf8("ＭＳ ゴシック"));
  font.setPixelSize(10);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// The comparison is strict, so a peak equal to a step takes the next one: 100 gives 200, and 3000
// gives 10000. Negative and NaN peaks also end at 10000.
int CommonFullScale(double p) {
  static const int ladder[][2] = {{10, 10},     {20, 20},     {50, 50},     {100, 100},
                                  {200, 200},   {500, 500},   {1000, 1000}, {1200, 1200},
                                  {1500, 1500}, {2000, 2000}, {2500, 2500}, {3000, 3000}};
  if (p < 0 || std::isnan(p)) return 10000;
  for (const auto& step : ladder)
    if (p < step[0]) return step[1];
  return 10000;
}

double PerComponentFullScale(double g) {
  if (!std::isfinite(g)) return 10;
  if (g >= 10) {
    // e is the first decimal digit and rounds g to a whole gal before the step is chosen. 23.4
    // becomes 23 and gives 30; 29.6 becomes 30 and gives 40, because an exact multiple of 10 moves
    // up to the next.
    const int e = static_cast<int>(std::fmod(std::trunc(g * 10), 10.0));
    const double adjusted = e < 5 ? g - e / 10.0 : g + (10 - e) / 10.0;
    // The smallest multiple of 10 above; past the 2,990 gal step the same rule goes on.
    return (std::floor(adjusted / 10) + 1) * 10;
  }
  // Below 10 the scale goes up to the next whole gal, counted at three decimals: 3.25 gives 3.25 +
  // 0.75 = 4. A whole value moves up too, 4 to 5, and 0 gives 1, so the result stays above zero
  // for a zero peak.
  return g + (1000 - std::fmod(std::trunc(g * 1000), 1000.0)) / 1000;
}

DrawExtent CommonScalePlot(QImage& bitmap, const double* s, int n, int component,
                           const PlotRect& r, const PlotState& st, const WaveformHeader& header) {
  DrawExtent out;
  const Frame f = frameFor(n, r, st);
  const int F = CommonFullScale(header.peakAll);
  const int y0 = f.H * st.vmag;
  // Pixels per gal, already including vmag. The 15 pixels taken off H leave a margin beyond full
  // scale.
  const double g = static_cast<double>(f.H - 15) / F * st.vmag;
  const double factor = component == 2 ? st.factorZ : st.factorXY;

  Canvas c(bitmap);
  // Every drawing starts from white, so nothing of an earlier, shorter drawing is left behind.
  c.clear();
  c.dottedLine(f.x0, y0, f.x0 + f.length, y0);
  out.right = f.x0 + f.length;
  // Point k shows sample k + 1, so the curve runs from s[1] to s[n - 2] and needs at least three
  // samples. The amplitude is negated because y grows downward.
  if (n > 2) {
    QPolygon points;
    points.reserve(n - 2);
    for (int k = 0; k <= n - 3; ++k)
      points << QPoint(Pixel(k * f.xs) + 45, y0 + Pixel(g * -(factor * s[k + 1])));
    c.polyline(points);
  }
  timeAxis(c, n, f, r, st.vmag, out);
  title(c, component);
  c.line(f.xa, st.vmag * (r.top + 10), f.xa, st.vmag * (r.bottom - 25));
  c.line(f.xa, y0, f.x0 - 10, y0);
  c.text(f.x0 - 40, y0 - 5, std::string(" 0.0"));
  const int d = Pixel(g * F) / 10;
  const int L = Pixel(F * 0.1);
  for (int j = 1; j <= 10; ++j) {
    // At vmag 1 the ticks would be about 4 pixels apart for H = 62, less than the height of the
    // 10-pixel font, so only half and full scale are marked.
    if (st.vmag == 1 && j != 5 && j != 10) continue;
    c.line(f.xa, y0 - j * d, f.x0 - 10, y0 - j * d);
    c.text(f.x0 - 39, y0 - j * d - 5, Format("%d", j * L));
    c.line(f.xa, y0 + j * d, f.x0 - 10, y0 + j * d);
    c.text(f.x0 - 39, y0 + j * d - 5, Format("%d", -j * L));
  }
  return out;
}

DrawExtent PerComponentPlot(QImage& bitmap, const double* s, int n, int component,
                            const PlotRect& r, const PlotState& st, const WaveformHeader& header) {
  (void)header;
  DrawExtent out;
  const Frame frame = frameFor(n, r, st);
  const double m = st.meanRaw[static_cast<size_t>(std::clamp(component, 0, 2))];
  double f = component == 2 ? st.factorZ : st.factorXY;
  // A file without usable factors has failed its check already; it is drawn in counts.
  if (f == 0 || !std::isfinite(f)) f = 1;

  std::vector<double> cs(static_cast<size_t>(std::max(n, 1)), 0.0);
  double O = 0;
  const double s1 = n > 1 ? s[1] : 0;
  // Chooses the baseline. With s[1] = 1000, a mean of 990 and f = 0.01, 0 is less than 1000 and
  // the offset is used. With s[1] = 0 the test fails and the first sample becomes the baseline.
  const bool offsetMode = std::trunc(std::fabs((s1 - m) * f)) < std::trunc(std::fabs(s1));
  if (offsetMode) {
    O = std::round(m * f);
    // O is the mean in whole gal, and O / f takes it back to counts. With O = 10 and f = 0.01,
    // count 1000 lands on the zero line. cs is stored negated in both modes, so the curve below
    // needs no further sign change.
    for (int k = 1; k < n; ++k) cs[static_cast<size_t>(k)] = std::trunc(-(s[k] - O / f));
  } else {
    for (int k = 1; k < n; ++k) cs[static_cast<size_t>(k)] = std::trunc(s[0] - s[k]);
  }
  double mx = 0, mn = 0;
  if (n > 1) {
    mx = mn = cs[1];
    for (int k = 2; k < n; ++k) {
      mx = std::max(mx, cs[static_cast<size_t>(k)]);
      mn = std::min(mn, cs[static_cast<size_t>(k)]);
    }
  }
  const double Pc = std::max(std::fabs(mx), std::fabs(mn));
  // A flat record has a peak of 0 and is scaled as if it were one count. For example f = 0.01 and
  // Pc = 2340 give G = 23.4, F = 30 gal and Fc = 3000 counts.
  const double G = f * (Pc == 0 ? 1 : Pc);
  const double F = PerComponentFullScale(G);
  const double Fc = F / f;
  const double q = (frame.H - 15) / Fc;
  const double qv = q * st.vmag;
  const int y0 = frame.H * st.vmag;
  const int FS = Pixel(Fc * qv);
  const int FS2 = FS / 2;
  const int x0 = frame.x0, xa = frame.xa;

  Canvas c(bitmap);
  c.clear();
  c.dottedLine(x0, y0, x0 + frame.length, y0);
  if (n > 2) {
    QPolygon points;
    points.reserve(n - 2);
    for (int k = 0; k <= n - 3; ++k)
      points << QPoint(Pixel(k * frame.xs) + 45, y0 + Pixel(cs[static_cast<size_t>(k + 1)] * qv));
    c.polyline(points);
  }
  title(c, component);
  c.line(xa, r.top + 10, xa, st.vmag * (r.bottom - 25));
  c.line(xa, y0, x0 - 10, y0);
  c.text(x0 - 30, y0 - 5, Format("%d", Pixel(O)));
  for (int y : {y0 - FS, y0 + FS, y0 - FS2, y0 + FS2}) c.line(xa, y, x0 - 10, y);
  if (offsetMode) {
    c.text(x0 - 30, y0 - FS, Format("%d", roundHalfAway(O + F)));
    // Text is placed by its top edge, so labels of the lower ticks are raised 12 pixels to stand
    // above their tick, while the upper ones hang below theirs.
    c.text(x0 - 30, y0 + FS - 12, Format("%d", roundHalfAway(O - F)));
    const bool small = std::max(std::fabs(O + F), std::fabs(O - F)) < 11;
    // Close to zero the half-scale labels keep one decimal: O = 1 and F = 5 give 3.5 and -1.5.
    // Otherwise whole numbers are shown: O = 10 and F = 30 give 25 and -5.
    const double h = small ? F / 2 : std::round(F / 2);
    if (small) {
      c.text(x0 - 30, y0 - FS2, Format("%.1f", O + h));
      c.text(x0 - 30, y0 + FS2 - 12, Format("%.1f", O - h));
    } else {
      c.text(x0 - 30, y0 - FS2, Format("%d", roundHalfAway(O + h)));
      c.text(x0 - 30, y0 + FS2 - 12, Format("%d", roundHalfAway(O - h)));
    }
  } else {
    const int e = Pixel(F) * 10 / 20;
    if (std::abs(e) > 1) {
      c.text(x0 - 30, y0 - FS, Format("%d", 2 * e));
      c.text(x0 - 35, y0 + FS - 12, Format("%.0f", -2.0 * e));
      c.text(x0 - 30, y0 - FS2, Format("%.0f", 1.0 * e));
      c.text(x0 - 35, y0 + FS2 - 12, Format("%.0f", -1.0 * e));
    } else {
      // F = 3 gives e = 30 / 20 = 1 and comes here, because its half needs a decimal: the labels
      // are 3, -3, 1.5 and -1.5.
      const double h = F / 2;
      c.text(x0 - 30, y0 - FS, Format("%.0f", F));
      c.text(x0 - 35, y0 + FS - 12, Format("%.0f", -F));
      c.text(x0 - 30, y0 - FS2, Format("%.1f", h));
      c.text(x0 - 35, y0 + FS2 - 12, Format("%.1f", -h));
    }
  }
  timeAxis(c, n, frame, r, st.vmag, out);
  // This is 5 less than the common plot reports for the same frame; rightStop in the viewer makes
  // up for it with a larger margin.
  out.right = x0 - 5 + frame.length;
  return out;
}

}  // namespace zadezi::records
