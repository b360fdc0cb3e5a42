/*
 * Tests the address book and the telephone book, both text files with a DNUM count line followed
 * by one entry per line. The parsing tests work on strings; the editor tests go through a real
 * file, with a fake operator whose queued answers settle each question and a fake log that keeps
 * its lines. An editor save or removal is checked in the file, and in places also in the book held
 * in memory, in the log and in the recorded questions.
 */
#include "Fakes.h"
#include "TempDir.h"
#include "link/AddressBook.h"
#include "link/PhoneBook.h"

#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::test;

// The count line is an upper limit: DNUM=1 before two entries reads one, and DNUM=3 before a
// single entry also gives one. Without a count line, or with a negative count, the book is empty.
// Missing fields come back empty and a fourth field is dropped. The address is cut to 253
// characters and the ID to 255.
TEST(AddressBook, ParsesByTheCountLineAndCutsFields) {
  struct Case {
    std::string text;
    std::vector<AddressEntry> entries;
  } cases[] = {
      {"", {}},
      {"no count\n1.2.3.4,24420,x\n", {}},
      {"DNUM=1\n10.0.0.1,24420,A\n10.0.0.2,24421,B\n", {{"10.0.0.1", "24420", "A"}}},
      {"DNUM=3\n10.0.0.1,24420\n", {{"10.0.0.1", "24420", ""}}},
      {"DNUM=2\n1.1.1.1,1,a,extra\nDNUM=9\n2.2.2.2\n", {{"1.1.1.1", "1", "a"}, {"2.2.2.2", "", ""}}},
      {"DNUM=1\n" + std::string(40, '9') + ",1," + std::string(2000, 'i') + "\n",
       {{std::string(40, '9'), "1", std::string(255, 'i')}}},
      {"DNUM=1\n" + std::string(300, 'h') + ",1,a\n", {{std::string(253, 'h'), "1", "a"}}},
      {"DNUM=-5\n1.1.1.1,1,a\n", {}},
  };
  for (const auto& c : cases) {
    const AddressBook book = AddressBook::parse(c.text);
    ASSERT_EQ(book.count(), static_cast<int>(c.entries.size())) << c.text.substr(0, 30);
    // entries() holds two elements more than count(), so its size is not the number of stored
    // addresses; a loop over the stored ones has to stop at count().
    ASSERT_EQ(book.entries().size(), c.entries.size() + 2);
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(book.entries()[i], c.entries[i]);
  }
}

// The list shows one item more than the book stores: "新規" comes last, at index count(), and its
// fields are blank.
TEST(AddressBook, ItemsAndFields) {
  const AddressBook book = AddressBook::parse("DNUM=1\n192.168.0.10,24420," + sj("本社") + "\n");
  EXPECT_EQ(book.items(), (std::vector<std::string>{"192.168.0.10 24420 " + sj("本社"), sj("新規")}));
  EXPECT_EQ(book.fieldsFor(0).port, "24420");
  EXPECT_EQ(book.fieldsFor(1), AddressEntry{});
}

TEST(AddressBookEditor, MissingFileIsCreatedEmptyAndNewEntriesGoLast) {
  TempDir dir;
  Recorder rec;
  FakeOperator op(&rec);
  FakeLog log(&rec);
  const auto file = dir / "QX_ip.dat";
  AddressBookEditor editor(file, op, log);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(editor.book().items(), std::vector<std::string>{sj("新規")});

  op.answers = {true, true};
  // An index equal to the count appends: 0 on the empty book, then 1 once it holds one entry. A
  // smaller index overwrites that entry, as the later save with index 0 does.
  editor.save(0, {"127.0.0.1", "24420", "A"});
  editor.save(1, {"127.0.0.2", "24421", "B"});
  EXPECT_EQ(readFile(file), "DNUM=2\n127.0.0.1,24420,A\n127.0.0.2,24421,B\n");
  EXPECT_EQ(log.lines, (std::vector<std::string>(2, "TCP接続: IPアドレスを保存しました\r\n")));

  op.answers = {true};
  editor.save(0, {"127.0.0.9", "1", "Z"});  // overwrites the chosen entry
  EXPECT_EQ(readFile(file), "DNUM=2\n127.0.0.9,1,Z\n127.0.0.2,24421,B\n");

  op.answers = {false};
  editor.remove(0);
  EXPECT_EQ(editor.book().count(), 2);

  // Three answers are needed because the removal at index 2 is asked about too, although it
  // changes nothing. The first remove(0) moves the second entry down to index 0, so the same call
  // again empties the book.
  op.answers = {true, true, true};
  editor.remove(2);  // "新規": nothing changes
  editor.remove(0);
  editor.remove(0);
  EXPECT_EQ(readFile(file), "DNUM=0\n");
  // Two appends, one overwrite, one declined removal and three accepted ones make seven questions.
  EXPECT_EQ(rec.only("ask").size(), 7u);
}

