#include "AddressBook.h"

namespace zadezi {

std::vector<AddressEntry> AddressBook::entries() const {
  std::vector<AddressEntry> out;
  for (const auto& f : book_.entries()) out.push_back(entry(f));
  return out;
}

AddressBookEditor::AddressBookEditor(std::filesystem::path file, Operator& op, OperationLog& log)
    : editor_(std::move(file), AddressBookLayout,
              BookTexts{"IPアドレスを保存しますか？", "選択されたIP情報を削除しますか？",
                        "TCP接続: IPアドレスを保存しました\r\n", ""},
              op, log) {}

}  // namespace zadezi
