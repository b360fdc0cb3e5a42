// The renderers at known pixels, the full-scale ladders, and the viewer: plot command, refused
// files, magnification and scrolling.
#include "Fakes.h"
#include "TempDir.h"
#include "WaveformFixture.h"
#include "records/WaveformPlot.h"
#include "records/WaveformViewer.h"

#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zadezi;
using namespace zadezi::records;

namespace {

const PlotRect kRect{0, 0, 620, 132};  // the window's plot area: H = 58, W = 571
// W = 500 over 8,000 samples: 0.0625 pixels per sample, exact in binary.
const PlotRect kExact{0, 0, 549, 132};
constexpr int kN = 8000;

bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 60; }
bool grey(const QImage& img, int x, int y) {
  const QColor c = img.pixelColor(x, y);
  return std::abs(c.red() - 100) < 8 && std::abs(c.green() - 100) < 8 && std::abs(c.blue() - 100) < 8;
}
int darkIn(const QImage& img, const QRect& r) {
  int count = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) count += qGray(img.pixel(x, y)) < 128;
  return count;
}
int whiteIn(const QImage& img, const QRect& r) { return r.width() * r.height() - darkIn(img, r); }

PlotState stateWith(double factor) {
  PlotState st;
  st.factorXY = st.factorZ = factor;
  return st;
}

}  // namespace

TEST(FullScale, CommonLadder) {
  const std::pair<double, int> cases[] = {{0, 10},       {9.99, 10},    {10, 20},    {45.6, 50},
                                          {99.9, 100},   {1199, 1200},  {2999, 3000}, {3000, 10000},
                                          {-1, 10000}};
  for (auto [peak, scale] : cases) EXPECT_EQ(CommonFullScale(peak), scale) << peak;
  WaveformHeader h;
  h.peak = {12.3, 45.6, 8.9};
  h.peakAll = std::max({h.peak[0], h.peak[1], h.peak[2]});
  EXPECT_EQ(CommonFullScale(h.peakAll), 50);
}

TEST(FullScale, PerComponentSteps) {
  const std::pair<double, double> cases[] = {{3.2, 4},      {4.0, 5},     {23.4, 30},   {20.0, 30},
                                             {23.5, 30},    {29.5, 40},   {0.5, 1},     {2989.0, 2990},
                                             {2995.0, 3000}, {4321.0, 4330}};
  for (auto [g, scale] : cases) EXPECT_NEAR(PerComponentFullScale(g), scale, 1e-9) << g;
}

TEST(CommonScalePlot, ZeroLineTicksLabelsAndFirstPoint) {
  std::vector<double> s(kN, -2000);  // -20 gal: the curve runs below the zero line
  for (int k = 1; k <= 50; ++k) s[static_cast<size_t>(k)] = 1000;  // +10 gal
  WaveformHeader h;
  h.peakAll = 45.6;  // full scale 50 gal: g = 43 / 50
  QImage b = NewPlotBitmap();
  const DrawExtent e = CommonScalePlot(b, s.data(), kN, 0, kExact, stateWith(0.01), h);
  EXPECT_EQ(e.right, 45 + 500);
  EXPECT_EQ(e.height, 116 + 16);
  // First drawn point: sample 1 at x 45, y0 + trunc(0.86 * -10) = 50.
  EXPECT_TRUE(dark(b, 45, 50));
  EXPECT_TRUE(dark(b, 200, 58 + 17));  // later samples at -20 gal
  // Dotted grey zero line along row y0 = 58 from x0 = 45 to PR.
  int greys = 0;
  for (int x = 100; x < 540; ++x) greys += grey(b, x, 58);
  EXPECT_GT(greys, 100);
  EXPECT_LT(greys, 340);
  EXPECT_FALSE(grey(b, 58, 57));
  // Ticks at y0 -+ 5d and 10d with d = 4 (vmag 1 draws only those), from xa = 40 to x0 - 10.
  for (int y : {38, 18, 78, 98}) EXPECT_TRUE(dark(b, 37, y)) << y;
  EXPECT_FALSE(dark(b, 37, 58 - 4));
  EXPECT_GT(darkIn(b, QRect(6, 33, 12, 10)), 5);  // "25" at (x0 - 39, y0 - 20 - 5)
  EXPECT_GT(darkIn(b, QRect(5, 53, 20, 10)), 5);  // " 0.0" at (x0 - 40, y0 - 5)
  // Time axis at yT = 116, a tick every 1000 samples, title in the corner.
  EXPECT_TRUE(dark(b, 300, 116));
  EXPECT_TRUE(dark(b, 45 + 62, 119));  // sample 1000 at trunc(62.5) + 45
  EXPECT_GT(darkIn(b, QRect(43, 123, 10, 9)), 2);  // "0" under the first tick
  EXPECT_GT(darkIn(b, QRect(2, 2, 38, 11)), 10);   // "X [gal]"
}

