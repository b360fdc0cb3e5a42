// The waveform file: line counts, the strict check and its band, the header, the lenient reader,
// the statistics and the header panel rows.
#include "Fakes.h"
#include "WaveformFixture.h"
#include "records/WaveformFile.h"

#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::records;
using zadezi::test::makeRecord;
using zadezi::test::RecordShape;

namespace {

struct CheckRun {
  bool passed = false;
  std::vector<std::string> logs;    // UTF-8
  std::vector<std::string> shown;   // UTF-8
  WaveformHeader header;
};

// Runs one check with its own log, operator and reported flag. As the flag starts false on every
// call, a failure in Plot mode shows its box each time; the test of repeated failures shares one
// flag instead.
CheckRun check(const std::string& text, ValidateMode mode = ValidateMode::Plot) {
  test::FakeLog log;
  test::FakeOperator op;
  bool reported = false;
  CheckRun r;
  r.passed = ValidateWaveformText(text, mode, CheckSink{log, &op, &reported}, r.header);
  r.logs = log.lines;
  r.shown = op.shown;
  return r;
}

// A record whose data is all zero except one sample of one component.
std::string recordWithExtreme(int component, int counts, double headerPeak) {
  RecordShape shape;
  // Fills the record to 10026 lines: the header lines, one title line, and a sample for each line
  // left over.
  shape.samples.assign(10026 - shape.headerLines - 1, {0, 0, 0});
  shape.samples[500][static_cast<size_t>(component)] = counts;
  // The other two peaks are set to 0 to match their all-zero samples, so a failure can come from
  // the chosen component alone.
  shape.peaks = {0.0, 0.0, 0.0};
  shape.peaks[static_cast<size_t>(component)] = headerPeak;
  return makeRecord(shape);
}

// Replaces a whole data line, counted from 0, and leaves its line end in place. A new text with
// more or fewer line ends changes the counts that the check looks at first.
std::string replaceField(std::string text, int line, const std::string& newLine) {
  auto [pos, len] = test::dataLineAt(text, line);
  return text.replace(pos, len, newLine);
}

}  // namespace

TEST(WaveformLineCount, CompleteRecordPassesAndWrongCountsAreReported) {
  const std::string good = makeRecord({});
  // The 10026 lines end in CR LF. Cutting at CR leaves the last LF as a piece of its own, hence
  // 10027, while cutting at LF leaves nothing after the end, hence 10026.
  EXPECT_EQ(CountPieces(good, '\r'), 10027);
  EXPECT_EQ(CountPieces(good, '\n'), 10026);
  EXPECT_TRUE(check(good).passed);

  struct Case {
    const char* name;
    std::string text;
    const char* message;
    const char* log;
  };
  RecordShape longer;
  // Both counts move together: one more line gives 10028 and 10027.
  longer.totalLines = 10027;
  RecordShape lfOnly;
  // Without a CR the whole text is one piece at CR, so the message shows 1 against the usual
  // 10026.
  lfOnly.lineEnd = "\n";
  const Case cases[] = {
      {"one line more", makeRecord(longer), "行数が不正です。 \\r: 10028  \\n: 10027",
       "データ管理:(エラーチェック) 行数が不正です。 \\r:10028  \\n:10027\r\n"},
      {"LF only", makeRecord(lfOnly), "行数が不正です。 \\r: 1  \\n: 10026",
       "データ管理:(エラーチェック) 行数が不正です。 \\r:1  \\n:10026\r\n"},
      {"empty", "", "行数が不正です。 \\r: 0  \\n: 0",
       "データ管理:(エラーチェック) 行数が不正です。 \\r:0  \\n:0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun r = check(c.text);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.shown, std::vector<std::string>{c.message});
    // The box and the log carry the same counts but differ in their spacing, so they are compared
    // with separate texts.
    EXPECT_EQ(r.logs, std::vector<std::string>{c.log});
  }
}

TEST(WaveformCheck, StrictFieldsFailWithEveryBadFieldLogged) {
  const std::string base = makeRecord({});
  // A leading plus fails the strict check, although the lenient reader accepts "+5" as 5.
  std::string text = replaceField(base, 3, "+12,5,6");
  text = replaceField(text, 7, "-,5,6");   // a lone '-' is a strict integer (0)
  text = replaceField(text, 9, "1.5,5,6");
  CheckRun r = check(text);
  EXPECT_FALSE(r.passed);
  // Two bad fields give two log lines but a single box, so the check does not stop at the first of
  // them.
  EXPECT_EQ(r.shown, std::vector<std::string>{"不正な値が存在します。"});
  EXPECT_EQ(r.logs, (std::vector<std::string>{"データ管理: (エラーチェック)不正な値が存在します 3: +12\r\n",
                                              "データ管理: (エラーチェック)不正な値が存在します 9: 1.5\r\n"}));

  // A blank in front of the second component: X passes, Y fails.
  r = check(replaceField(base, 0, "1, 5,6"));
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.logs, std::vector<std::string>{"データ管理: (エラーチェック)不正な値が存在します 0:  5\r\n"});

  // Empty first and second fields count as 0. Only the third field loses its line end, so a
  // line of two fields carries the CR in its second field and fails.
  EXPECT_TRUE(check(replaceField(base, 4, ",,7")).passed);
  EXPECT_FALSE(check(replaceField(base, 4, "1,2")).passed);
}

