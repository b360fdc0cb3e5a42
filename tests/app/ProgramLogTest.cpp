/*
 * Checks the program log through real files in a temporary folder: where the file lies, how lines
 * are stamped and cut, and who may hold it open. Each log gets its clock as a function, so the
 * expected stamps are fixed.
 */
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ProgramLog.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zadezi;

namespace {
QDateTime at(int h, int m, int s) { return QDateTime(QDate(2024, 1, 31), QTime(h, m, s)); }
}

TEST(ProgramLog, PathIsTheStartDayFileInTheLogFolder) {
  EXPECT_EQ(logFilePath("/w", QDate(2024, 1, 31)), std::filesystem::path("/w/ZADezi_LOG/PG_LOG_20240131.txt"));
}

// The stamp with its trailing blank takes 20 characters and a stamped line is cut at 1023, so 1003
// of the 2000 x remain and no line break follows.
TEST(ProgramLog, StampedAndRawLinesAndTheCut) {
  test::TempDir dir;
  auto file = dir / "log.txt";
  ProgramLog log([] { return at(9, 5, 7); });
  ASSERT_TRUE(log.open(file));
  log.line(sj("メイン: 送信ボタンが押されました\r\n"));
  log.raw("ACK\r\n");
  log.line(std::string(2000, 'x'));
  log.close();
  log.line("after close goes nowhere\r\n");
  EXPECT_EQ(test::readFile(file),
            "2024/01/31 09:05:07 " + sj("メイン: 送信ボタンが押されました\r\n") + "ACK\r\n" +
                "2024/01/31 09:05:07 " + std::string(1023 - 20, 'x'));
}

TEST(ProgramLog, TwoStartsAppendAndASecondOpenerIsRefused) {
  test::TempDir dir;
  auto file = dir / "log.txt";
  {
    // The inner block matters: first must be destroyed before third can open the same file.
    ProgramLog first([] { return at(1, 0, 0); });
    ASSERT_TRUE(first.open(file));
    first.line("one\r\n");
    ProgramLog second([] { return at(2, 0, 0); });
    EXPECT_FALSE(second.open(file));  // the first still holds it
    second.line("lost\r\n");
  }
  ProgramLog third([] { return at(3, 0, 0); });
  ASSERT_TRUE(third.open(file));
  third.line("three\r\n");
  third.close();
  EXPECT_EQ(test::readFile(file), "2024/01/31 01:00:00 one\r\n2024/01/31 03:00:00 three\r\n");
}