// The label as it must look: the same text drawn by itself, with the plot font, into a clean
// 32-bit image. Returns the rectangle the text covers.
QRect cleanLabel(QImage& reference, int x, int y, const QString& text) {
  QPainter p(&reference);
  p.setFont(PlotFont());
  p.setPen(Qt::black);
  const QFontMetrics m(PlotFont());
  p.drawText(x, y + m.ascent(), text);
  return QRect(x - 1, y, m.horizontalAdvance(text) + 2, m.height());
}

// Pixels of the plot bitmap in rect that differ from the reference.
int differing(const QImage& plot, const QImage& reference, const QRect& rect) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      count += plot.pixel(x, y) != reference.pixel(x, y);
  return count;
}

TEST(PlotLabels, EveryLabelLooksAsTheTextDrawnByItselfAtEveryMagnification) {
  std::vector<double> s(10000, 0);
  WaveformHeader h;
  h.peakAll = 45.6;  // full scale 50 gal
  for (int hmag : {1, 6, 10}) {
    SCOPED_TRACE(hmag);
    PlotState st = stateWith(0.01);
    st.hmag = hmag;
    QImage b = NewPlotBitmap();
    ASSERT_EQ(b.depth(), 16);
    CommonScalePlot(b, s.data(), 10000, 0, kRect, st, h);
    QImage reference(b.size(), QImage::Format_RGB32);
    reference.fill(Qt::white);
    // kRect: H = 58, y0 = 58, g = 43 / 50, d = 4, yT = 116, W = 571.
    const double xs = 571.0 / 10000 * hmag;
    const int x0 = static_cast<int>(xs) + 45;
    const int yT = 116;
    const int x10 = static_cast<int>(1000 * xs) + 45;
    const int x100 = static_cast<int>(10000 * xs) + 45;
    struct Label {
      int x, y;
      const char* text;
    };
    const Label labels[] = {
        {2, 2, "X [gal]"},         {x0 - 40, 58 - 5, " 0.0"},   {x0 - 39, 58 - 20 - 5, "25"},
        {x0 - 39, 58 + 20 - 5, "-25"}, {x0 - 39, 58 + 40 - 5, "-50"}, {45 - 20, yT + 6, "[s]"},
        {x10 - 4, yT + 7, "10  "},   {x100 - 10, yT + 7, "100 "},
    };
    for (const auto& l : labels) {
      SCOPED_TRACE(l.text);
      const QRect r = cleanLabel(reference, l.x, l.y, QString::fromLatin1(l.text));
      EXPECT_EQ(differing(b, reference, r), 0);
    }
    // No second copy of the labels anywhere along the top rows (the curve runs at row 58).
    EXPECT_EQ(differing(b, reference, QRect(45, 0, kBitmapWidth - 45, 14)), 0);
  }
}

TEST(CommonScalePlot, SecondMagnificationDrawsAllTenLevels) {
  std::vector<double> s(kN, 0);
  WaveformHeader h;
  h.peakAll = 45.6;
  PlotState st = stateWith(0.01);
  st.vmag = 2;
  QImage b = NewPlotBitmap();
  CommonScalePlot(b, s.data(), kN, 1, kExact, st, h);
  // y0 = 116, g = 1.72, d = trunc(86) / 10 = 8: every level j * 8 above and below.
  for (int j = 1; j <= 10; ++j) {
    EXPECT_TRUE(dark(b, 37, 116 - 8 * j)) << j;
    EXPECT_TRUE(dark(b, 37, 116 + 8 * j)) << j;
  }
}