TEST(WaveformCheck, EveryDataLineIsExaminedWhenBareLineEndsMakeTheCountsDiffer) {
  // A bare CR in the header and a bare LF in the data keep the record's counts right, while the
  // data block has one piece at CR fewer than it has lines.
  std::string text = makeRecord({});
  // Index of the last data line, counted from 0: the total less the header lines, the title line
  // and one more.
  const int last = 10026 - RecordShape{}.headerLines - 1 - 1;
  text = replaceField(text, last, "+5,0,0");
  auto [pos20, len20] = test::dataLineAt(text, 20);
  // Takes out one complete line: its text and the two characters of CR LF. The counts drop by one
  // each, and the next two edits bring back one LF and one CR.
  text.erase(pos20, len20 + 2);
  // One line becomes two by a bare LF. This makes up for the line erased, so the line with +5 is
  // back at index last, while a cut at CR sees the two as one piece.
  text = replaceField(text, 10, "0,0,0\n0,0,0");
  text.replace(text.find("Comment"), 7, "Comment\r");
  // Guards the set-up: with other counts the check would fail on the line count and not reach the
  // fields.
  ASSERT_EQ(CountPieces(text, '\r'), 10027);
  ASSERT_EQ(CountPieces(text, '\n'), 10026);
  CheckRun r = check(text);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.shown, std::vector<std::string>{"不正な値が存在します。"});
  // The index in the message follows the lines cut at LF. A loop bounded by the number of pieces
  // at CR would stop one short and miss this line.
  EXPECT_EQ(r.logs, std::vector<std::string>{"データ管理: (エラーチェック)不正な値が存在します " +
                                             std::to_string(last) + ": +5\r\n"});
}

// Comparisons with NaN are false, so a test that asks whether the peak lies outside the band would
// let it through; such values have to be refused by themselves. The bad peak sits in the second
// component, hence Y in the message.
TEST(WaveformCheck, AHeaderPeakThatIsNotAFiniteNumberFails) {
  for (double peak : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(peak);
    RecordShape shape;
    shape.peaks[1] = peak;
    CheckRun r = check(makeRecord(shape));
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.shown, std::vector<std::string>{"不正な値が存在します。"});
    EXPECT_EQ(r.logs, std::vector<std::string>{"データ管理: (エラーチェック) Y:ピーク値が不正です\r\n"});
  }
}

