#include "PhoneBook.h"

namespace zadezi {

namespace {
constexpr BookTexts kPhoneBookTexts{"電話番号を保存しますか？", "選択された電話番号を削除しますか？",
                                    "モデム通信: 電話番号を保存\r\n", "モデム通信: 電話番号を削除\r\n",
                                    {"電話番号", "設置場所", "回線種類"}};

// A line end inside a field would split its entry in two in the file.
std::string oneLine(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}
}  // namespace

PhoneBookEditor::PhoneBookEditor(std::filesystem::path file, Operator& op, OperationLog& log)
    : editor_(std::move(file), PhoneBookLayout, kPhoneBookTexts, op, log) {}

bool PhoneBookEditor::save(int item, const PhoneBookEntry& fields) {
  return editor_.save(item, {oneLine(fields.number), oneLine(fields.place), oneLine(fields.lineType)});
}

}  // namespace zadezi