TEST(PerComponentPlot, RelativeModeScaleAndFirstPoint) {
  // Sample 1 at zero selects the relative mode; 7 counts of 0.5 gal: 3.5 gal, full scale 4 gal.
  std::vector<double> s(kN, 0);
  for (int k = 2; k <= 10; ++k) s[static_cast<size_t>(k)] = 7;
  PlotState st = stateWith(0.5);
  QImage b = NewPlotBitmap();
  const DrawExtent e = PerComponentPlot(b, s.data(), kN, 2, kExact, st, WaveformHeader{});
  EXPECT_EQ(e.right, 45 - 5 + 500);
  // 8 counts full scale, q = 43 / 8: sample 2 lies at y0 + trunc(-7 * q) = 58 - 37.
  EXPECT_TRUE(dark(b, 45, 58));
  EXPECT_TRUE(dark(b, 45, 21));
  EXPECT_TRUE(dark(b, 300, 58));  // the curve back at zero covers the zero line
  // Full-scale ticks at y0 -+ 43 and half-scale at -+ 21.
  for (int y : {15, 101, 37, 79}) EXPECT_TRUE(dark(b, 37, y)) << y;
  EXPECT_GT(darkIn(b, QRect(15, 15, 8, 10)), 3);   // "4" at (x0 - 30, y0 - FS)
  EXPECT_GT(darkIn(b, QRect(10, 89, 14, 10)), 3);  // "-4" at (x0 - 35, y0 + FS - 12)
}

TEST(PerComponentPlot, OffsetModeCentresOnTheMean) {
  std::vector<double> s(kN, 100000);
  s[1] = 100000 + 500;
  PlotState st = stateWith(0.5);
  st.meanRaw[0] = 100000;
  QImage b = NewPlotBitmap();
  PerComponentPlot(b, s.data(), kN, 0, kExact, st, WaveformHeader{});
  // O = 50000 gal; c(1) = -500 counts, G = 250 gal, full scale 260 gal = 520 counts.
  EXPECT_TRUE(dark(b, 45, 58 + static_cast<int>(-500 * 43.0 / 520)));
  EXPECT_TRUE(dark(b, 300, 58));
  EXPECT_GT(darkIn(b, QRect(15, 53, 24, 10)), 5);  // "50000" at (x0 - 30, y0 - 5)
}

TEST(PerComponentPlot, BrokenFactorsAndTinyRecordsDrawWithoutFault) {
  std::vector<double> s = {5, -7, 1e9, -1e9};
  PlotState st;  // factors 0: drawn in counts
  QImage b = NewPlotBitmap();
  for (int n : {0, 1, 2, 4}) {
    PerComponentPlot(b, s.data(), n, 0, kRect, st, WaveformHeader{});
    CommonScalePlot(b, s.data(), n, 0, kRect, st, WaveformHeader{});
  }
  EXPECT_GT(darkIn(b, QRect(2, 2, 38, 11)), 10);
}

class ViewerTest : public ::testing::Test {
 protected:
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  WaveformViewer viewer{log, op};
  test::TempDir dir;

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto p = dir / name;
    test::writeFile(p, bytes);
    return p;
  }
  void SetUp() override { viewer.setPlotRect(kRect); }
};

TEST_F(ViewerTest, PlotReadsOnceChecksEachComponentAndFillsThePanel) {
  viewer.setDetailLog(true);
  const auto path = write("rec.csv", test::makeRecord({}));
  ASSERT_TRUE(viewer.plotFile(path));
  const std::string p = path.string();
  std::vector<std::string> expected = {"log \"データ管理: プロット開始 (" + p + ")\\r\\n\""};
  for (const char* axis : {"X軸", "Y軸", "Z軸"}) {
    const std::string a = axis;
    for (const std::string& l : {"データ管理: (プロット処理) ファイル読み込み終了  " + a,
                                 "データ管理: (プロット処理) データチェック終了    " + a,
                                 "データ管理: (プロット処理) データ作成終了        " + a,
                                 "データ管理: (プロット処理) 値取得終了            " + a,
                                 "データ管理: (プロット処理) ヘッダー表示終了      " + a,
                                 "データ管理: データ読込み完了 " + a,
                                 "データ管理: (プロット処理) 波形表示終了 " + a + " 0"})
      expected.push_back("log \"" + l + "\\r\\n\"");
  }
  expected.push_back("log \"データ管理: プロット完了\\r\\n\"");
  EXPECT_EQ(rec.lines, expected);

  EXPECT_EQ(viewer.sampleCount(), 10026 - 20 - 1);
  const auto& rows = viewer.panelRows();
  ASSERT_EQ(rows.size(), 36u);
  EXPECT_EQ(utf8(rows[0]), "Serial No.     123456");
  EXPECT_EQ(utf8(rows[18]), p);
  EXPECT_EQ(utf8(rows[19]), "");  // 18 header lines: slots 18 and 19 separate the groups
  EXPECT_EQ(utf8(rows[20]).rfind("平均値X: ", 0), 0u);
  EXPECT_NEAR(viewer.stats()[2].meanRaw, 980, 20);
  EXPECT_DOUBLE_EQ(viewer.header().factorXY, 0.01);
}

