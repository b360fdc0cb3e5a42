#include "Fakes.h"
#include "TempDir.h"
#include "link/PhoneBook.h"

#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::test;

namespace {
std::vector<PhoneBookEntry> entriesOf(const TextBook& book) {
  std::vector<PhoneBookEntry> out;
  for (int i = 0; i < book.count(); ++i) out.push_back(PhoneBookEditor::entry(book.entries()[i]));
  return out;
}
}  // namespace

TEST(PhoneBook, ParsesByTheCountLineSplittingAtUnderscoreCharacters) {
  struct Case {
    std::string text;
    std::vector<PhoneBookEntry> entries;
  } cases[] = {
      {"", {}},
      {"0312345678_a_b\n", {}},  // no count line
      {"DNUM=1\n0312345678_" + sj("本社") + "_ISDN\n", {{"0312345678", sj("本社"), "ISDN"}}},
      // "ダ" is 83 5F: its second byte is not a separator.
      {"DNUM=1\n0299_" + sj("ダム管理棟") + "_" + sj("アナログ") + "\n", {{"0299", sj("ダム管理棟"), sj("アナログ")}}},
      // A place written with "_" comes back cut there, the rest moving into the line type.
      {"DNUM=1\n03_A_B_C_D\n", {{"03", "A", "B"}}},
      // A count beyond the lines present gives empty entries; a missing part stays empty.
      {"DNUM=3\n03_A\n", {{"03", "A", ""}, {}, {}}},
      {"DNUM=2\n\n04_B_C\n", {{}, {"04", "B", "C"}}},
      // Only a final line feed is dropped, never another last byte.
      {"DNUM=1\n05_X_Y", {{"05", "X", "Y"}}},
      {"DNUM=-7\n03_A_B\n", {}},
      {"DNUM=1\n" + std::string(200, '9') + "_" + std::string(127, 'p') + sj("棟") + "_x\n",
       {{std::string(127, '9'), std::string(127, 'p') + sj("棟"), "x"}}},
      {"DNUM=1\n1_" + std::string(254, 'p') + sj("棟") + "_x\n", {{"1", std::string(254, 'p'), "x"}}},  // never half
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text.substr(0, 40)));
    const TextBook book = TextBook::parse(c.text, PhoneBookLayout);
    EXPECT_EQ(entriesOf(book), c.entries);
    EXPECT_EQ(book.entries().size(), c.entries.size() + 2);
  }
  // An absurd count is bounded, as the address book bounds it.
  EXPECT_EQ(TextBook::parse("DNUM=99999999999\n03_A_B\n", PhoneBookLayout).count(), 100000);
}

TEST(PhoneBookEditor, SaveDeleteAndTheFileAsWritten) {
  TempDir dir;
  Recorder rec;
  FakeOperator op(&rec);
  FakeLog log(&rec);
  const auto file = dir / PhoneBookFileName;
  PhoneBookEditor editor(file, op, log);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(readFile(file), "");
  EXPECT_EQ(editor.items(), std::vector<std::string>{sj("新規")});

  op.answers = {true};
  EXPECT_TRUE(editor.save(0, {"0312345678", sj("本社"), "ISDN"}));
  op.answers = {true};
  editor.save(1, {"0299", sj("ダム管理棟"), sj("アナログ\r\n")});
  EXPECT_EQ(readFile(file), sj("DNUM=2\n0312345678_本社_ISDN\n0299_ダム管理棟_アナログ\n"));
  EXPECT_EQ(editor.items(), (std::vector<std::string>{sj("0312345678 本社 ISDN"), sj("0299 ダム管理棟 アナログ"),
                                                      sj("新規")}));
  EXPECT_EQ(rec.only("ask"), (std::vector<std::string>(2, "ask \"電話番号を保存しますか？\" [確認] Question")));
  EXPECT_EQ(log.lines, (std::vector<std::string>(2, "モデム通信: 電話番号を保存\r\n")));

  // Loaded again and saved unchanged: byte for byte the same file.
  const std::string before = readFile(file);
  PhoneBookEditor again(file, op, log);
  op.answers = {true};
  again.save(1, again.fieldsFor(1));
  EXPECT_EQ(readFile(file), before);

  op.answers = {false};
  EXPECT_FALSE(again.remove(0));
  EXPECT_EQ(readFile(file), before);
  op.answers = {true, true};
  again.remove(0);
  again.remove(0);
  EXPECT_EQ(readFile(file), "DNUM=0\n");
  EXPECT_EQ(log.lines.back(), "モデム通信: 電話番号を削除\r\n");
  EXPECT_EQ(rec.only("ask").back(), "ask \"選択された電話番号を削除しますか？\" [確認] Question");
}

TEST(PhoneBookEditor, AFailedWriteSaysSoAndLogsNothing) {
  TempDir dir;
  Recorder rec;
  FakeOperator op(&rec);
  FakeLog log(&rec);
  PhoneBookEditor editor(dir / "missing-folder" / PhoneBookFileName, op, log);
  op.answers = {true};
  editor.save(0, {"03", "A", "B"});
  EXPECT_EQ(op.shown.back(), "ファイルの書き込みに失敗しました。");
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(editor.items(), std::vector<std::string>{sj("新規")});
}
