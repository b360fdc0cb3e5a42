/*
 * Fixes the edge cases of the text helpers with literal inputs and results: positions, splitting,
 * date formats and the directory check. Positions are not uniform across the helpers, so a result
 * of one cannot be passed to another unadjusted. Only the directory check touches the disk.
 */
#include "TempDir.h"
#include "app/TextUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zadezi;

TEST(TextUtil, StringMidAndFindIndex) {
  // StringMid counts from 1, so position 0 gives nothing, while FindIndex below counts from 0.
  EXPECT_EQ(StringMid("ABCDEF", 3, 2), "CD");
  EXPECT_EQ(StringMid("ABCDEF", 3, 0), "");
  EXPECT_EQ(StringMid("ABCDEF", 5, 10), "EF");
  EXPECT_EQ(StringMid("ABCDEF", 7, 1), "");
  EXPECT_EQ(StringMid("ABCDEF", 0, 1), "");
  EXPECT_EQ(FindIndex("RQINF ", " "), 5);
  EXPECT_EQ(FindIndex("RQINF", " "), -1);
}

// The result equals a position counted from 1: "AB\CD" reversed is "DC\BA" with the backslash at
// index 2, and 5 - 2 = 3.
TEST(TextUtil, FindLastIndexSearchesTheReversedText) {
  EXPECT_EQ(FindLastIndex("AB\\CD", "\\"), 3);
  EXPECT_EQ(FindLastIndex("C:\\a\\b.csv", "\\"), 5);
  EXPECT_EQ(FindLastIndex("abc", "/"), -1);
  EXPECT_EQ(FindLastIndex("xxab", "ba"), 4);  // the pattern is matched unreversed in the reversed text
  EXPECT_EQ(FindLastIndex("xxab", "ab"), -1);
}

TEST(TextUtil, NextTokenRules) {
  auto all = [](std::string_view text) {
    std::vector<std::string> out;
    // The loop ends when no token comes, not at an empty one, so "a,,b" gives three; a separator
    // at the very end adds no empty token.
    NextToken next(text, ',');
    while (auto t = next()) out.emplace_back(*t);
    return out;
  };
  EXPECT_EQ(all("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(all("a,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(all(",a"), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(all(""), std::vector<std::string>{});
  EXPECT_EQ(all("abc"), std::vector<std::string>{"abc"});
}

TEST(TextUtil, DateTimeDigitsAndFormatNow) {
  EXPECT_EQ(DateTimeDigits("2004/01/02 03:04:05"), "20040102030405");
  EXPECT_EQ(DateTimeDigits("20040102"), "");
  EXPECT_EQ(DateTimeDigits(" 03:04:05"), "");
  const QDateTime t(QDate(2004, 1, 2), QTime(3, 4, 5));
  // Format numbers without a layout of their own, here 0 and 9, fall back to all 14 digits.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "20040102"}, {2, "030405"}, {3, "040102030405"}, {4, "2004/01/02 03:04:05"},
      {5, "2004/01/02"}, {6, "03:04:05"}, {0, "20040102030405"}, {9, "20040102030405"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(FormatNow(n, t), text) << "format " << n;
  EXPECT_EQ(StripLineBreaks("a\r\nb\nc\r"), "abc");
}

TEST(TextUtil, IsDirectoryOnlyForPlainDirectories) {
  test::TempDir dir;
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_TRUE(IsDirectory(dir.path().string() + "/"));
  test::writeFile(dir / "f", "x");
  EXPECT_FALSE(IsDirectory(dir / "f"));
  EXPECT_FALSE(IsDirectory(dir / "missing"));
  // The link points to a real directory and is still refused, so links are not followed.
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_FALSE(IsDirectory(dir / "link"));
}
