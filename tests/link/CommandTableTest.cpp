/*
 * Covers the way from a console line to a finished reply: finding the command's code, cutting out
 * the word to send, collecting the answer in a bounded buffer and trimming it to its payload.
 * Codes come from one table that the classifier searches, and reply words count only at the start
 * of a line. These tests work on strings alone, without a link.
 */
#include "app/Cp932.h"
#include "link/CommandTable.h"
#include "link/ReplyBuffer.h"

#include <gtest/gtest.h>

using namespace zadezi;

TEST(CommandTable, HasFortyWordsWithTheirCodes) {
  ASSERT_EQ(CommandTable.size(), 40u);
  EXPECT_EQ(CommandTable[0].word, "RQINF");
  EXPECT_EQ(CodeNumber(CommandTable[16].code), 17);
  EXPECT_EQ(CommandTable[17].word, "WINIT");
  EXPECT_EQ(CodeNumber(CommandTable[17].code), 100);
  EXPECT_EQ(CommandTable[39].word, "CHIDEVER");
  EXPECT_EQ(CodeNumber(CommandTable[39].code), 122);
  // The codes run in two blocks: indexes 0 to 16 give 1 to 17, and indexes 17 to 39 give index +
  // 83, so 100 to 122.
  for (size_t i = 0; i < 17; ++i) EXPECT_EQ(CodeNumber(CommandTable[i].code), static_cast<int>(i + 1));
  for (size_t i = 17; i < 40; ++i) EXPECT_EQ(CodeNumber(CommandTable[i].code), static_cast<int>(i + 83));
  EXPECT_EQ(CommandWordFor(code::Wqclr), "WQCLR");
  EXPECT_EQ(CommandWordFor(code::Notifications), "");
}

TEST(ClassifyCommand, FirstTableWordAnywhereInTheLineWins) {
  // The search respects case and ignores word limits: "rqinf" gives 0 for no command, while
  // "RQINFI" is found as RQINF.
  struct Case {
    const char* line;
    int code;
  } cases[] = {
      {"LOGOUT ", 121},
      {"LOGIN ", 120},
      {"CHIDEVER バージョン情報 ", 122},
      {"rqinf ", 0},
      {"RQINFI 地震情報読出し(地震毎並び) ", 1},
      {"RQDAT 地震データ読出し ", 3},
      {"RINIT    出荷初期値読出し ", 5},
      {"RTTRG リモートトリガ ", 15},
      {"WSALL ", 108},
      {"WDCLR ", 119},
      {"  ", 0},
      {"xxRSETIxx ", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeNumber(ClassifyCommand(sj(c.line))), c.code) << c.line;
  // The write class spans 100 to 119; LOGIN at 120 is already outside it.
  EXPECT_TRUE(IsWriteClass(CommandCode(100)));
  EXPECT_TRUE(IsWriteClass(CommandCode(119)));
  EXPECT_FALSE(IsWriteClass(CommandCode(120)));
  EXPECT_FALSE(IsWriteClass(CommandCode(17)));
}

TEST(CutCommandWord, KeepsTheTextBeforeTheFirstBlank) {
  EXPECT_EQ(CutCommandWord(sj("RQINF  地震情報読出し ")), "RQINF");
  // A line that starts with a blank has no word, and RequestLine turns an empty word into a bare
  // line break.
  EXPECT_EQ(CutCommandWord("  "), "");
  EXPECT_EQ(CutCommandWord("RQDAT"), "RQDAT");
  EXPECT_EQ(RequestLine("RQDAT"), "RQDAT\r\n");
  EXPECT_EQ(RequestLine(""), "\r\n");
}

TEST(TrimReply, CutsToThePayload) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ACK\r\n1,2,3\r\nETR\r\n", "1,2,3\r\n"},
      {"\r\nDATA\r\nETR\r\n", "DATA\r\n"},
      {"ACK\r\nETR\r\n", ""},
      {"ABCDEF\nETR", "ABCDEF\n"},            // no ACK, no line break at 0..5: all of it is payload
      {"ACK\r\nMETRO1,ETR\r\nETR\r\n", "METRO1,ETR\r\n"},  // an "ETR" inside a line is data
      {"xxACK\r\nP\r\nETR\r\n", "\nP\r\n"},   // only the first six characters are looked at
      {"ETR\r\n", ""},
      {"AC", "AC"},                            // neither word: the text as it came
      {"", ""},
  };
  for (auto& c : cases) {
    // TrimReply cuts its argument in place, so it works on a copy and the failure text can still
    // show the input.
    std::string s = c.in;
    TrimReply(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(ReplyBuffer, FindsReplyWordsAtLineStartsSplitAcrossAppendsAndNeverGrowsPastItsCapacity) {
  // The capacity of 24 is chosen for the last append: 18 characters are in by then, so of ten more
  // only six fit, append returns false and the size stays at 24.
  ReplyBuffer b(24);
  EXPECT_FALSE(b.holdsLineStart("ETR\r\n"));
  EXPECT_TRUE(b.append("ACK\r\nxETR\r\nE"));
  EXPECT_TRUE(b.holdsLineStart("ACK"));
  EXPECT_EQ(b.find("ETR\r\n"), 6u);                // as a plain substring
  EXPECT_FALSE(b.holdsLineStart("ETR\r\n"));      // inside a line it is data
  // The terminator arrives as "E", "T", "R\r" and "\n"; it counts only once whole, and is then
  // found at 11, where its first letter was stored.
  EXPECT_TRUE(b.append("T"));
  EXPECT_FALSE(b.holdsLineStart("ETR\r\n"));
  EXPECT_TRUE(b.append("R\r"));
  EXPECT_FALSE(b.holdsLineStart("ETR\r\n"));
  EXPECT_TRUE(b.append("\nxx"));
  EXPECT_EQ(b.findAtLineStart("ETR\r\n"), 11u);
  EXPECT_FALSE(b.append("0123456789"));
  EXPECT_EQ(b.size(), 24u);
  b.clear();
  EXPECT_FALSE(b.holdsLineStart("ACK"));
}
