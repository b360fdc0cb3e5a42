// The recorded-event list: parsing the RQINF payload, what the list shows, the file names.
#include "records/EventList.h"

#include "app/Cp932.h"

#include <gtest/gtest.h>

namespace zadezi::records {
namespace {

// A list as the unit sends it (after TrimReply), three records, records 2 and 3 one recording.
const std::string kThree =
    "Serial No.,123456\r\n"
    "Station ID,ST0001\r\n"
    "Data No,1,2,3\r\n"
    "Trigger,2026/01/13 21:31:12,2026/01/20 10:23:01,2026/01/20 10:23:01\r\n"
    "Record,2026/01/13 21:31:02,2026/01/20 10:22:51,2026/01/20 10:24:31\r\n"
    "JMA,4,3,1\r\n"
    "Seismic,3.9,2.7,1.3\r\n"
    "Spectrum,3.2,0.9,0.2\r\n"
    "X-Max(gal),32.67,20.01,3.50\r\n"
    "Y-Max(gal),38.12,21.00,4.00\r\n"
    "Z-Max(gal),16.27,9.10,1.25\r\n";

// Replaces everything from the first occurrence of key up to the next CRLF, which stays in place.
// The search is not tied to the start of a line, and key must occur in the text, as replace throws
// otherwise. The text is taken by value, so kThree itself is never altered.
std::string replaceLine(std::string text, const std::string& key, const std::string& line) {
  size_t at = text.find(key);
  size_t end = text.find("\r\n", at);
  return text.replace(at, end - at, line);
}

TEST(ParseEventList, ReadsEveryLineOfAUnitsList) {
  EventListTable t;
  ParseEventList(kThree, t);
  EXPECT_EQ(t.serial, "123456");
  EXPECT_EQ(t.station, "ST0001");
  // The count includes the title row: three records give 4, and records() gives 3.
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(t.records(), 3);
  const std::array<std::string, 9> titles = {"Data No", "Trigger", "Record", "JMA", "Seismic",
                                             "Spectrum", "X-Max(gal)", "Y-Max(gal)", "Z-Max(gal)"};
  EXPECT_EQ(t.rows[0].fields, titles);
  const std::array<std::string, 9> third = {"3", "2026/01/20 10:23:01", "2026/01/20 10:24:31", "1", "1.3", "0.2",
                                            "3.50", "4.00", "1.25"};
  EXPECT_EQ(t.rows[3].fields, third);
}

// Each case changes one property of a valid list and then samples a few cells: data number of
// record 1, trigger of record 2 and the third component's title. Together they show whether a line
// was stored, shifted or left out.
TEST(ParseEventList, Rules) {
  struct Case {
    const char* what;
    std::string text;
    int count;
    std::string serial, station, dataNo1, trigger2, z0;
  };
  const std::string empty = replaceLine(kThree, "Data No", "Data No, ");
  const std::string noZ = replaceLine(kThree, "Z-Max", "Other,1,2,3");
  // The last component has just two values although there are three data numbers. The count is
  // taken from that line, so it becomes 3: the title and two records.
  const std::string ewnsud =
      replaceLine(replaceLine(replaceLine(kThree, "X-Max", "EW-Max(gal),1,2,3"), "Y-Max", "NS-Max(gal),1,2,3"),
                  "Z-Max", "UD-Max(gal),1,2");
  // Two cases worth tracing: "Trigger,,A,,B" yields the tokens Trigger, A and B, because empty
  // ones vanish, so record 2 gets B. In the LF-only text there is no CR to split at, so the whole
  // text belongs to the serial line and its last token, 2, becomes the serial number.
  const Case cases[] = {
      {"a single blank as the first number is an empty list", empty, 1, "123456", "ST0001", " ",
       "2026/01/20 10:23:01", "Z-Max(gal)"},
      {"no third-component line gives count 0", noZ, 0, "123456", "ST0001", "1", "2026/01/20 10:23:01", ""},
      {"E-W naming; the count follows the U-D line", ewnsud, 3, "123456", "ST0001", "1", "2026/01/20 10:23:01",
       "UD-Max(gal)"},
      {"adjacent commas shift later values left", replaceLine(kThree, "Trigger", "Trigger,,A,,B"), 4, "123456",
       "ST0001", "1", "B", "Z-Max(gal)"},
      {"serial and station are the last token of their line",
       replaceLine(replaceLine(kThree, "Serial", "Serial No.,111,222"), "Station", "Station ID,X1,Y2"), 4, "222",
       "Y2", "1", "2026/01/20 10:23:01", "Z-Max(gal)"},
      {"a later piece for the same key replaces the earlier", kThree + "Trigger,T1,T2,T3\r\n", 4, "123456",
       "ST0001", "1", "T2", "Z-Max(gal)"},
      {"consecutive CRs give no empty piece", replaceLine(kThree, "JMA", "JMA,4,3,1\r\r"), 4, "123456", "ST0001",
       "1", "2026/01/20 10:23:01", "Z-Max(gal)"},
      {"the first key in test order wins (Station line holding X-)",
       replaceLine(kThree, "Station", "Station ID,AX-1"), 4, "123456", "AX-1", "1", "2026/01/20 10:23:01",
       "Z-Max(gal)"},
      {"LF-only lines are one piece: the first key owns it", "Serial No.,9\nData No,1\nZ-Max,1,2\r\n", 0, "2", "",
       "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventListTable t;
    ParseEventList(c.text, t);
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.serial, c.serial);
    EXPECT_EQ(t.station, c.station);
    EXPECT_EQ(t.rows[1].fields[DataNo], c.dataNo1);
    EXPECT_EQ(t.rows[2].fields[Trigger], c.trigger2);
    EXPECT_EQ(t.rows[0].fields[CompZ], c.z0);
  }
}

// Lines are split at the CR, so each later piece begins with the LF of the line before, and that
// one character is dropped from the label. The first piece has no LF in front and loses a real
// letter instead: "Data No" becomes "ata No", while "Z-" stays whole.
TEST(ParseEventList, TheFirstLineLosesItsFirstCharacterAsALabel) {
  EventListTable t;
  ParseEventList("Data No,1,2\r\nZ-,a,b\r\n", t);
  EXPECT_EQ(t.rows[0].fields[DataNo], "ata No");
  EXPECT_EQ(t.rows[0].fields[CompZ], "Z-");
  EXPECT_EQ(t.count, 3);
}

TEST(ParseEventList, HoldsTheTableToItsRowsAndWidths) {
  // 200 records, over-long tokens with double-byte characters, an over-long serial and station.
  std::string dataNo = "Data No", trigger = "Trigger", z = "Z-Max";
  // Builds far more columns than the table has rows for. Values after the 61st must be ignored,
  // not written past the end.
  for (int i = 1; i <= 200; ++i) {
    dataNo += ',';
    dataNo += std::to_string(i);
    z += ",1";
  }
  const std::string kanji = sj("震度震度震度震度震度震度震度");  // 14 double-byte characters
  trigger += ",x" + kanji;
  const std::string text = "Serial No.," + sj("あいうえお") + "\r\nStation ID,ABCDEFGHIJKL\r\n" + dataNo + "\r\n" +
                           trigger + "\r\n" + z + "\r\n";
  EventListTable t;
  ParseEventList(text, t);
  // The title row and 61 records fill the table completely.
  EXPECT_EQ(t.count, kEventRows);
  EXPECT_EQ(t.records(), 61);
  EXPECT_EQ(t.rows[61].fields[DataNo], "61");
  EXPECT_EQ(t.serial, sj("あいう"));      // 6 bytes: three characters
  EXPECT_EQ(t.station, "ABCDEFGH");       // 8 bytes
  EXPECT_EQ(t.rows[1].fields[Trigger], std::string("x").append(sj("震度震度震度震度震")));  // 19 bytes: x + 9 characters
  // A line is held in 2,999 bytes: values past them are gone.
  // With the LF in front the piece is 3,001 bytes: ",4" lies past the cut.
  const std::string longLine = "Seismic," + std::string(2984, 'a') + ",1,2,3,4";
  ParseEventList(kThree + longLine + "\r\n", t);
  // LF, "Seismic," and 2,984 letters make 2,993 bytes, and ",1,2,3,4" brings the piece to 3,001.
  // Cutting at 2,999 removes ",4", so record 4 still gets 3 and row 5 stays empty. The letters
  // themselves are held to the 24 bytes of the field. The line also replaces the shorter Seismic
  // line of kThree.
  EXPECT_EQ(t.rows[1].fields[Seismic], std::string(24, 'a'));
  EXPECT_EQ(t.rows[4].fields[Seismic], "3");
  EXPECT_EQ(t.rows[5].fields[Seismic], "");
}

// The limit is in bytes, and a character that would be split is left out entirely. With "a" and a
// two-byte character, a limit of 2 gives 1 byte and a limit of 3 gives the full text.
TEST(CutOnCharBoundary, NeverEndsInsideADoubleByteCharacter) {
  const std::string a = sj("あ");  // 2 bytes
  EXPECT_EQ(CutOnCharBoundary("abc", 2), "ab");
  EXPECT_EQ(CutOnCharBoundary("a" + a, 2), "a");
  EXPECT_EQ(CutOnCharBoundary("a" + a, 3), "a" + a);
  EXPECT_EQ(CutOnCharBoundary("\xB1\xB2", 1), "\xB1");  // half-width katakana is one byte
  EXPECT_EQ(CutOnCharBoundary("ab\x82", 10), "ab");     // a lead byte without its trail
}

TEST(FillEventList, ColumnsAndItems) {
  EventListTable t;
  ParseEventList(kThree, t);
  EventListContent c = FillEventList(t);
  // One column for each field of a row; the titles come from row 0 of the table, which is why it
  // never appears among the items.
  ASSERT_EQ(c.columns.size(), 9u);
  EXPECT_EQ(c.columns[0].title, "Data No");
  EXPECT_EQ(c.columns[0].width, 60);
  EXPECT_EQ(c.columns[1].width, 150);
  EXPECT_EQ(c.columns[8].width, 120);
  ASSERT_EQ(c.items.size(), 3u);
  EXPECT_EQ(c.items[2][0], "3");
  EXPECT_EQ(c.items[2][1], "2026/01/20 10:23:01");

  // The same table is parsed into again, so the count has to follow the new text: it drops from 4
  // to 1, and the title row alone remains.
  ParseEventList(replaceLine(kThree, "Data No", "Data No, "), t);
  c = FillEventList(t);
  EXPECT_EQ(c.columns.size(), 9u) << "an empty list keeps its column titles";
  EXPECT_TRUE(c.items.empty());

  ParseEventList(replaceLine(kThree, "Z-Max", "Other,1"), t);
  c = FillEventList(t);
  // Without a third-component line the count is 0, so not even the title row exists and the
  // columns go as well. This is what separates it from an empty list.
  EXPECT_TRUE(c.columns.empty());
  EXPECT_TRUE(c.items.empty());

  // Cells show at most 19 bytes; a 24-byte Seismic value is cut on a character boundary.
  ParseEventList(replaceLine(kThree, "Seismic", "Seismic," + sj("一二三四五六七八九十") + "abcd"), t);
  c = FillEventList(t);
  // Ten two-byte characters and "abcd" are exactly 24 bytes, so the table keeps them all. The
  // cell's limit of 19 would split the tenth character, so nine are shown, 18 bytes.
  EXPECT_EQ(t.rows[1].fields[Seismic].size(), 24u);
  EXPECT_EQ(c.items[0][Seismic], sj("一二三四五六七八九"));
}

// The time stamp is passed in as ready-made digits, so the name depends on the arguments alone and
// not on a clock.
TEST(EventListNames, FolderAndListSave) {
  EXPECT_EQ(UnitFolderName("123456", "ABC"), "123456_ABC");
  EXPECT_EQ(ListSaveFileName("261218193012", "123456"), "261218193012_123456_RQINF_LOG.txt");
}

}  // namespace
}  // namespace zadezi::records
