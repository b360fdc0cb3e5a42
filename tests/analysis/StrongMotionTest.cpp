// The strong-motion figures against closed forms and against an independent numpy computation.
#include "TempDir.h"
#include "WaveformFixture.h"
#include "analysis/StrongMotion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace zadezi::analysis;
using zadezi::test::makeRecord;
using zadezi::test::RecordShape;

namespace {

constexpr double kGalPerCount = 0.01;  // the fixture's scale factor

using Samples = std::vector<std::array<int, 3>>;

// The default of 10000 samples is 100 s at 100 samples per second.
Samples quiet(int n = 10000) { return Samples(static_cast<size_t>(n), {0, 0, 0}); }

// A sine on X of amplitude gal, frequency f, with raised-cosine ramps so the oscillators start
// without a transient; between start and end seconds.
Samples sineOnX(double gal, double f, double start, double end, double ramp, int n = 10000) {
  Samples s = quiet(n);
  for (int i = 0; i < n; ++i) {
    const double t = i / 100.0;
    if (t < start || t >= end) continue;
    double env = 1;
    // The envelope rises from 0 to 1 over ramp seconds and passes 0.5 half-way; the next line
    // mirrors it at the end. With ramp 0 both lines are skipped, which avoids a division by zero
    // and leaves a burst with sharp edges.
    if (ramp > 0 && t - start < ramp) env = 0.5 - 0.5 * std::cos(M_PI * (t - start) / ramp);
    if (ramp > 0 && end - t < ramp) env = 0.5 - 0.5 * std::cos(M_PI * (end - t) / ramp);
    // Gal become whole counts: 50 gal at full envelope is 5000 counts, and rounding costs at most
    // half a count, 0.005 gal. The phase counts from start, so the sine begins at zero.
    s[static_cast<size_t>(i)][0] = static_cast<int>(std::lround(gal / kGalPerCount * env * std::sin(2 * M_PI * f * (t - start))));
  }
  return s;
}

std::string recordOf(Samples s) {
  RecordShape shape;
  // The size has to be read here, before the next line moves the samples away. It is the sum of
  // the data lines, the header lines and one more line.
  shape.totalLines = static_cast<int>(s.size()) + shape.headerLines + 1;
  shape.samples = std::move(s);
  return makeRecord(shape);
}

// A refused record is a non-fatal failure that prints the parser's reason, and the test goes on
// with an empty Record.
Record load(const std::string& text) {
  std::string error;
  auto r = RecordFromText(text, "test.csv", error);
  EXPECT_TRUE(r) << error;
  return r ? *r : Record{};
}

std::string bin() { return std::string(std::getenv("ZADEZI_BINARY_DIR")) + "/bin/"; }

std::string run(const QString& program, const QStringList& args, int* status = nullptr) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(600000)) << program.toStdString();
  if (status) *status = p.exitCode();
  return p.readAllStandardOutput().toStdString();
}

// The reference script's answer per file, in file order.
std::vector<QJsonObject> reference(const QStringList& files, bool withSi) {
  // The script prints one JSON object per line, and callers match objects to files by position.
  // The size check at the end therefore matters: one missing line would shift every later
  // comparison to the wrong file.
  QStringList args{QString::fromUtf8(std::getenv("ZADEZI_SOURCE_DIR")) + "/tests/analysis/intensity_reference.py"};
  if (!withSi) args << "--no-si";
  args << files;
  int status = -1;
  const std::string out = run("/usr/bin/python3", args, &status);
  EXPECT_EQ(status, 0);
  std::vector<QJsonObject> objects;
  for (const QByteArray& line : QByteArray::fromStdString(out).split('\n'))
    if (!line.isEmpty()) objects.push_back(QJsonDocument::fromJson(line).object());
  EXPECT_EQ(objects.size(), static_cast<size_t>(files.size()));
  return objects;
}