TEST_F(ViewerTest, AFileWithoutDataLinesShowsNoStatisticsOfTheFileBefore) {
  ASSERT_TRUE(viewer.plotFile(write("quake.csv", test::makeRecord({}))));
  ASSERT_NE(utf8(viewer.panelRows()[23]), "標準偏差X: 0.00");
  test::RecordShape shape;
  shape.totalLines = shape.headerLines + 1;  // header and title only
  const auto empty = write("empty-data.csv", test::makeRecord(shape));
  ASSERT_TRUE(viewer.plotFile(empty));
  const auto& rows = viewer.panelRows();
  EXPECT_EQ(utf8(rows[18]), empty.string());
  const char* expected[] = {"平均値X: 0.00", "平均値Y: 0.00", "平均値Z: 0.00", "標準偏差X: 0.00",
                            "標準偏差Y: 0.00", "標準偏差Z: 0.00"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(utf8(rows[static_cast<size_t>(20 + i)]), expected[i]);
  EXPECT_EQ(utf8(rows[27]), "X軸 最大値: 0.00 ");
  EXPECT_EQ(utf8(rows[28]), "      最小値: 0.00");
  for (const auto& st : viewer.stats()) EXPECT_EQ(st.meanRaw, 0);
}

TEST_F(ViewerTest, FailedCheckShowsOneBoxAndStillPlots) {
  test::RecordShape shape;
  shape.peaks = {10.0, std::nullopt, std::nullopt};  // X data peaks near 90 gal
  ASSERT_TRUE(viewer.plotFile(write("bad.csv", test::makeRecord(shape))));
  EXPECT_EQ(op.shown.size(), 1u);
  EXPECT_EQ(op.shown[0].rfind("X:不正な値が存在します。  ", 0), 0u);
  EXPECT_EQ(rec.only("log \"データ管理: (エラーチェック) X:").size(), 3u);
  EXPECT_TRUE(viewer.plotExists());
  EXPECT_GT(darkIn(viewer.bitmap(0), QRect(45, 0, 570, 116)), 500);
}

TEST_F(ViewerTest, UnusableFilesAreRefusedAndThePreviousPlotStays) {
  ASSERT_TRUE(viewer.plotFile(write("good.csv", test::makeRecord({}))));
  const QImage before = viewer.bitmap(0).copy();
  const std::string path = viewer.path();
  struct Case {
    const char* name;
    std::filesystem::path file;
    const char* message;
    const char* log;
  };
  std::string huge(50u * 1024 * 1024, '1');
  const std::filesystem::path fifo = dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {"missing", dir / "none.csv", "ファイルが開けません", "データ管理: ファイルが開けません\r\n"},
      {"directory", dir.path(), "ファイルが開けません", "データ管理: ファイルが開けません\r\n"},
      {"named pipe without a writer", fifo, "ファイルが開けません", "データ管理: ファイルが開けません\r\n"},
      {"empty", write("empty.csv", ""), "データがありません。", "データ管理: データがありません\r\n"},
      {"binary", write("bin.csv", std::string("X,Y,Z\r\n\0\x01\x02", 10)), "テキストファイルではありません。",
       "データ管理: テキストファイルではありません\r\n"},
      {"50 MB", write("huge.csv", huge), "ファイルが大きすぎます。", "データ管理: ファイルが大きすぎます\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    op.shown.clear();
    log.lines.clear();
    EXPECT_FALSE(viewer.plotFile(c.file));
    EXPECT_EQ(op.shown, std::vector<std::string>{c.message});
    EXPECT_EQ(log.lines, std::vector<std::string>{c.log});
    EXPECT_EQ(viewer.path(), path);
    EXPECT_TRUE(viewer.bitmap(0) == before);
  }
}

TEST_F(ViewerTest, BrokenTextsPlotWithAMessageAndNoFault) {
  const std::string good = test::makeRecord({});
  std::string longLines = good.substr(0, 2000);
  for (int i = 0; i < 5; ++i) longLines += std::string(100000, '7') + "," + std::string(100000, '-') + "\r\n";
  std::string badHeader = good;
  badHeader.replace(badHeader.find("Scale Factor X,Y: 1000.0"), 24, "Scale Factor X,Y: abcdef");
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"lines of 100,000 characters", longLines},
      {"non-numeric header", badHeader},
      {"no title line", std::string("just\r\nsome\r\ntext\r\n")},
      {"title at the very start", std::string("X,Y,Z\r\n1,2,3\r\n")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    op.shown.clear();
    EXPECT_TRUE(viewer.plotFile(write("broken.csv", text)));
    EXPECT_EQ(op.shown.size(), 1u);
    EXPECT_EQ(viewer.panelRows().size(), 36u);
  }
}