// A sample is multiplied by the scale factor, here 0.01, and its size compared with the header
// peak plus and minus 2.00. For 123.45 the band is 121.45 to 125.45: 12545 counts give 125.45 and
// pass, 12546 give 125.46 and fail. A sample of -13000 counts as 130.00, inside 127.00 to 131.00.
TEST(WaveformCheck, DataPeakMustLieInTheInclusiveBandAroundTheHeaderPeak) {
  struct Case {
    const char* name;
    int component;
    int counts;
    double headerPeak;
    bool passes;
    const char* message;
    const char* log;
  };
  const Case cases[] = {
      {"upper bound inclusive", 0, 12545, 123.45, true, "", ""},
      {"just above", 0, 12546, 123.45, false, "X:不正な値が存在します。  125.46: 125.45 - 121.45",
       "データ管理: (エラーチェック) X:不正な値が存在します 125.46: 125.45 - 121.45\r\n"},
      {"just inside the lower bound", 1, 12146, 123.45, true, "", ""},
      {"just below", 1, 12144, 123.45, false, "Y:不正な値が存在します。  121.44: 125.45 - 121.45",
       "データ管理: (エラーチェック) Y:不正な値が存在します 121.44: 125.45 - 121.45\r\n"},
      {"negative extreme by its size", 2, -13000, 129.00, true, "", ""},
      {"Z far off", 2, 40000, 129.00, false, "Z:不正な値が存在します。  400.00: 131.00 - 127.00",
       "データ管理: (エラーチェック) Z:不正な値が存在します 400.00: 131.00 - 127.00\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun r = check(recordWithExtreme(c.component, c.counts, c.headerPeak));
    EXPECT_EQ(r.passed, c.passes);
    if (!c.passes) {
      EXPECT_EQ(r.shown, std::vector<std::string>{c.message});
      EXPECT_EQ(r.logs, std::vector<std::string>{c.log});
    } else {
      // A pass has to be silent: neither a box nor a log line.
      EXPECT_TRUE(r.shown.empty());
      EXPECT_TRUE(r.logs.empty());
    }
  }
}

TEST(WaveformCheck, ExpectedPeakIsAdjustedAtTheThirdDecimal) {
  // 0.0001 is added first; the third decimal is then 0, so nothing more changes. The other values
  // show that digit being removed or filled up to the next hundredth while the fourth decimal
  // stays. For -3.0 the 0.0001 is added with its sign, which gives -2.9999, and the later step
  // works on the size.
  EXPECT_NEAR(ExpectedPeak(123.45), 123.4501, 1e-9);
  EXPECT_NEAR(ExpectedPeak(1.2345), 1.2306, 1e-9);  // 1.2346: digit 4, minus 0.004
  EXPECT_NEAR(ExpectedPeak(1.2375), 1.2406, 1e-9);  // 1.2376: digit 7, plus 0.003
  EXPECT_NEAR(ExpectedPeak(-3.0), -3.0009, 1e-9);   // -2.9999: digit 9, size plus 0.001
}

TEST(WaveformCheck, OnlyTheFirstFailureOfAPlotShowsABoxAndDownloadModeShowsNone) {
  RecordShape shape;
  // Too few lines, so every call below fails at the line count.
  shape.totalLines = 10000;
  const std::string text = makeRecord(shape);
  test::FakeLog log;
  test::FakeOperator op;
  bool reported = false;
  WaveformHeader h;
  // The three calls share one reported flag: the first sets it and shows the box, the later two
  // write to the log alone.
  for (int i = 0; i < 3; ++i) ValidateWaveformText(text, ValidateMode::Plot, CheckSink{log, &op, &reported}, h);
  EXPECT_EQ(op.shown.size(), 1u);
  EXPECT_EQ(log.lines.size(), 3u);

  test::FakeOperator quiet;
  // Download mode gets no flag at all, so the pointer may be null there.
  EXPECT_FALSE(ValidateWaveformText(text, ValidateMode::Download, CheckSink{log, &quiet, nullptr}, h));
  EXPECT_TRUE(quiet.shown.empty());
}

TEST(WaveformCheck, RecordsWithoutBlocksOrFactorsFailWithoutDividing) {
  const std::string good = makeRecord({});
  auto without = [&](const std::string& what, const std::string& by) {
    std::string t = good;
    // If the text to replace is not in the record, find gives npos and replace throws, so a case
    // cannot pass on an unchanged record. The replacements add no line ends, which keeps the line
    // counts right and lets the check reach the header.
    t.replace(t.find(what), what.size(), by);
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* log;
  };
  // A missing line, a missing label, a missing slash and a zero denominator share one message, as
  // all of them leave a factor that cannot be computed. The zero case is padded with blanks so
  // that the Z label keeps its column.
  const char* noFactor = "データ管理: (エラーチェック) スケールファクターが不正です\r\n";
  const Case cases[] = {
      {"no title", without("X,Y,Z", "A,B,C"), "データ管理: (エラーチェック) 見出し行がありません\r\n"},
      {"no scale line", without("Scale Factor", "Scale Fuctor"), noFactor},
      {"no Z:", without("Z: 1000.0", "W: 1000.0"), noFactor},
      {"no slash", without("[gal]/100000[count] Z", "[gal] 100000[count] Z"), noFactor},
      {"zero denominator", without("/100000[count] Z", "/0[count]      Z"), noFactor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRun r = check(c.text);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.shown, std::vector<std::string>{"不正な値が存在します。"});
    EXPECT_EQ(r.logs, std::vector<std::string>{c.log});
  }
}

TEST(WaveformLayout, BothNamingsAndTheirBlockBoundaries) {
  const std::string xy = makeRecord({});
  WaveformLayout l = LocateWaveformBlocks(xy);
  ASSERT_TRUE(l.found);
  EXPECT_TRUE(l.xyNaming);
  // The 7 is the length of the title with its line end, so the data starts on the line straight
  // after it.
  EXPECT_EQ(xy.substr(l.dataStart, 5), xy.substr(xy.find("X,Y,Z\r\n") + 7, 5));
  // The header block ends in front of the sampling line, and where that cut falls depends on the
  // naming: the X/Y form leaves out "SAMPLE100", the other form just "100".
  EXPECT_EQ(xy.substr(l.headerEnd, 11), "SAMPLE100\r\n");  // left out of the header block

  RecordShape ew;
  ew.xyNaming = false;
  const std::string ewText = makeRecord(ew);
  l = LocateWaveformBlocks(ewText);
  ASSERT_TRUE(l.found);
  EXPECT_FALSE(l.xyNaming);
  EXPECT_EQ(ewText.substr(l.headerEnd, 5), "100\r\n");
  CheckRun r = check(ewText);
  EXPECT_TRUE(r.passed) << (r.shown.empty() ? "" : r.shown[0]);
  EXPECT_GT(r.header.peak[0], 50);  // read from position 16 of the "EW-" line

  // A text with both titles is read by the X/Y rule.
  const std::string both = "E-W,N-S,U-D\r\n" + xy;
  l = LocateWaveformBlocks(both);
  EXPECT_TRUE(l.xyNaming);
  // The E-W title stands first in this text, yet the title position is that of the X/Y one: the
  // naming decides, not the order.
  EXPECT_EQ(l.title, both.find("X,Y,"));
}

TEST(WaveformHeaderParse, PiecesPeaksAndFactors) {
  // Consecutive CRs make no empty piece; pieces of two characters or fewer do not count.
  std::string block = "first line\r\nSerial No. 1\r\r\nz\r\nX-Peak(gal)    123.45 gal (max)\r\n"
                      "NS-Peak(gal)    -7.5xyz\r\nScale Factor X,Y: 2.500[gal]/8000 Z: 1.25e1abcde/50\r\n";
  // Makes more pieces than are taken. Six pieces, numbered 0 to 5, come before "more 0", so piece
  // 22 is "more 16" and the rest are dropped.
  for (int i = 0; i < 25; ++i) block += "more " + std::to_string(i) + "\r\n";
  WaveformHeader h;
  EXPECT_TRUE(ParseWaveformHeader(block, h));
  EXPECT_DOUBLE_EQ(h.peak[0], 123.45);
  // The NS line is read from one position further on than the X line, as its label is one letter
  // longer. The number ends at the first character that cannot belong to it, here the x.
  EXPECT_DOUBLE_EQ(h.peak[1], -7.5);
  // The block has no line for the third component, so its peak reads 0.
  EXPECT_DOUBLE_EQ(h.peak[2], 0);
  // The overall peak is the largest of the three: 123.45 against -7.5 and 0.
  EXPECT_DOUBLE_EQ(h.peakAll, 123.45);
  EXPECT_DOUBLE_EQ(h.factorXY, 2.5 / 8000);
  // 1.25e1 is read as 12.5 and the letters up to the slash are passed over, so the factor is 12.5
  // / 50 = 0.25.
  EXPECT_DOUBLE_EQ(h.factorZ, 12.5 / 50);
  // Pieces 1..22 qualify except the two-character "\nz": 21 lines.
  ASSERT_EQ(h.lines.size(), 21u);
  // The first piece is left out of the lines, and the LF that starts a piece after the cut at CR
  // is taken off.
  EXPECT_EQ(h.lines[0], "Serial No. 1");
  EXPECT_EQ(h.lines[1], "X-Peak(gal)    123.45 gal (max)");
  EXPECT_EQ(h.lines.back(), "more 16");

  // A peak line shorter than its position reads 0; a long line is held at 212 bytes.
  block = "first\r\nX-short\r\n" + std::string("\nZ-") + std::string(300, '9') + "\r\n";
  ParseWaveformHeader(block, h);
  // The same header object held 123.45 from the block before, so 0 also shows that parsing clears
  // old values.
  EXPECT_EQ(h.peak[0], 0);
  EXPECT_EQ(h.lines[1].size(), 212u);
  // This block has no scale line, so the flag goes back to false after the earlier block had set
  // its factors.
  EXPECT_FALSE(h.factorsValid);
}

TEST(WaveformHeaderParse, PeakNumbersFollowTheCLibraryRules) {
  struct Case {
    const char* text;  // from position 15 of an "X-" line
    double peak;
  };
  // These follow strtod: leading blanks and a sign are accepted, hexadecimal is read, and reading
  // stops at the first character that does not fit. A sign followed by a blank is no number and
  // gives 0. An overflow becomes infinity and is kept here; the check of the record refuses it
  // later.
  const Case cases[] = {
      {"  +12.5gal", 12.5}, {"-.25", -0.25}, {"1e-400", 0},  {"2.5e1x", 25},
      {"0x10", 16},         {"- 5", 0},      {"abc", 0},     {"1e400", HUGE_VAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WaveformHeader h;
    // The label with its blanks is 15 characters long, so the case text starts at position 15,
    // where the number is read.
    ParseWaveformHeader(std::string("first\r\nX-Peak(gal)    ") + c.text + "\r\n", h);
    EXPECT_EQ(h.peak[0], c.peak);
  }
}

TEST(WaveformReader, LenientFieldsTheSampleCapAndShortLines) {
  // Five lines: a plus sign, a blank and trailing letters in the first, one field in the second,
  // an empty line, empty fields with a lone minus, and a last line without a line end. Fields that
  // are missing or hold no digits give 0, so the three components stay in step.
  std::string body = "+5, 7,12abc\r\n-3\r\n\r\n,,-\r\n1,2,3";
  std::vector<double> v;
  EXPECT_EQ(ReadComponentValues(body, 0, v), 5);
  EXPECT_EQ(v, (std::vector<double>{5, -3, 0, 0, 1}));
  ReadComponentValues(body, 1, v);
  // The vector is reused between calls and comes back with 5 values, so a read replaces the old
  // contents and does not append.
  EXPECT_EQ(v, (std::vector<double>{7, 0, 0, 0, 2}));
  ReadComponentValues(body, 2, v);
  EXPECT_EQ(v, (std::vector<double>{12, 0, 0, 0, 3}));

  RecordShape big;
  // Gives more data lines than the reader keeps. The number returned is that of the samples kept,
  // not of the lines present.
  big.totalLines = 10400;
  const std::string text = makeRecord(big);
  const WaveformLayout l = LocateWaveformBlocks(text);
  EXPECT_EQ(ReadComponentValues(DataBody(text, l), 0, v), kMaxSamples);
  EXPECT_EQ(v.size(), static_cast<size_t>(kMaxSamples));
}

TEST(WaveformStats, PopulationDeviationAndExtremesCutTowardZero) {
  const double s[] = {1, 2, 3, 4};
  ComponentStats st = ComputeStats(s, 4, 0.5);
  // The squared distances from 2.5 add up to 5; divided by 4 the root is 1.118, and times 0.5 it
  // is 0.56. Dividing by 3, as for a sample, would give 0.65. The mean is scaled too: 2.5 becomes
  // 1.25.
  EXPECT_EQ(Format("%.2f %.2f %.2f %.2f", st.mean, st.deviation, st.maximum, st.minimum), "1.25 0.56 2.00 0.50");
  // The raw mean stays in counts, without the factor.
  EXPECT_DOUBLE_EQ(st.meanRaw, 2.5);

  const double e[] = {12345, -12345};
  st = ComputeStats(e, 2, 0.0012);
  // 12345 times 0.0012 is 14.814. Cutting toward zero gives 14.81 with either sign, where rounding
  // down would turn the minimum into -14.82.
  EXPECT_EQ(Format("%.2f %.2f", st.maximum, st.minimum), "14.81 -14.81");
}

TEST(HeaderPanel, ThirtySixRowsInTheirOrder) {
  std::array<std::string, kHeaderSlots> headerSlots;
  for (int i = 0; i < 20; ++i) headerSlots[static_cast<size_t>(i)] = "slot" + std::to_string(i);
  std::array<ComponentStats, 3> st{};
  // The first value is the raw mean, which the panel does not show; then come mean, deviation,
  // maximum and minimum.
  st[0] = {0, 1.234, 0.5, 10.0, -9.5};
  st[1] = {0, -2.0, 0.25, 3.0, -3.0};
  st[2] = {0, 9.876, 1.0, 20.5, 0.0};
  const auto rows = HeaderPanelRows(headerSlots, sj("/data/記録.csv"), st);
  // 20 slots, the path, 3 means, 3 deviations and 6 extremes fill 33 rows, and 3 empty rows bring
  // them to 36.
  ASSERT_EQ(rows.size(), 36u);
  std::vector<std::string> u;
  for (const auto& r : rows) u.push_back(utf8(r));
  EXPECT_EQ(u[0], "slot0");
  EXPECT_EQ(u[17], "slot17");
  // The path is put between slots 17 and 18, so from here on a slot's row no longer equals its
  // number. Slot 19 moves further, to row 26, between the deviations and the extremes.
  EXPECT_EQ(u[18], "/data/記録.csv");
  EXPECT_EQ(u[19], "slot18");
  EXPECT_EQ(u[20], "平均値X: 1.23");
  EXPECT_EQ(u[21], "平均値Y: -2.00");
  EXPECT_EQ(u[22], "平均値Z: 9.88");
  EXPECT_EQ(u[23], "標準偏差X: 0.50");
  EXPECT_EQ(u[25], "標準偏差Z: 1.00");
  EXPECT_EQ(u[26], "slot19");
  // The maximum rows end with a blank and the minimum rows do not; the minimum carries leading
  // blanks in place of the axis name.
  EXPECT_EQ(u[27], "X軸 最大値: 10.00 ");
  EXPECT_EQ(u[28], "      最小値: -9.50");
  EXPECT_EQ(u[29], "Y軸 最大値: 3.00 ");
  EXPECT_EQ(u[31], "Z軸 最大値: 20.50 ");
  EXPECT_EQ(u[32], "      最小値: 0.00");
  EXPECT_EQ(u[33], "");
  EXPECT_EQ(u[35], "");
}
