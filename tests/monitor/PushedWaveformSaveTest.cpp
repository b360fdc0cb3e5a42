// Pushed records saved in the data output folder under a cleaned name.
#include "Fakes.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "monitor/PushedWaveformSave.h"

#include <gtest/gtest.h>

namespace zadezi {
namespace {

// Each test saves a three-line record through SavePushedWaveform into a temporary folder, then
// looks at the file and at the lines the fake log collected. The record's own text supplies both
// the file's name and its contents. A silent log means a plain save; a replaced file, a changed
// name or a failure each leaves one line.
PushedWaveform record(std::string station) {
  return pushedWaveformParts("Station ID," + station +
                             "\r\nTrigger Time,2005/01/02 03:04:05\r\nRecord Start Time,2005/01/02 03:03:55\r\n1,2,3\r\n");
}

TEST(PushedWaveformSave, NamedFromTheRecordsOwnLines) {
  test::TempDir dir;
  test::FakeLog log;
  ASSERT_TRUE(SavePushedWaveform(dir.path(), record("0001"), log));
  // The name joins trigger time, record start time and station: 2005/01/02 03:04:05 becomes
  // 20050102030405.
  const auto file = dir / "20050102030405_20050102030355_0001.csv";
  EXPECT_EQ(test::readFile(file), record("0001").body);
  EXPECT_TRUE(log.lines.empty());
  // The same record again replaces the file, and says so.
  ASSERT_TRUE(SavePushedWaveform(dir.path(), record("0001"), log));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("地震発生情報: 同じ名前の波形ファイルを置き換えます ", 0), 0u) << log.lines[0];
}

TEST(PushedWaveformSave, StationTextNeverLeavesTheFolder) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "data");
  test::FakeLog log;
  ASSERT_TRUE(SavePushedWaveform(dir / "data", record("../../x"), log));
  // Six characters of "../../x" turn into underscores after the separating one, hence seven in a
  // row.
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "20050102030405_20050102030355_______x.csv"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("ファイル名を変更しました"), std::string::npos) << log.lines[0];
}

TEST(PushedWaveformSave, FailureIsLogged) {
  test::TempDir dir;
  test::FakeLog log;
  EXPECT_FALSE(SavePushedWaveform(dir / "missing", record("0001"), log));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("地震発生情報: 波形ファイルを保存できませんでした ", 0), 0u) << log.lines[0];
}

}  // namespace
}  // namespace zadezi