// The oscillator integrated by classical Runge–Kutta with many sub-steps per sample.
double rk4Velocity(const std::vector<double>& a, double dt, double period, double h) {
  // Solves x'' = -a - 2hw x' - w² x from rest and returns the velocity at the last sample. The
  // ground acceleration runs linearly between neighbouring samples, so each interval needs a[i +
  // 1] and the loop ends one sample early. Writing the bound as i + 1 < size also keeps an empty
  // input from wrapping below zero.
  const double w = 2 * M_PI / period;
  double x = 0, v = 0;
  const int sub = 200;
  const double s = dt / sub;
  auto ground = [&](size_t i, double frac) { return a[i] + (a[i + 1] - a[i]) * frac; };
  for (size_t i = 0; i + 1 < a.size(); ++i)
    for (int k = 0; k < sub; ++k) {
      auto f = [&](double frac, double xx, double vv, double& dx, double& dv) {
        dx = vv;
        dv = -ground(i, frac) - 2 * h * w * vv - w * w * xx;
      };
      // The three fractions mark the start, middle and end of the sub-step within the sample
      // interval. With dt 0.01 and 200 sub-steps, one sub-step lasts 0.00005 s.
      const double f0 = double(k) / sub, fm = (k + 0.5) / sub, f1 = double(k + 1) / sub;
      double k1x, k1v, k2x, k2v, k3x, k3v, k4x, k4v;
      f(f0, x, v, k1x, k1v);
      f(fm, x + s / 2 * k1x, v + s / 2 * k1v, k2x, k2v);
      f(fm, x + s / 2 * k2x, v + s / 2 * k2v, k3x, k3v);
      f(f1, x + s * k3x, v + s * k3v, k4x, k4v);
      x += s / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
      v += s / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
  return v;
}

}  // namespace

