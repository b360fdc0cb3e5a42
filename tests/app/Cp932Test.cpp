#include "app/Cp932.h"

#include <gtest/gtest.h>

using namespace zadezi;

TEST(Cp932, RoundTripsJapaneseAndAscii) {
  // "ポート" in code page 932.
  const std::string bytes = "\x83\x7C\x81\x5B\x83\x67";
  EXPECT_EQ(sj("ポート"), bytes);
  EXPECT_EQ(utf8(bytes), "ポート");
  EXPECT_EQ(fromCp932(bytes), QString::fromUtf8("ポート"));
  EXPECT_EQ(toCp932(QString::fromUtf8("ACK\r\n")), "ACK\r\n");
}

TEST(Cp932, UsesWindowsMappingsNotPlainShiftJis) {
  // Full-width tilde and the NEC circled digit exist in CP932 only.
  EXPECT_EQ(sj("～"), "\x81\x60");
  EXPECT_EQ(sj("①"), "\x87\x40");
  EXPECT_EQ(utf8("\x81\x60"), "～");
}

TEST(Cp932, BadInputIsReplacedNotDropped) {
  EXPECT_EQ(utf8(std::string("A\x85\x40" "B", 4)), "A\xEF\xBF\xBD@B");
  EXPECT_EQ(utf8(std::string("\x83", 1)), "\xEF\xBF\xBD");  // cut lead byte
  EXPECT_EQ(sj("a\xF0\x9F\x98\x80z"), "a?z");                // no emoji in CP932
}
