/*
 * Checks the form of an address or host name and adapts the general text book to address entries
 * and their texts.
 */
#include "AddressBook.h"

namespace zadezi {

bool IsAddressOrHostName(std::string_view t) {
  if (t.empty() || t.size() > AddressIpWidth) return false;
  // Just one dot is removed: "unit." passes as "unit", while "." leaves an empty label and fails.
  if (t.back() == '.') t.remove_suffix(1);  // a fully qualified name may end in a dot
  size_t from = 0;
  while (from <= t.size()) {
    const size_t dot = t.find('.', from);
    const std::string_view label = t.substr(from, (dot == std::string_view::npos ? t.size() : dot) - from);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return true;
}

std::vector<AddressEntry> AddressBook::entries() const {
  std::vector<AddressEntry> out;
  for (const auto& f : book_.entries()) out.push_back(entry(f));
  return out;
}

AddressBookEditor::AddressBookEditor(std::filesystem::path file, Operator& op, OperationLog& log)
    : editor_(std::move(file), AddressBookLayout,
              BookTexts{"IPアドレスを保存しますか？", "選択されたIP情報を削除しますか？",
                        "TCP接続: IPアドレスを保存しました\r\n", "", {"IPアドレス", "ポート番号", "ID"}},
              op, log) {}

}  // namespace zadezi