// The value is first rounded to two decimals, then cut to one: 4.4951 becomes 4.50 and 45 tenths,
// while 4.4949 becomes 4.49 and 44. The cut goes downwards, not towards zero, so -0.04 gives -1
// and -1.234 gives -13. Classes change at 5, 15, 25 and so on, with 5 and 6 split in halves at 50
// and 60; negative tenths stay in class 0.
TEST(StrongMotion, IntensityRoundsAtTheThirdDecimalThenCutsAndClassifies) {
  struct Case {
    double raw;
    int tenths;
    const char* cls;
  } cases[] = {
      {4.449, 44, "4"},  {4.4951, 45, "5弱"}, {4.4949, 44, "4"}, {0.4949, 4, "0"}, {0.495, 5, "1"},
      {4.99, 49, "5弱"}, {5.0, 50, "5強"},    {5.5, 55, "6弱"},  {6.0, 60, "6強"}, {6.5, 65, "7"},
      {-0.04, -1, "0"},  {-1.234, -13, "0"},  {3.5, 35, "4"},    {2.499, 25, "3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntensityTenths(c.raw), c.tenths) << c.raw;
    EXPECT_EQ(IntensityClass(IntensityTenths(c.raw)), c.cls) << c.raw;
  }
}

TEST(StrongMotion, RecursionMatchesAFinelyIntegratedOscillator) {
  std::vector<double> a(300);
  // A decaying sine with a jump of 25 at every seventh sample, so that neighbouring samples differ
  // sharply and the recursion's handling of the line between them is put to the test.
  for (size_t i = 0; i < a.size(); ++i) a[i] = 80 * std::sin(0.37 * i) * std::exp(-0.01 * i) + (i % 7 == 0 ? 25 : 0);
  for (double period : {0.1, 0.5, 2.5}) {
    std::vector<double> v;
    sdofVelocity(a, 0.01, period, 0.2, v);
    const double expected = rk4Velocity(a, 0.01, period, 0.2);
    // The tolerance is relative for velocities above 1 and absolute below, so a final velocity
    // near zero does not demand impossible precision.
    EXPECT_NEAR(v.back(), expected, 1e-7 * std::max(1.0, std::fabs(expected))) << period;
  }
}

TEST(StrongMotion, SiValueOfASineMatchesTheSteadyStateResponse) {
  const double amplitude = 50;  // gal
  const Record r = load(recordOf(sineOnX(amplitude, 1.0, 0, 100, 10)));
  const SiValue si = ComputeSi(r);
  const double big = 2 * M_PI * 1.0;
  double integral = 0;
  const int steps = 24000;
  // Trapezoid rule over periods from 0.1 to 2.5 s, with half weight on the two end points. Each
  // term is the steady velocity amplitude of an oscillator with damping 0.2 under the 1 Hz sine.
  // At a period of 1 s the first square vanishes and sv = 50 / (0.4 · 2π), about 19.9 kine.
  for (int k = 0; k <= steps; ++k) {
    const double t = 0.1 + 2.4 * k / steps;
    const double w = 2 * M_PI / t;
    const double sv = big * amplitude / std::sqrt(std::pow(w * w - big * big, 2) + std::pow(2 * 0.2 * w * big, 2));
    integral += (k == 0 || k == steps ? 0.5 : 1.0) * sv * 2.4 / steps;
  }
  const double expected = integral / 2.4;
  EXPECT_NEAR(si.value, expected, 0.01 * expected);
  std::printf("SI of the sine %.4f kine, steady state %.4f kine (%+.3f %%)\n", si.value, expected,
              100 * (si.value / expected - 1));
  // Only X moves, so the axis is 0°. An axis repeats after 180°, which makes 179° a direct
  // neighbour of 0° just as 1° is.
  EXPECT_TRUE(si.direction == 0 || si.direction == 179 || si.direction == 1) << si.direction;
}

TEST(StrongMotion, IntensityOfASineMatchesTheFilterGainAtOneHertz) {
  const double amplitude = 50;
  const Intensity in = ComputeIntensity(load(recordOf(sineOnX(amplitude, 1.0, 0, 100, 10))));
  // y is the frequency divided by 10 Hz, here 1/10. The last factor of the gain is the low-cut
  // filter, whose exponent is (1 / 0.5)³ = 8. The filter's factor for the period, the square root
  // of 1/f, is 1 at 1 Hz and so does not appear.
  const double y = 0.1;
  const double gain = std::pow(1 + 0.694 * std::pow(y, 2) + 0.241 * std::pow(y, 4) + 0.0557 * std::pow(y, 6) +
                                   0.009664 * std::pow(y, 8) + 0.00134 * std::pow(y, 10) + 0.000155 * std::pow(y, 12),
                               -0.5) *
                      std::sqrt(1 - std::exp(-8.0));
  ASSERT_TRUE(in.measurable);
  // The sine keeps its full amplitude for 80 s, so the level exceeded for 0.3 s in total lies
  // almost at the peak and the amplitude can stand for a0. With a gain of about 0.996 the formula
  // gives about 4.33, well inside class 4.
  EXPECT_NEAR(in.raw, 2 * std::log10(amplitude * gain) + 0.94, 0.01);
  EXPECT_EQ(in.className, "4");
}

TEST(StrongMotion, PeaksOfASineAndItsIntegrals) {
  const double amplitude = 50, f = 1.0;
  const Peaks p = ComputePeaks(load(recordOf(sineOnX(amplitude, f, 0, 100, 10))));
  EXPECT_NEAR(p.pga[0], amplitude, 0.02);
  EXPECT_EQ(p.pga[1], 0);
  // Y and Z are zero throughout, so the horizontal and the three-component resultants must both
  // equal the peak on X.
  EXPECT_NEAR(p.pgaHorizontal, p.pga[0], 1e-9);
  EXPECT_NEAR(p.pgaVector, p.pga[0], 1e-9);
  const double w = 2 * M_PI * f;
  // Integrating a sine divides its amplitude by w: 50 gal at 1 Hz gives about 7.96 kine and,
  // integrated once more, about 1.27 cm.
  EXPECT_NEAR(p.pgv[0], amplitude / w, 0.02 * amplitude / w);
  EXPECT_NEAR(p.pgd[0], amplitude / (w * w), 0.03 * amplitude / (w * w));
}

TEST(StrongMotion, AgreesWithTheNumpyReference) {
  zadezi::test::TempDir dir;
  QStringList files;
  // Each record goes to disk because the script and LoadRecord must read the same bytes. The order
  // of the add calls fixes the indexes used further down.
  auto add = [&](const std::string& name, const std::string& text) {
    zadezi::test::writeFile(dir / name, text);
    files << QString::fromStdString((dir / name).string());
  };
  for (int n = 1; n <= 5; ++n)
    add("sim" + std::to_string(n) + ".csv", run(QString::fromStdString(bin() + "quaxel-sim"), {"--print-record", QString::number(n)}));
  for (int n = 1; n <= 3; ++n)
    add("sim-seed7-" + std::to_string(n) + ".csv",
        run(QString::fromStdString(bin() + "quaxel-sim"), {"--seed", "7", "--naming", "ewnsud", "--print-record", QString::number(n)}));
  add("sine.csv", recordOf(sineOnX(50, 1.0, 0, 100, 10)));
  // 10 Hz bursts whose time above the level lies near the 0.3 s that a0 asks for.
  for (double seconds : {0.25, 0.3, 0.35, 0.5})
    add("burst" + std::to_string(int(seconds * 100)) + ".csv", recordOf(sineOnX(300, 10.0, 20, 20 + seconds, 0)));
  add("zeros.csv", recordOf(quiet()));

  const auto ref = reference(files, false);
  ASSERT_EQ(ref.size(), static_cast<size_t>(files.size()));
  double worst = 0;
  for (int i = 0; i < files.size(); ++i) {
    std::string error;
    auto r = LoadRecord(files[i].toStdString(), error);
    ASSERT_TRUE(r) << error;
    const Intensity in = ComputeIntensity(*r);
    const QJsonObject& o = ref[static_cast<size_t>(i)];
    SCOPED_TRACE(files[i].toStdString());
    EXPECT_EQ(QString::fromStdString(in.className), o["class"].toString());
    if (o["intensity_raw"].isNull()) {
      EXPECT_FALSE(in.measurable);
      continue;
    }
    ASSERT_TRUE(in.measurable);
    // The largest difference is only collected for the printed summary; the EXPECT_NEAR lines
    // decide whether the test passes.
    worst = std::max(worst, std::fabs(in.raw - o["intensity_raw"].toDouble()));
    EXPECT_NEAR(in.raw, o["intensity_raw"].toDouble(), 0.01);
    const Peaks p = ComputePeaks(*r);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.pga[static_cast<size_t>(c)], o["pga"].toArray()[c].toDouble(), 1e-6);
  }
  std::printf("largest |dI| against the reference: %.2e over %lld records\n", worst, static_cast<long long>(files.size()));

  // The SI value by the reference's matrix-exponential oscillator, on three of them.
  const QStringList some{files[0], files[3], files[5]};
  // By the order of the add calls these are sim1, sim4 and the first record made with seed 7. All
  // need an SI value other than zero, because the relative difference below divides by it.
  const auto refSi = reference(some, true);
  ASSERT_EQ(refSi.size(), 3u);
  double worstSi = 0;
  for (int i = 0; i < some.size(); ++i) {
    std::string error;
    auto r = LoadRecord(some[i].toStdString(), error);
    ASSERT_TRUE(r);
    const double expected = refSi[static_cast<size_t>(i)]["si"].toDouble();
    const double si = ComputeSi(*r).value;
    worstSi = std::max(worstSi, std::fabs(si / expected - 1));
    EXPECT_NEAR(si, expected, 1e-3 * expected) << some[i].toStdString();
  }
  std::printf("largest relative SI difference against the reference: %.2e\n", worstSi);
}

