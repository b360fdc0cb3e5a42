// The unit folder, record files and the list save on a real file system.
#include "records/RecordFiles.h"

#include "Fakes.h"
#include "TempDir.h"
#include "app/Cp932.h"

#include <gtest/gtest.h>

namespace zadezi::records {
namespace {

using test::FakeLog;
using test::readFile;
using test::TempDir;

// Checks on a real temporary folder how the unit folder, record files and list files are named,
// written and reported when they fail. PrepareUnitFolder() comes first, and the UnitFolder it
// returns is what SaveRecordFile() writes into; SaveListFile() works directly below the data path.
// The functions take and return paths as CP932 text, so results are converted back before they are
// compared. The table made here fills rows 1 and 2, matching the record numbers passed to the save
// calls, and leaves row 0 empty.
EventListTable unit(const std::string& serial, const std::string& station) {
  EventListTable t;
  t.serial = serial;
  t.station = station;
  t.count = 3;
  t.rows[1].fields[Trigger] = "2007/05/01 10:20:30";
  t.rows[1].fields[Record] = "2007/05/01 10:21:00";
  t.rows[2].fields[Trigger] = "2007/05/02 00:00:01";
  t.rows[2].fields[Record] = "2007/05/02 00:00:02";
  return t;
}

std::string cp(const std::filesystem::path& p) { return pathToCp932(p); }

TEST(UnitFolder, CreatedOnceBelowTheDataPath) {
  TempDir dir;
  FakeLog log;
  const auto t = unit("123456", "ABC");
  UnitFolder f = PrepareUnitFolder(cp(dir.path()), t, log);
  ASSERT_TRUE(f.usable());
  EXPECT_EQ(f.path, dir.path() / "123456_ABC");
  EXPECT_TRUE(std::filesystem::is_directory(f.path));
  EXPECT_EQ(log.lines, std::vector<std::string>{"データ管理: フォルダを作成しました " + f.path.string() + "\r\n"});
  log.lines.clear();
  // The second call finds the folder, returns it as usable and logs nothing.
  EXPECT_TRUE(PrepareUnitFolder(cp(dir.path()), t, log).usable());
  EXPECT_TRUE(log.lines.empty()) << "an existing folder is used as it is";
}

TEST(UnitFolder, ThatCannotBeCreatedIsReportedAndNotUsed) {
  TempDir dir;
  FakeLog log;
  // Two levels are missing. Only the unit folder itself is created, not the data path above it.
  const auto missing = dir.path() / "no" / "such";
  UnitFolder f = PrepareUnitFolder(cp(missing), unit("1", "S"), log);
  EXPECT_FALSE(f.usable());
  ASSERT_EQ(log.lines.size(), 1u);
  // Compares just the start of the line; what follows the path is left open.
  EXPECT_EQ(log.lines[0].rfind("データ管理: フォルダを作成できませんでした " + (missing / "1_S").string(), 0), 0u)
      << log.lines[0];
  // A file where the folder should be is not a folder either.
  test::writeFile(dir.path() / "1_S", "x");
  EXPECT_FALSE(PrepareUnitFolder(cp(dir.path()), unit("1", "S"), log).usable());
  // f is the unusable folder from the first attempt, and saving into it must fail instead of
  // writing somewhere else.
  SavedFile s = SaveRecordFile(f, unit("1", "S"), 1, "data", false, log);
  EXPECT_FALSE(s.ok);
}

TEST(UnitFolder, UnitTextNeverLeavesTheDataFolder) {
  TempDir dir;
  FakeLog log;
  // Each character that could lead out of the folder or is not fit for a name becomes one
  // underscore: the five characters of ../.. give five, and slash, backslash and the control
  // character in the station give a_b_c_.
  const auto t = unit("../..", "a/b\\c\x01");
  UnitFolder f = PrepareUnitFolder(cp(dir.path()), t, log);
  ASSERT_TRUE(f.usable());
  EXPECT_EQ(f.path.parent_path(), dir.path());
  EXPECT_EQ(f.names.serial, "_____");
  EXPECT_EQ(f.names.station, "a_b_c_");
  ASSERT_EQ(log.lines.size(), 3u);  // two cleaned names, then the folder
  EXPECT_NE(log.lines[0].find("ファイル名を変更しました"), std::string::npos);
  // The table still holds the raw texts, so this shows that the file name does not bring them back
  // in.
  SavedFile s = SaveRecordFile(f, t, 1, "data", false, log);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(pathFromCp932(s.pathText).parent_path(), f.path);
}

TEST(RecordFile, WrittenByteForByteUnderItsName) {
  TempDir dir;
  FakeLog log;
  const auto t = unit("123456", "ST01");
  UnitFolder f = PrepareUnitFolder(cp(dir.path()), t, log);
  // The zero byte is added through a counted string, because a plain literal would end there.
  // Together with the two bytes above 127 it shows that nothing is cut off or converted.
  const std::string text = "line\r\n" + std::string(1, '\0') + "\x82\xa0\r\n";
  SavedFile s = SaveRecordFile(f, t, 1, text, false, log);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(pathFromCp932(s.pathText), f.path / "20070501102030_20070501102100_123456_ST01.csv");
  EXPECT_EQ(readFile(pathFromCp932(s.pathText)), text);
  // The error copy gets its own name and leaves the normal file of the same record alone.
  SavedFile e = SaveRecordFile(f, t, 1, "bad", true, log);
  EXPECT_EQ(pathFromCp932(e.pathText), f.path / "20070501102030_20070501102100_123456_ST01_ER.csv");
  EXPECT_EQ(RecordTargetPath(f, t, 2, false), cp(f.path / "20070502000001_20070502000002_123456_ST01.csv"));
  // Written again: replaced whole.
  ASSERT_TRUE(SaveRecordFile(f, t, 1, "x", false, log).ok);
  // A single character remains, so nothing of the longer first text is left behind.
  EXPECT_EQ(readFile(pathFromCp932(s.pathText)), "x");
}

TEST(RecordFile, FallbackNamesNeverReplaceEachOther) {
  TempDir dir;
  FakeLog log;
  const auto t = unit("123456", "ST01");
  UnitFolder f = PrepareUnitFolder(cp(dir.path()), t, log);
  // A folder in the way of the record's own name, so that name cannot be written.
  std::filesystem::create_directory(f.path / "20070501102030_20070501102100_123456_ST01.csv");
  SavedFile a = SaveRecordFile(f, t, 1, "first", false, log);
  ASSERT_TRUE(a.ok);
  // The save still succeeds, but under a name with x in place of both times. The second one finds
  // that name taken and gets _2, so neither text is lost.
  EXPECT_TRUE(a.fallback);
  EXPECT_EQ(pathFromCp932(a.pathText), f.path / "x_x_123456_ST01.csv");
  SavedFile b = SaveRecordFile(f, t, 1, "second", false, log);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(pathFromCp932(b.pathText), f.path / "x_x_123456_ST01_2.csv");
  EXPECT_EQ(readFile(f.path / "x_x_123456_ST01.csv"), "first");
  EXPECT_EQ(readFile(f.path / "x_x_123456_ST01_2.csv"), "second");
}

TEST(RecordFile, AFolderGoneAfterwardsIsAFailure) {
  TempDir dir;
  FakeLog log;
  const auto t = unit("123456", "ST01");
  UnitFolder f = PrepareUnitFolder(cp(dir.path()), t, log);
  // Works because the folder is still empty; remove() does not delete a folder with files in it.
  std::filesystem::remove(f.path);
  log.lines.clear();
  SavedFile s = SaveRecordFile(f, t, 1, "data", false, log);
  EXPECT_FALSE(s.ok);
  EXPECT_FALSE(s.reason.empty());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().rfind("データ管理: ファイルを保存できませんでした ", 0), 0u);
  // Saving reports the failure and does not create the folder again.
  EXPECT_FALSE(std::filesystem::exists(f.path));
}

TEST(ListFile, SavedBelowTheDataPathAndReplacedWhole) {
  TempDir dir;
  FakeLog log;
  const auto t = unit("123456", "ST01");
  // The time text is passed in by the caller and starts the file name, followed by the serial
  // number. Two saves with the same text therefore meet in one file.
  SavedFile s = SaveListFile(cp(dir.path()), "261218193012", t, "a long list text", log);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(pathFromCp932(s.pathText), dir.path() / "261218193012_123456_RQINF_LOG.txt");
  ASSERT_TRUE(SaveListFile(cp(dir.path()), "261218193012", t, "short", log).ok);
  EXPECT_EQ(readFile(pathFromCp932(s.pathText)), "short") << "a second save in the same second leaves no tail";
  // The data path itself is not created, so a missing one makes the save fail.
  EXPECT_FALSE(SaveListFile(cp(dir.path() / "missing"), "261218193012", t, "x", log).ok);
}

}  // namespace
}  // namespace zadezi::records
