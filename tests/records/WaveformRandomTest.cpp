// Randomized inputs for the check, the header parser and the reader: mutated records and
// arbitrary bytes must never fault, and each answer must be the same when asked twice. Inputs the
// fuzzer once found faulting are replayed from fuzz/crashers.
#include "Fakes.h"
#include "TempDir.h"
#include "WaveformFixture.h"
#include "records/WaveformFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

using namespace zadezi;
using namespace zadezi::records;

namespace {

// Runs one text through the check, the header parser and the block reader and asserts only what
// must hold for any bytes at all. The ASSERT macros need a void function and leave just this
// function on failure, so callers set a SCOPED_TRACE to identify the input.
void exercise(const std::string& text) {
  NullLog log;
  test::FakeOperator op;
  bool reported = false;
  WaveformHeader a, b;
  const bool first = ValidateWaveformText(text, ValidateMode::Plot, CheckSink{log, &op, &reported}, a);
  // The second pass changes the mode and has no operator or flag to report to; neither may alter
  // the verdict or the header lines collected.
  const bool second = ValidateWaveformText(text, ValidateMode::Download, CheckSink{log, nullptr, nullptr}, b);
  ASSERT_EQ(first, second);
  ASSERT_EQ(a.lines, b.lines);
  // However many faults a text has, the operator sees at most one message.
  ASSERT_LE(op.shown.size(), 1u);
  WaveformHeader h;
  ParseWaveformHeader(text, h);
  ASSERT_LE(h.lines.size(), 22u);
  for (const auto& l : h.lines) ASSERT_LE(l.size(), kHeaderLineBytes);
  if (h.factorsValid) {
    ASSERT_TRUE(std::isfinite(h.factorXY));
    ASSERT_TRUE(std::isfinite(h.factorZ));
  }
  const WaveformLayout l = LocateWaveformBlocks(text);
  // An offset may equal the size, as it must for an empty text, but may not pass it.
  ASSERT_LE(l.headerEnd, text.size());
  ASSERT_LE(l.dataStart, text.size());
  std::vector<double> v;
  for (int c = 0; c < 3; ++c) ASSERT_LE(ReadComponentValues(DataBody(text, l), c, v), kMaxSamples);
}

std::string mutate(std::string s, std::mt19937& rng) {
  static const char alphabet[] = "0123456789,-+ .\r\nXYZ:/EWNSUD";
  std::uniform_int_distribution<int> kind(0, 4);
  const int edits = std::uniform_int_distribution<int>(1, 8)(rng);
  // Stops once the text is empty, since size() - 1 would wrap round to a huge upper bound.
  for (int i = 0; i < edits && !s.empty(); ++i) {
    std::uniform_int_distribution<size_t> at(0, s.size() - 1);
    const size_t p = at(rng);
    switch (kind(rng)) {
      // The - 1 leaves out the terminating NUL of the literal.
      case 0: s[p] = alphabet[rng() % (sizeof alphabet - 1)]; break;
      // The length is cut to what remains: with 10 characters and p = 7, a draw of 20 erases 3.
      case 1: s.erase(p, std::min<size_t>(s.size() - p, rng() % 64)); break;
      case 2: s.insert(p, std::string(rng() % 32, alphabet[rng() % (sizeof alphabet - 1)])); break;
      // Cuts the text off at p; p = 0 empties it and ends the loop.
      case 3: s.resize(p); break;
      case 4: s[p] = static_cast<char>(rng()); break;
    }
  }
  return s;
}

}  // namespace

TEST(WaveformRandom, MutatedRecordsAndHeadersNeverFault) {
  const std::string record = test::makeRecord({});
  const std::string header = record.substr(0, record.find("X,Y,Z"));
  // A fixed seed gives the same inputs on every run, so the index in the trace is enough to find a
  // failing one again.
  std::mt19937 rng(20241218);
  // ZADEZI_RANDOM_ROUNDS=N runs N times as many inputs (a longer soak under the sanitizers).
  const char* rounds = std::getenv("ZADEZI_RANDOM_ROUNDS");
  // Text that is not a number reads as 0 and is raised to 1, so at least the basic rounds run.
  const int scale = rounds ? std::max(1, std::atoi(rounds)) : 1;
  for (int i = 0; i < 150 * scale; ++i) {
    SCOPED_TRACE(i);
    exercise(mutate(record, rng));
  }
  for (int i = 0; i < 3000 * scale; ++i) {
    SCOPED_TRACE(i);
    exercise(mutate(header, rng));
    std::string bytes(rng() % 300, '\0');
    for (auto& ch : bytes) ch = static_cast<char>(rng());
    exercise(bytes);
  }
}

TEST(WaveformRandom, FuzzerFindingsStayFixed) {
  const char* source = std::getenv("ZADEZI_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  int replayed = 0;
  for (const char* folder : {"fuzz/crashers", "fuzz/corpus/waveform"}) {
    const std::filesystem::path dir = std::filesystem::path(source) / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
      SCOPED_TRACE(entry.path().string());
      exercise(test::readFile(entry.path()));
      ++replayed;
    }
  }
  // A folder that does not exist is skipped above, so this catches a run in which nothing was
  // replayed.
  EXPECT_GT(replayed, 0);
}