TEST_F(ViewerTest, MagnificationRedrawsAndMovesTheView) {
  ASSERT_TRUE(viewer.plotFile(write("rec.csv", test::makeRecord({}))));
  const int n = viewer.sampleCount();
  EXPECT_EQ(viewer.horizontalBar().maximum, 100);
  // Line and page clicks do nothing at magnification 1.
  viewer.scrollHorizontal(ScrollAction::LineForward);
  viewer.scrollVertical(ScrollAction::PageForward);
  EXPECT_EQ(viewer.hx(), 0);
  EXPECT_EQ(viewer.vy(), 0);

  viewer.setMagnification(2, 1);
  const int PR = 45 + static_cast<int>(n * (571.0 / n * 2));
  EXPECT_EQ(viewer.plotRight(), PR);
  EXPECT_EQ(viewer.hx(), 620 - PR - 5);  // moved to the end of the record
  EXPECT_EQ(viewer.horizontalBar().maximum, PR * 2);
  EXPECT_EQ(viewer.horizontalBar().position, PR * 2);
  EXPECT_TRUE(dark(viewer.bitmap(0), 1000, 116));  // the time axis is twice as long

  viewer.scrollHorizontal(ScrollAction::LineBack);
  EXPECT_EQ(viewer.hx(), 620 - PR - 5 + PR / 100);
  EXPECT_EQ(viewer.horizontalBar().position, PR * 2 - PR * 2 / 100);
  viewer.scrollHorizontal(ScrollAction::LineForward);
  viewer.scrollHorizontal(ScrollAction::PageForward);
  EXPECT_EQ(viewer.hx(), 620 - PR - 5);  // the right stop
  viewer.scrollHorizontal(ScrollAction::Thumb, PR / 2);  // a quarter of the range
  EXPECT_EQ(viewer.hx(), -(PR / 2 / 2));
  viewer.scrollHorizontal(ScrollAction::Thumb, PR);  // half way is past the right stop
  EXPECT_EQ(viewer.hx(), 620 - PR - 5);
  viewer.scrollHorizontal(ScrollAction::Thumb, -50);
  EXPECT_EQ(viewer.hx(), 0);
  EXPECT_EQ(viewer.horizontalBar().position, 0);

  viewer.setMagnification(2, 3);  // vertical only: the horizontal view stays
  EXPECT_EQ(viewer.hx(), 0);
  const int PH = 116 * 3 + 16;
  EXPECT_EQ(viewer.plotHeight(), PH);
  EXPECT_EQ(viewer.vy(), -(PH - 132) / 2);
  EXPECT_EQ(viewer.verticalBar().maximum, 3 * 132);
  EXPECT_EQ(viewer.verticalBar().page, 132);
  EXPECT_EQ(viewer.verticalBar().position, (PH - 132) / 2);
  for (int i = 0; i < 20; ++i) viewer.scrollVertical(ScrollAction::PageForward);
  EXPECT_EQ(viewer.vy(), 132 - PH);  // the bottom stop
  viewer.scrollVertical(ScrollAction::Thumb, viewer.verticalBar().position - 10);
  EXPECT_EQ(viewer.vy(), 132 - PH + 10);

  // Back to 1: the longer drawing is gone, the view back at the start.
  viewer.setMagnification(1, 1);
  EXPECT_EQ(viewer.hx(), 0);
  EXPECT_EQ(viewer.vy(), 0);
  EXPECT_EQ(whiteIn(viewer.bitmap(0), QRect(700, 0, 1000, 400)), 1000 * 400);
}

TEST_F(ViewerTest, DisplayScaleRedrawsWithTheOtherRenderer) {
  ASSERT_TRUE(viewer.plotFile(write("rec.csv", test::makeRecord({}))));
  const QImage common = viewer.bitmap(2).copy();
  const int commonRight = viewer.plotRight();
  viewer.setDisplayScale(1);
  EXPECT_FALSE(viewer.bitmap(2) == common);
  EXPECT_EQ(viewer.plotRight(), commonRight - 5);
  viewer.setDisplayScale(0);
  EXPECT_TRUE(viewer.bitmap(2) == common);
}