TEST(StrongMotion, BadInputGivesClearResultsOrClearErrors) {
  // All zeros: no level, class 0, no logarithm of zero.
  {
    const Record r = load(recordOf(quiet()));
    const Analysis a = Analyse(r);
    EXPECT_FALSE(a.intensity.measurable);
    EXPECT_EQ(a.intensity.className, "0");
    EXPECT_EQ(a.intensity.a0, 0);
    EXPECT_TRUE(std::isfinite(a.si.value));
    EXPECT_EQ(a.si.value, 0);
    EXPECT_EQ(a.peaks.pgv[0], 0);
  }
  struct Refused {
    const char* name;
    std::string scale;
    int samples;
    const char* error;
  } refused[] = {
      {"zero factor", "Scale Factor X,Y: 0.0[gal]/100000[count] Z: 1000.0[gal]/100000[count]", 10000, "スケールファクター"},
      {"zero divisor", "Scale Factor X,Y: 1000.0[gal]/0[count] Z: 1000.0[gal]/100000[count]", 10000, "スケールファクター"},
      {"infinite", "Scale Factor X,Y: 1e999[gal]/100000[count] Z: 1000.0[gal]/100000[count]", 10000, "スケールファクター"},
      {"no factor line", "Comment", 10000, "スケールファクター"},
      {"one sample", RecordShape{}.scaleLine, 1, "短すぎます"},
      {"29 samples", RecordShape{}.scaleLine, 29, "短すぎます"},
  };
  // Each row breaks one thing: the factor rows keep a full 10000 samples, and the short rows keep
  // the fixture's valid factor line. The expected text in the error thus shows which check refused
  // the record.
  for (const Refused& c : refused) {
    RecordShape shape;
    shape.scaleLine = c.scale;
    shape.samples = zadezi::test::syntheticQuake(c.samples);
    shape.totalLines = c.samples + shape.headerLines + 1;
    std::string error;
    EXPECT_FALSE(RecordFromText(makeRecord(shape), "x.csv", error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  // 30 samples are 0.3 s: the least the intensity can be computed from; the check fails (length).
  {
    const Record r = load(recordOf(Samples(zadezi::test::syntheticQuake(30))));
    EXPECT_FALSE(r.checkPassed);
    EXPECT_EQ(r.size(), 30);
    EXPECT_TRUE(ComputeIntensity(r).measurable);
  }
  // 10,100 data lines: all analysed, the check fails; more are cut, and the record says so.
  for (int n : {10100, 10250}) {
    const Record r = load(recordOf(zadezi::test::syntheticQuake(n)));
    EXPECT_FALSE(r.checkPassed);
    EXPECT_EQ(r.size(), 10100);
    // The limit itself is not a cut: 10100 lines are kept whole, whereas 10250 lose their last 150
    // and set truncated.
    EXPECT_EQ(r.truncated, n > 10100);
    EXPECT_TRUE(std::isfinite(Analyse(r).si.value));
  }
}

TEST(StrongMotion, HeaderGivesRateStationAndStartTime) {
  std::string text = makeRecord({});
  Record r = load(text);
  EXPECT_TRUE(r.checkPassed);
  EXPECT_EQ(r.sampleRate, 100);
  EXPECT_EQ(r.station, "ABC");
  ASSERT_TRUE(r.startLocal);
  EXPECT_EQ(r.startLocal->year, 2024);
  EXPECT_EQ(r.startLocal->minute, 6);
  // Without a time zone line the offset is taken as nine hours, 540 minutes, and
  // utcOffsetFromRecord tells that it was assumed.
  EXPECT_EQ(r.utcOffsetMinutes, 9 * 60);
  EXPECT_FALSE(r.utcOffsetFromRecord);
  const size_t at = text.find("Comment        first light");
  // 26 is the length of the comment line being replaced. The erase that follows searches backwards
  // from size() - 3 to pass over the final line end, so it finds the one before the last line and
  // removes that line whole.
  text.replace(at, 26, "Sampling Rate(Hz),200\r\nTime Zone,UTC-03:30");
  // Two lines where one was: drop a data line to keep the line count.
  text.erase(text.rfind("\r\n", text.size() - 3) + 2);
  r = load(text);
  EXPECT_TRUE(r.checkPassed);
  EXPECT_EQ(r.sampleRate, 200);
  // The sign covers the minutes as well: -(3 · 60 + 30) = -210.
  EXPECT_EQ(r.utcOffsetMinutes, -210);
  EXPECT_TRUE(r.utcOffsetFromRecord);
  for (const char* rate : {"Sampling Rate(Hz),0", "Sampling Rate(Hz),-100", "Sampling Rate(Hz),1e9", "Sampling Rate(Hz),none"}) {
    // Every bad rate goes into a fresh copy, because the search needs the original 21 characters
    // of the valid rate line.
    std::string t = text;
    t.replace(t.find("Sampling Rate(Hz),200"), 21, rate);
    std::string error;
    EXPECT_FALSE(RecordFromText(t, "x.csv", error)) << rate;
    EXPECT_NE(error.find("サンプリング周波数が不正です"), std::string::npos) << rate << ": " << error;
  }
}
