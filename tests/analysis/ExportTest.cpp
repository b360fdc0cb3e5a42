// miniSEED and SAC files read back, and zadezi-cli analyse/export run as the real program.
#include "TempDir.h"
#include "WaveformFixture.h"
#include "analysis/Export.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <libmseed.h>

#include <cstdlib>
#include <cstring>

using namespace zadezi::analysis;

namespace {

// What one run of the program left behind. The exit codes seen in these tests are 0 for success, 1
// when a record or a file failed, and 2 for arguments that cannot be used.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the built program from the folder named by ZADEZI_BINARY_DIR, which has to be set. Waits up
// to 300 seconds; running over fails the test but still returns what was collected.
CliRun cli(const QStringList& args) {
  QProcess p;
  p.start(QString::fromUtf8(std::getenv("ZADEZI_BINARY_DIR")) + "/bin/zadezi-cli", args);
  EXPECT_TRUE(p.waitForFinished(300000));
  return CliRun{p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// The simulator prints the record on its standard output, and that text is the result. Its exit
// code is not checked, so a failed run shows up when the text is loaded.
std::string simRecord(const QStringList& args) {
  QProcess p;
  p.start(QString::fromUtf8(std::getenv("ZADEZI_BINARY_DIR")) + "/bin/quaxel-sim", args);
  EXPECT_TRUE(p.waitForFinished(60000));
  return p.readAllStandardOutput().toStdString();
}

// Uses EXPECT because gtest's ASSERT cannot leave a function that returns a value. On failure the
// caller gets an empty Record, and its own checks have to stop the test.
Record load(const std::string& text) {
  std::string error;
  auto r = RecordFromText(text, "x.csv", error);
  EXPECT_TRUE(r) << error;
  return r ? *r : Record{};
}

// Reads a text field of a SAC header. The texts fill the last 192 of its 632 bytes, so they start
// at byte 440: offset 160 is byte 600. The blanks that pad a field are removed. The file size must
// be checked before, since substr throws when the start lies past the end.
std::string field(const std::string& bytes, size_t offset, size_t width) {
  std::string s = bytes.substr(632 - 192 + offset, width);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

template <typename T>
T at(const std::string& bytes, size_t offset) {
  // Copied instead of cast, because a position inside the string need not be aligned for T.
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

}  // namespace

TEST(Export, StartTimeIsTheLocalStartLessTheOffset) {
  Record r = load(simRecord({"--print-record", "1"}));
  ASSERT_TRUE(r.startLocal);  // 2026/01/13 21:31:02 local time of the unit
  // The unit's offset is nine hours: 21:31:02 less 9:00 is 12:31:02 on the same day.
  EXPECT_EQ(FormatUtc(StartTimeUtcMicros(r)), "2026-01-13T12:31:02.000000Z");
  r.utcOffsetMinutes = -210;
  // A negative offset moves the time forward: 21:31:02 plus 3:30 passes midnight and gives
  // 01:01:02 on the 14th.
  EXPECT_EQ(FormatUtc(StartTimeUtcMicros(r)), "2026-01-14T01:01:02.000000Z");
  EXPECT_EQ(StationCode(r), "ST000");
  r.station = "a-b c/d*e1";  // cut to "a-b c", then SEED letters only
  EXPECT_EQ(StationCode(r), "ABC");
  r.station = "../x";
  EXPECT_EQ(StationCode(r), "X");
  r.station = "";
  // Codes with no usable character left get a placeholder, here and for the network below, so the
  // file never carries an empty one.
  EXPECT_EQ(StationCode(r), "UNKN");
  EXPECT_EQ(NetworkCode("jp"), "JP");
  EXPECT_EQ(NetworkCode("!"), "XX");
}

// Reads the files with libmseed instead of the project's own code, once for each way the unit
// names its axes.
TEST(Export, MiniSeedReadsBackWithTheSameSamplesAndStart) {
  zadezi::test::TempDir dir;
  for (const char* naming : {"xyz", "ewnsud"}) {
    const Record r = load(simRecord({"--naming", naming, "--print-record", "4"}));
    const auto path = dir / (std::string(naming) + ".mseed");
    std::string error;
    ASSERT_TRUE(WriteMiniSeed(r, "JP", path, error)) << error;
    // Must start as null, so that libmseed allocates the group itself.
    MSTraceGroup* group = nullptr;
    ASSERT_EQ(ms_readtraces(&group, const_cast<char*>(path.c_str()), 0, -1.0, -1.0, 0, 1, 1, 0), MS_NOERROR);
    // One trace for each component; a gap or a wrong start time between records would split them
    // into more.
    ASSERT_EQ(group->numtraces, 3);
    int c = 0;
    std::vector<std::string> channels;
    // The order of the traces is not relied on: the component comes from the channel name, and the
    // names are sorted before they are compared.
    for (MSTrace* t = group->traces; t; t = t->next, ++c) {
      channels.push_back(t->channel);
      EXPECT_STREQ(t->network, "JP");
      EXPECT_STREQ(t->station, "ST000");
      EXPECT_EQ(t->starttime, StartTimeUtcMicros(r));
      EXPECT_EQ(t->samprate, 100.0);
      ASSERT_EQ(t->numsamples, 10000);
      // Type 'i' means 32-bit integers, which the cast below depends on.
      ASSERT_EQ(t->sampletype, 'i');
      // The third letter selects the column of counts: E or X is 0, N or Y is 1, Z is 2.
      const int comp = t->channel[2] == 'Z' ? 2 : (t->channel[2] == 'E' || t->channel[2] == 'X') ? 0 : 1;
      const auto* s = static_cast<const int32_t*>(t->datasamples);
      EXPECT_TRUE(std::equal(s, s + 10000, r.counts[static_cast<size_t>(comp)].begin())) << t->channel;
    }
    std::sort(channels.begin(), channels.end());
    if (std::string(naming) == "xyz") EXPECT_EQ(channels, (std::vector<std::string>{"HNX", "HNY", "HNZ"}));
    else EXPECT_EQ(channels, (std::vector<std::string>{"HNE", "HNN", "HNZ"}));
    mst_freegroup(&group);
    // Steim-2 encoded, 4096-byte records.
    MSRecord* msr = nullptr;
    // Reads just the first record, without unpacking samples; encoding and record length are in
    // its header.
    ASSERT_EQ(ms_readmsr(&msr, path.c_str(), 0, nullptr, nullptr, 1, 0, 0), MS_NOERROR);
    EXPECT_EQ(msr->encoding, DE_STEIM2);
    EXPECT_EQ(msr->reclen, 4096);
    // A call without a file name makes libmseed close the file and free the record, so the next
    // round starts afresh.
    ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  }
}

TEST(Export, SacReadsBackWithTheSameSamplesAndHeader) {
  zadezi::test::TempDir dir;
  const Record r = load(simRecord({"--naming", "ewnsud", "--print-record", "2"}));
  // Azimuth is counted from north and inclination from the vertical, in degrees: east is 90/90,
  // north 0/90 and up 0/0.
  struct Expect {
    int c;
    const char* channel;
    float cmpaz, cmpinc;
  } expect[] = {{0, "HNE", 90, 90}, {1, "HNN", 0, 90}, {2, "HNZ", 0, 0}};
  for (const Expect& e : expect) {
    const auto path = dir / (std::string(e.channel) + ".sac");
    std::string error;
    ASSERT_TRUE(WriteSac(r, e.c, "JP", path, error)) << error;
    const std::string b = zadezi::test::readFile(path);
    // The header plus four bytes for each of the 10000 samples, 40632 in all. An assertion,
    // because the reads below rely on this length.
    ASSERT_EQ(b.size(), 632u + 4 * 10000);
    auto f = [&](int i) { return at<float>(b, 4 * static_cast<size_t>(i)); };
    // The integers follow the 70 floats of the header, so they start at byte 280: n(9) is read
    // from byte 316.
    auto n = [&](int i) { return at<int32_t>(b, 280 + 4 * static_cast<size_t>(i)); };
    EXPECT_FLOAT_EQ(f(0), 0.01f);  // delta
    EXPECT_EQ(f(5), 0.0f);         // b
    // The time of the last sample, not the length of the record: 9999 intervals of 0.01 s.
    EXPECT_FLOAT_EQ(f(6), 99.99f); // e
    EXPECT_EQ(f(57), e.cmpaz);
    EXPECT_EQ(f(58), e.cmpinc);
    // Record start 2026/01/05.. local: see the record's header; 9 hours earlier in UTC.
    const std::string utc = FormatUtc(StartTimeUtcMicros(r));
    // The expected parts are cut from the ISO text by position: year at 0, hour at 11, minute at
    // 14, second at 17.
    EXPECT_EQ(n(0), std::stoi(utc.substr(0, 4)));
    EXPECT_EQ(n(2), std::stoi(utc.substr(11, 2)));
    EXPECT_EQ(n(3), std::stoi(utc.substr(14, 2)));
    EXPECT_EQ(n(4), std::stoi(utc.substr(17, 2)));
    EXPECT_EQ(n(5), 0);
    EXPECT_EQ(n(6), 6);      // nvhdr
    EXPECT_EQ(n(9), 10000);  // npts
    EXPECT_EQ(n(15), 1);     // ITIME
    EXPECT_EQ(n(35), 1);     // leven
    EXPECT_EQ(field(b, 0, 8), "ST000");
    EXPECT_EQ(field(b, 160, 8), e.channel);
    EXPECT_EQ(field(b, 168, 8), "JP");
    EXPECT_EQ(field(b, 136, 8), "gal");
    // The samples begin right after the header, at a multiple of four bytes.
    const float* data = reinterpret_cast<const float*>(b.data() + 632);
    // The file holds gal, so each count is multiplied by its axis factor and narrowed to float
    // before an exact comparison. The assertion stops at the first difference instead of reporting
    // thousands.
    for (int i = 0; i < 10000; ++i)
      ASSERT_EQ(data[i], static_cast<float>(r.counts[static_cast<size_t>(e.c)][static_cast<size_t>(i)] * r.header.factor(e.c))) << i;
  }
  // Day of year: the 2nd record of the default store starts in January.
  ASSERT_TRUE(r.startLocal);
}

// Runs one good record alone, then five files of different quality together. Each file must get
// its own result line, and a bad one must not stop those after it.
TEST(AnalysisCli, AnalyseReportsEveryRecordAndItsStatus) {
  zadezi::test::TempDir dir;
  const auto good = (dir / "good.csv").string();
  zadezi::test::writeFile(good, simRecord({"--print-record", "1"}));
  zadezi::test::RecordShape zeros;
  // All zeros leaves no intensity to compute, yet the record itself is in order.
  zeros.samples = std::vector<std::array<int, 3>>(10005, {0, 0, 0});
  const auto quiet = (dir / "zeros.csv").string();
  zadezi::test::writeFile(quiet, zadezi::test::makeRecord(zeros));
  zadezi::test::RecordShape bad;
  // A scale of 1000 gal over 0 counts cannot be used, so this file has to be refused.
  bad.scaleLine = "Scale Factor X,Y: 1000.0[gal]/0[count] Z: 1000.0[gal]/100000[count]";
  const auto refused = (dir / "refused.csv").string();
  zadezi::test::writeFile(refused, zadezi::test::makeRecord(bad));
  const auto failing = (dir / "failing.csv").string();
  // A record with a deliberate fault that fails the check but can still be analysed, unlike the
  // refused one.
  zadezi::test::writeFile(failing, simRecord({"--print-record", "1", "--fault", "RQDAT:bad-record:peak"}));
  const auto single = (dir / "single.csv").string();
  zadezi::test::RecordShape one;
  one.samples = {{5, 5, 5}};
  one.totalLines = one.headerLines + 2;
  zadezi::test::writeFile(single, zadezi::test::makeRecord(one));

  CliRun run = cli({"analyse", QString::fromStdString(good)});
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 tests for a prefix: the output has to begin with this text.
  EXPECT_EQ(run.out.rfind(good + ": intensity 3.4 class 3 (raw 3.471, a0 18.419 gal) SI 4.27 kine  PGA X 32.76 Y 38.11 Z 16.25", 0), 0u)
      << run.out;

  run = cli({"analyse", "--json", QString::fromStdString(good), QString::fromStdString(quiet), QString::fromStdString(refused),
             QString::fromStdString(failing), QString::fromStdString(single)});
  // One exit code covers the whole run, so the refused and failing files outweigh the good ones.
  EXPECT_EQ(run.status, 1);
  // JSON has no such numbers; a value that cannot be computed has to appear as null.
  EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
  std::vector<QJsonObject> lines;
  // The output is one JSON object per line. The final line break leaves an empty piece, which is
  // skipped.
  for (const QByteArray& l : QByteArray::fromStdString(run.out).split('\n'))
    if (!l.isEmpty()) lines.push_back(QJsonDocument::fromJson(l).object());
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_TRUE(lines[0]["ok"].toBool());
  EXPECT_DOUBLE_EQ(lines[0]["intensity"].toDouble(), 3.4);
  EXPECT_EQ(lines[0]["class"].toString(), "3");
  EXPECT_DOUBLE_EQ(lines[0]["unit_intensity"].toDouble(), 3.9);  // the header's own figures
  EXPECT_DOUBLE_EQ(lines[0]["unit_si_kine"].toDouble(), 3.2);
  EXPECT_TRUE(lines[1]["unit_intensity"].isNull());
  // The intensity is null while the class is still "0": no value could be computed, but the record
  // counts as the lowest class.
  EXPECT_TRUE(lines[1]["intensity"].isNull());
  EXPECT_EQ(lines[1]["class"].toString(), "0");
  EXPECT_TRUE(lines[1]["ok"].toBool());  // a quiet record is a sound record
  EXPECT_FALSE(lines[2]["ok"].toBool());
  EXPECT_TRUE(lines[2]["error"].toString().contains(QString::fromUtf8("スケールファクター")));
  EXPECT_EQ(lines[3]["check"].toString(), "failed");
  EXPECT_DOUBLE_EQ(lines[3]["intensity"].toDouble(), 3.4);  // still analysed
  EXPECT_TRUE(lines[3]["warnings"].toArray().size() >= 2);
  EXPECT_TRUE(lines[4]["error"].toString().contains(QString::fromUtf8("短すぎます")));

  run = cli({"analyse", QString::fromStdString(quiet)});
  // In plain text the same record shows "<0.5" and a dash where JSON has null.
  EXPECT_NE(run.out.find("intensity <0.5 class 0 (raw -, a0 0.000 gal) SI 0.00 kine"), std::string::npos) << run.out;
}

TEST(AnalysisCli, ExportWritesFilesIntoTheFolderAndReportsTheTime) {
  zadezi::test::TempDir dir;
  const auto good = (dir / "rec.csv").string();
  zadezi::test::writeFile(good, simRecord({"--print-record", "1"}));
  std::filesystem::create_directory(dir / "out");
  const QString out = QString::fromStdString((dir / "out").string());
  CliRun run = cli({"export", QString::fromStdString(good), "--mseed", "--into", out, "--network", "JP"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The command was given no offset, so it takes +09:00 and says so: 21:31:02 local becomes
  // 12:31:02 UTC.
  EXPECT_NE(run.out.find("JP.ST000 10000 samples at 100.000/s, start 2026-01-13T12:31:02.000000Z (local +09:00 assumed)"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "rec.mseed"));
  run = cli({"export", QString::fromStdString(good), "--sac", "--into", out});
  EXPECT_EQ(run.status, 0);
  // SAC holds one component per file, so the channel name goes into each file name. This record
  // uses the X, Y, Z naming.
  for (const char* c : {"HNX", "HNY", "HNZ"}) EXPECT_TRUE(std::filesystem::exists(dir / "out" / (std::string("rec.") + c + ".sac"))) << c;
  // A file that cannot be written is an error, not a success.
  std::filesystem::create_directories(dir / "blocked" / "rec.mseed" / "inside");
  // A folder that is not empty stands where the file should go, so writing fails whatever rights
  // the user running the test has.
  run = cli({"export", QString::fromStdString(good), "--mseed", "--into", QString::fromStdString((dir / "blocked").string())});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(good + ": error: 書き込みに失敗しました"), std::string::npos) << run.out;
  // A network code given by the user is refused when it does not fit, where NetworkCode would
  // quietly replace characters.
  EXPECT_EQ(cli({"export", QString::fromStdString(good), "--sac", "--network", "J!"}).status, 2);
  // Neither format was asked for, which counts as wrong usage and not as a run with nothing to do.
  EXPECT_EQ(cli({"export", QString::fromStdString(good)}).status, 2);
  // The target folder has to exist already; export does not create it.
  EXPECT_EQ(cli({"export", QString::fromStdString(good), "--mseed", "--into", out + "/missing"}).status, 2);
}
