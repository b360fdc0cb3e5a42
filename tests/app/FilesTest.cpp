/*
 * Checks the helpers that put bytes and names on disk and those that read numbers and flags back.
 * The file tests write into a temporary folder, then compare both the content and the number of
 * entries, so a forgotten temporary file is noticed as well as a damaged one. The name, number and
 * settings tests run tables of inputs against exact results, including cut characters, overflowing
 * digits and flag values outside the known range.
 */
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/FileNames.h"
#include "app/Files.h"
#include "app/ProgramSettings.h"
#include "app/TextUtil.h"

#include <gtest/gtest.h>


using namespace zadezi;
using namespace zadezi::test;

namespace {
size_t filesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}
}  // namespace

TEST(Files, AtomicWriteReplacesReadsBackAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir / "QX_ip.dat";
  ASSERT_TRUE(WriteFileAtomically(file, "old\n"));
  // The explicit length of 11 keeps the zero byte inside the string; without it the text would end
  // after "new".
  ASSERT_TRUE(WriteFileAtomically(file, std::string("new\0bytes\r\n", 11)));
  EXPECT_EQ(ReadWholeFile(file), std::string("new\0bytes\r\n", 11));
  EXPECT_EQ(filesIn(dir.path()), 1u);
  ASSERT_TRUE(WriteFileAtomically(file, ""));
  EXPECT_EQ(ReadWholeFile(file), "");
}

TEST(Files, FailedWritesAreReportedAndKeepTheOldFile) {
  TempDir dir;
  // No such folder.
  FileResult r = WriteFileAtomically(dir / "missing" / "x.csv", "data");
  EXPECT_FALSE(r);
  EXPECT_NE(r.reason.find("missing"), std::string::npos) << r.reason;

  // A full disk: the file-size limit makes the write itself fail half-way.
  const auto file = dir / "conf.ini";
  ASSERT_TRUE(WriteFileAtomically(file, "[PGCONF]\r\n"));
  {
    // The block ends the life of full before the checks below. The 100000 bytes go far past its
    // 4096, so the write fails after it has begun.
    DiskFull full(4096);
    r = WriteFileAtomically(file, std::string(100000, 'x'));
  }
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.reason.empty());
  EXPECT_EQ(ReadWholeFile(file), "[PGCONF]\r\n");
  EXPECT_EQ(filesIn(dir.path()), 1u);  // the temporary file is gone too
}

TEST(Files, ReadWholeFileReportsMissingAndOversizedFiles) {
  TempDir dir;
  std::string reason;
  EXPECT_FALSE(ReadWholeFile(dir / "none.txt", &reason));
  EXPECT_NE(reason.find("none.txt"), std::string::npos);
  writeFile(dir / "big.txt", std::string(2000, 'a'));
  // The limit is inclusive: 2000 bytes are refused at 1999 and read at 2000.
  EXPECT_FALSE(ReadWholeFile(dir / "big.txt", &reason, 1999));
  EXPECT_EQ(ReadWholeFile(dir / "big.txt", &reason, 2000)->size(), 2000u);
}

TEST(FileNames, CleanFileNamePart) {
  struct Case {
    std::string in, out;
    size_t max = FileNamePartLimit;
  } cases[] = {
      {"ST0001", "ST0001"},
      {"20050102030405", "20050102030405"},
      {"../etc", "___etc"},
      {"a/b\\c", "a_b_c"},
      {"..", "__"},
      {".", "_"},
      {"a.b", "a.b"},
      {"x...y", "x__.y"},
      {std::string("ta\0b\r\n\x7f", 7), "ta_b___"},
      {"C:*?\"<>|", "C_______"},
      {sj("ソ本社"), sj("ソ本社")},           // 0x83 0x5C: the second byte is no separator
      {std::string("AB\x83"), "AB"},         // a lead byte without its second byte
      {std::string("\x83/x"), "_x"},
      {"ABCDEFGHIJ", "ABCD", 4},
      {"AB" + sj("ソ"), "AB", 3},             // the cut never splits a character
      {"", ""},
  };
  for (const auto& c : cases) {
    // The limit counts bytes, so "AB" and one two-byte character need 4 and are cut to "AB" at 3.
    // Shortening alone also sets changed.
    const CleanedName n = CleanFileNamePart(c.in, c.max);
    EXPECT_EQ(n.name, c.out) << utf8(c.in);
    EXPECT_EQ(n.changed, c.in != c.out) << utf8(c.in);
  }
  // The carriage return appears as the visible text \x0D, so a control character in a name cannot
  // break the log line.
  EXPECT_EQ(utf8(FileNameCleanedLogLine(sj("データ管理: "), "a/\r", "a__")),
            "データ管理: ファイル名を変更しました (a/\\x0D -> a__)\r\n");
}

TEST(TextUtil, ReadSaturatedIntAndFormat) {
  struct Case {
    const char* text;
    int value;
    size_t used;
  } cases[] = {
      {"12ab", 12, 2},         {"  -7", -7, 4},     {"+5", 5, 2},   {"ab", 0, 0},
      {"", 0, 0},              {"-", 0, 0},         {"99999999999999999999", INT_MAX, 20},
      {"-99999999999", INT_MIN, 12}, {"2147483647", INT_MAX, 10}, {"-2147483648", INT_MIN, 11},
  };
  for (const auto& c : cases) {
    // Starting at 99 proves that the function itself stores 0 when it finds no digits. Leading
    // blanks and the sign count as used, and digits beyond the int range are still consumed.
    size_t used = 99;
    EXPECT_EQ(ReadSaturatedInt(c.text, &used), c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
  EXPECT_EQ(Format("%02d:%s", 7, sj("秒").c_str()), "07:" + sj("秒"));
  EXPECT_EQ(Format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

TEST(ProgramSettings, TypedFlags) {
  ProgramSettings s;
  const std::pair<int, FirmwareGeneration> generations[] = {
      {0, FirmwareGeneration::V120}, {1, FirmwareGeneration::V130}, {2, FirmwareGeneration::V200},
      {7, FirmwareGeneration::V130}, {-1, FirmwareGeneration::V130}};
  // Unknown values such as 7 and -1 give V130, the same as 1.
  for (auto [qxv, g] : generations) {
    s.qxv = qxv;
    EXPECT_EQ(s.firmware(), g) << qxv;
  }
  const std::pair<int, OverwriteMode> modes[] = {
      {0, OverwriteMode::Ask}, {1, OverwriteMode::Always}, {2, OverwriteMode::Never}, {3, OverwriteMode::Other}};
  for (auto [ug, m] : modes) {
    s.ugFlg = ug;
    EXPECT_EQ(s.overwriteMode(), m) << ug;
  }
  // The flags treat larger numbers differently: 3 switches sp0 on, while 2 leaves sp2 and arFlg
  // off.
  s.sp2 = 2;
  EXPECT_FALSE(s.shortSettingsLayout());
  s.sp2 = 1;
  EXPECT_TRUE(s.shortSettingsLayout());
  s.sp0 = 3;
  EXPECT_TRUE(s.suppressEventValues());
  s.arFlg = 2;
  EXPECT_FALSE(s.autoReread());
}
