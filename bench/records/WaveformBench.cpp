// Checking and reading one 10,026-line record, and drawing its three components.
#include "WaveformFixture.h"
#include "records/WaveformFile.h"
#include "records/WaveformPlot.h"

#include <QFont>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace zadezi::records;

namespace {

// Made on the first call and shared by both benchmarks.
const std::string& record() {
  static const std::string text = zadezi::test::makeRecord({});
  return text;
}

class QuietOperator final : public zadezi::Operator {
 public:
  void message(const std::string&, const std::string&, zadezi::Icon) override {}
  bool ask(const std::string&, const std::string&, zadezi::Icon, zadezi::Buttons) override { return false; }
  zadezi::OverwriteAnswer askOverwrite(const std::string&) override { return zadezi::OverwriteAnswer::Cancel; }
  void waitBox(zadezi::WaitBoxMode) override {}
};

// One pass checks the text in download mode, which gets no operator and no report flag here, then
// locates the blocks and reads the three components.
void BM_ValidateAndRead(benchmark::State& state) {
  zadezi::NullLog log;
  const std::string& text = record();
  std::vector<double> values;
  for (auto _ : state) {
    WaveformHeader header;
    bool ok = ValidateWaveformText(text, ValidateMode::Download, CheckSink{log, nullptr, nullptr}, header);
    const WaveformLayout l = LocateWaveformBlocks(text);
    int n = 0;
    // The counts are summed so that each of the three reads contributes to a value the compiler
    // must keep.
    for (int c = 0; c < 3; ++c) n += ReadComponentValues(DataBody(text, l), c, values);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(n);
  }
  // The text counts once per pass, although the check and each component read go over it
  // separately.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateAndRead)->Unit(benchmark::kMillisecond);

// Reading, scaling and the bitmaps are prepared before the loop, so the time is that of drawing
// alone.
void BM_DrawThree(benchmark::State& state) {
  const std::string& text = record();
  WaveformHeader header;
  // The header has to be parsed before the plot state is filled, since the factors come from it.
  ParseWaveformHeader(text.substr(0, LocateWaveformBlocks(text).headerEnd), header);
  std::array<std::vector<double>, 3> samples;
  const WaveformLayout l = LocateWaveformBlocks(text);
  PlotState st;
  st.factorXY = header.factorXY;
  st.factorZ = header.factorZ;
  for (int c = 0; c < 3; ++c) {
    ReadComponentValues(DataBody(text, l), c, samples[static_cast<size_t>(c)]);
    st.meanRaw[static_cast<size_t>(c)] =
        ComputeStats(samples[static_cast<size_t>(c)].data(), static_cast<int>(samples[static_cast<size_t>(c)].size()), 1).meanRaw;
  }
  // The first argument sets both magnifications, the second chooses between a scale per component
  // and a common one.
  st.hmag = st.vmag = static_cast<int>(state.range(0));
  const bool perComponent = state.range(1) == 1;
  // The same three bitmaps are drawn over in each pass, so their allocation is not measured.
  std::array<QImage, 3> bitmaps = {NewPlotBitmap(), NewPlotBitmap(), NewPlotBitmap()};
  const PlotRect rect{0, 0, 620, 132};
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c) {
      const auto& s = samples[static_cast<size_t>(c)];
      const int n = static_cast<int>(s.size());
      DrawExtent e = perComponent ? PerComponentPlot(bitmaps[static_cast<size_t>(c)], s.data(), n, c, rect, st, header)
                                  : CommonScalePlot(bitmaps[static_cast<size_t>(c)], s.data(), n, c, rect, st, header);
      benchmark::DoNotOptimize(e);
    }
  }
}
// Magnifications 1 and 10, each with both ways of scaling.
BENCHMARK(BM_DrawThree)->ArgNames({"mag", "perComponent"})->Args({1, 0})->Args({10, 0})->Args({1, 1})->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own instead of BENCHMARK_MAIN, because drawing text into images needs a
// QGuiApplication.
int main(int argc, char** argv) {
  // Has to be set before the application object, which loads the platform plugin; a value already
  // in the environment is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // Gives text a Japanese face on systems that lack the one the plots ask for.
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic");
  // QGuiApplication has already removed Qt's own options from argv, so the benchmark library sees
  // the rest.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