// A failed write must leave file and memory in step: the new entry is not kept in the book either,
// and no saved line is logged.
TEST(AddressBookEditor, UnwritableFileKeepsTheOldBook) {
  TempDir dir;
  FakeOperator op;
  FakeLog log;
  const auto file = dir / "QX_ip.dat";
  writeFile(file, "DNUM=1\n1.1.1.1,1,a\n");
  AddressBookEditor editor(file, op, log);
  op.answers = {true};
  {
    DiskFull full;  // the write cannot happen
    editor.save(1, {"2.2.2.2", "2", "b"});
  }
  EXPECT_EQ(op.shown.back(), "ファイルの書き込みに失敗しました。");
  EXPECT_EQ(readFile(file), "DNUM=1\n1.1.1.1,1,a\n");
  EXPECT_EQ(editor.book().count(), 1);
  EXPECT_TRUE(log.lines.empty());
}

// The files have no quoting: a field holding its book's separator would come back split, so the
// save is refused before the question and the file stays as it was. A double-byte character whose
// second byte has the separator's value is no separator.
TEST(TextBookEditor, AFieldHoldingTheSeparatorIsRefusedAndNothingIsWritten) {
  // Each book refuses only its own separator, so a comma passes in the telephone book and "_" in
  // the address book. The "ダム" rows cover the double-byte case: in code page 932 "ダ" is 0x83 0x5F,
  // and 0x5F is also "_".
  struct Case {
    bool phone;
    BookFields fields;
    const char* message;  // empty: saved
  } cases[] = {
      {false, {"127.0.0.1", "33229", "dam, gate 2"}, "IDに「,」は使用できません。\r\n保存しませんでした。"},
      {false, {"127.0.0.1", "332,29", "x"}, "ポート番号に「,」は使用できません。\r\n保存しませんでした。"},
      {false, {"127.0.0.1", "33229", "dam_gate"}, ""},
      {true, {"0312345678", sj("本社_2F"), "ISDN"}, "設置場所に「_」は使用できません。\r\n保存しませんでした。"},
      {true, {"03_1234", "a", "b"}, "電話番号に「_」は使用できません。\r\n保存しませんでした。"},
      {true, {"0312345678", sj("ダム"), "ISDN_64"}, "回線種類に「_」は使用できません。\r\n保存しませんでした。"},
      {true, {"0312345678", sj("ダム"), "a,b"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields[0] + "|" + c.fields[1] + "|" + c.fields[2]);
    TempDir dir;
    Recorder rec;
    FakeOperator op(&rec);
    FakeLog log(&rec);
    const auto file = dir / (c.phone ? "QX_dial.dat" : "QX_ip.dat");
    const std::string before = c.phone ? "DNUM=1\n1_2_3\n" : "DNUM=1\n1.1.1.1,1,a\n";
    writeFile(file, before);
    // Both editors open the same file, but only the one the case names saves, and it does so at
    // index 1, which appends after the one existing entry.
    AddressBookEditor addresses(file, op, log);
    PhoneBookEditor phones(file, op, log);
    const bool refused = *c.message != 0;
    // A refused save never reaches the question, so an answer is queued only for the cases that
    // are saved.
    if (!refused) op.answers = {true};
    const bool saved = c.phone ? phones.save(1, PhoneBookEditor::entry(c.fields))
                               : addresses.save(1, AddressBook::entry(c.fields));
    EXPECT_EQ(saved, !refused);
    if (refused) {
      EXPECT_EQ(op.shown, std::vector<std::string>{c.message});
      EXPECT_TRUE(rec.only("ask").empty());
      EXPECT_EQ(readFile(file), before);
      EXPECT_TRUE(log.lines.empty());
    } else {
      const char sep = c.phone ? '_' : ',';
      // substr(6) takes "DNUM=1" off the old text and keeps its line break and entry, so the
      // expected file is the old one with count 2 and the new line at the end.
      EXPECT_EQ(readFile(file), "DNUM=2" + before.substr(6) + c.fields[0] + sep + c.fields[1] + sep + c.fields[2] + "\n");
    }
  }
}

// The telephone book is the same book with "_" between its fields.
TEST(TextBook, PhoneBookLayout) {
  TempDir dir;
  Recorder rec;
  FakeOperator op(&rec);
  FakeLog log(&rec);
  const auto file = dir / "QX_dial.dat";
  TextBookEditor editor(file, PhoneBookLayout,
                        BookTexts{"電話番号を保存しますか？", "選択された電話番号を削除しますか？",
                                  "モデム通信: 電話番号を保存\r\n", "モデム通信: 電話番号を削除\r\n",
                                  {"電話番号", "設置場所", "回線種類"}},
                        op, log);
  EXPECT_TRUE(std::filesystem::exists(file));
  op.answers = {true};
  editor.save(0, {"0312345678", sj("本社"), "ISDN"});
  EXPECT_EQ(readFile(file), "DNUM=1\n0312345678_" + sj("本社") + "_ISDN\n");
  // A place holding "_" comes back cut there, the rest moving into the line type.
  writeFile(file, "DNUM=1\n0312_a_b_c\n");
  // The file was changed behind the editor, which works from the book in memory until it is told
  // to read again.
  editor.reload();
  // Three fields are kept, so "c" is lost.
  EXPECT_EQ(editor.book().fieldsFor(0), (BookFields{"0312", "a", "b"}));
  op.answers = {true};
  editor.remove(0);
  EXPECT_EQ(readFile(file), "DNUM=0\n");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"モデム通信: 電話番号を保存\r\n", "モデム通信: 電話番号を削除\r\n"}));
  EXPECT_EQ(rec.only("ask").front(), "ask \"電話番号を保存しますか？\" [確認] Question");
}

