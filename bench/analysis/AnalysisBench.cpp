// The parts of the analysis of one 100 s record: reading, intensity, SI value, peaks, spectra.
// The whole-process comparison with the reference script is bench/analysis/compare.sh.
#include "WaveformFixture.h"
#include "analysis/StrongMotion.h"

#include <benchmark/benchmark.h>

using namespace zadezi::analysis;

namespace {

// Built on the first call and kept for the process, so later passes read the same bytes.
const std::string& text() {
  static const std::string t = zadezi::test::makeRecord({});
  return t;
}

// Parsed once and shared by the benchmarks below that compute. The parse result is dereferenced
// directly, so the fixture text has to be a readable record.
const Record& record() {
  static const Record r = [] {
    std::string error;
    return *RecordFromText(text(), "bench.csv", error);
  }();
  return r;
}

// Parses the text anew in each pass. DoNotOptimize takes the whole result, or the compiler could
// drop work whose outcome nobody reads.
void BM_Read(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    auto r = RecordFromText(text(), "bench.csv", error);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

// Only a0 goes to DoNotOptimize, yet the whole intensity computation is inside the timed loop.
void BM_Intensity(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ComputeIntensity(record()).a0);
}
BENCHMARK(BM_Intensity)->Unit(benchmark::kMillisecond);

void BM_Si(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ComputeSi(record()).value);
}
BENCHMARK(BM_Si)->Unit(benchmark::kMillisecond);

void BM_Peaks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ComputePeaks(record()).pgaVector);
}
BENCHMARK(BM_Peaks)->Unit(benchmark::kMillisecond);

void BM_Spectra(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ComputeSpectra(record()).sa[0].size());
}
BENCHMARK(BM_Spectra)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
