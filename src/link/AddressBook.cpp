#include "AddressBook.h"

#include "app/Cp932.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zadezi {

namespace {
std::string cut(std::string_view s, size_t width) { return std::string(s.substr(0, width)); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t lf = text.find('\n', from);
    const size_t to = lf == std::string_view::npos ? text.size() : lf;
    lines.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return lines;
}
}  // namespace

bool IsAddressOrHostName(std::string_view t) {
  if (t.empty() || t.size() > AddressIpWidth) return false;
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

AddressBook AddressBook::parse(std::string_view text) {
  AddressBook book;
  const auto lines = splitLines(text);
  int n = 0;
  for (auto line : lines) {
    if (line.find("DNUM") == std::string_view::npos) continue;
    const std::string number(line.size() > 5 ? line.substr(5, 16) : std::string_view{});
    const long v = std::strtol(number.c_str(), nullptr, 10);
    n = v < 0 ? 0 : (v > 100000 ? 100000 : static_cast<int>(v));
    break;
  }
  book.entries_.clear();
  for (auto line : lines) {
    if (static_cast<int>(book.entries_.size()) >= n) break;
    if (line.find("DNUM") != std::string_view::npos) continue;
    line = line.substr(0, AddressLineWidth);
    AddressEntry e;
    std::string* fields[3] = {&e.ip, &e.port, &e.id};
    const size_t widths[3] = {AddressIpWidth, AddressFieldWidth, AddressFieldWidth};
    size_t from = 0;
    for (int f = 0; f < 3 && from <= line.size(); ++f) {
      const size_t comma = line.find(',', from);
      const size_t to = comma == std::string_view::npos ? line.size() : comma;
      *fields[f] = cut(line.substr(from, to - from), widths[f]);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    book.entries_.push_back(std::move(e));
  }
  // A count larger than the lines present gives only the lines present.
  book.count_ = static_cast<int>(book.entries_.size());
  book.entries_.emplace_back();
  book.entries_.emplace_back();
  return book;
}

AddressBook AddressBook::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::ofstream create(file, std::ios::binary);
    return AddressBook{};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return parse(s.str());
}

std::string AddressBook::serialize() const {
  int n = 0;
  for (const auto& e : entries_)
    if (!e.ip.empty()) ++n;
  std::string text = "DNUM=" + std::to_string(n) + "\n";
  for (const auto& e : entries_)
    if (!e.ip.empty()) text += e.ip + "," + e.port + "," + e.id + "\n";
  return text;
}

bool AddressBook::write(const std::filesystem::path& file) const {
  const std::string text = serialize();
  // Written beside and renamed, so a failed write leaves the old book.
  std::filesystem::path temp = file;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

std::vector<std::string> AddressBook::items() const {
  std::vector<std::string> out;
  for (int i = 0; i < count_; ++i) {
    const auto& e = entries_[i];
    out.push_back(e.ip + " " + e.port + " " + e.id);
  }
  out.push_back(sj("新規"));
  return out;
}

AddressEntry AddressBook::fieldsFor(int item) const {
  if (item < 0 || item >= count_) return {};
  return entries_[item];
}

void AddressBook::save(int item, const AddressEntry& fields) {
  if (item < 0 || item > count_) return;
  const int target = item == count_ ? count_ + 1 : item;
  entries_[target] = AddressEntry{cut(fields.ip, AddressIpWidth), cut(fields.port, AddressFieldWidth),
                                  cut(fields.id, AddressFieldWidth)};
}

void AddressBook::remove(int item) {
  if (item < 0 || item >= count_) return;
  entries_[item] = AddressEntry{};
}

AddressBookEditor::AddressBookEditor(std::filesystem::path file, Operator& op, OperationLog& log)
    : file_(std::move(file)), op_(op), log_(log), book_(AddressBook::load(file_)) {}

bool AddressBookEditor::writeAndReload(const AddressBook& changed) {
  const bool ok = changed.write(file_);
  if (!ok) op_.message(sj("ファイルの書き込みに失敗しました。"), "ZADezi", Icon::None);
  reload();
  return ok;
}

bool AddressBookEditor::save(int item, const AddressEntry& fields) {
  if (!op_.ask(sj("IPアドレスを保存しますか？"), sj("確認"), Icon::Question)) return false;
  AddressBook changed = book_;
  changed.save(item, fields);
  const bool ok = writeAndReload(changed);
  if (ok) log_.line(sj("TCP接続: IPアドレスを保存しました\r\n"));
  return true;
}

bool AddressBookEditor::remove(int item) {
  if (!op_.ask(sj("選択されたIP情報を削除しますか？"), sj("確認"), Icon::Question)) return false;
  AddressBook changed = book_;
  changed.remove(item);
  writeAndReload(changed);
  return true;
}

}  // namespace zadezi