// A part between dots may have 63 characters but not 64, may not be empty or start with "-", and
// may not hold "_", a blank or "/". One dot at the very end is accepted.
TEST(AddressBook, TheAddressFieldTakesAHostName) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"192.168.0.10", true},
      {"unit-12.example.dyndns.org", true},
      {"localhost", true},
      {"quaxel.example.jp.", true},
      {std::string(63, 'a') + ".jp", true},
      {std::string(64, 'a') + ".jp", false},
      {"", false},
      {"bad host", false},
      {"-unit.example.jp", false},
      {"unit..example.jp", false},
      {"unit_1.example.jp", false},
      {"unit.example.jp/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAddressOrHostName(c.text), c.accepted) << c.text;

  // A name longer than a dotted address is kept whole in the book.
  TempDir dir;
  FakeOperator op;
  FakeLog log;
  op.answers = {true};
  AddressBookEditor editor(dir / "QX_ip.dat", op, log);
  const AddressEntry entry{"unit-12.quaxel-observatory.example.jp", "24420", "A"};
  ASSERT_TRUE(editor.save(0, entry));
  // Loading a separate book from the file shows that the 37-character name survived the writing
  // and the reading, not just the editor's memory.
  EXPECT_EQ(AddressBook::load(dir / "QX_ip.dat").entries()[0], entry);
}
