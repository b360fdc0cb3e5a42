#pragma once
// The address book of TCP/IP units, QX_ip.dat in the working directory:
//   DNUM=n LF, then n lines "ip,port,id" LF (CP932).
// In memory: the n entries, then the empty "新規" entry, then the spare entry that receives a new
// address. An entry without an IP address counts as deleted.
#include "app/OperationLog.h"
#include "app/Operator.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zadezi {

// The address field holds a dotted address or, for units behind dynamic DNS, a host name (the
// longest a DNS name can be).
constexpr size_t AddressIpWidth = 253;
constexpr size_t AddressFieldWidth = 255;
constexpr size_t AddressLineWidth = 1023;

struct AddressEntry {
  std::string ip, port, id;
  bool operator==(const AddressEntry&) const = default;
};

// A target the TCP/IP link can be given: a dotted IPv4 address, or a host name of letters,
// digits and hyphens in dot-separated labels of 1 to 63 characters (253 in all).
bool IsAddressOrHostName(std::string_view text);

class AddressBook {
 public:
  // Reads the file; a missing file is created empty. Never fails: what cannot be read is empty.
  static AddressBook load(const std::filesystem::path& file);
  static AddressBook parse(std::string_view text);
  // The file's text for this book.
  std::string serialize() const;
  // Replaces the file; false when it cannot be written.
  bool write(const std::filesystem::path& file) const;

  int count() const { return count_; }
  // count() + 2 entries.
  const std::vector<AddressEntry>& entries() const { return entries_; }
  // The combo's items: "ip port id" per file entry, then "新規" (CP932).
  std::vector<std::string> items() const;
  // What the fields show for combo item i ("新規" shows empty fields).
  AddressEntry fieldsFor(int item) const;
  // Item i takes the fields; "新規" puts them into the spare entry.
  void save(int item, const AddressEntry& fields);
  // Item i is emptied; "新規" changes nothing.
  void remove(int item);

 private:
  int count_ = 0;
  std::vector<AddressEntry> entries_{2};
};

// The sheet's 保存 and 削除 with their questions, log line and reload.
class AddressBookEditor {
 public:
  AddressBookEditor(std::filesystem::path file, Operator& op, OperationLog& log);
  const AddressBook& book() const { return book_; }
  void reload() { book_ = AddressBook::load(file_); }
  // Both return true when the book changed (the sheet fills the combo again).
  bool save(int item, const AddressEntry& fields);
  bool remove(int item);

 private:
  bool writeAndReload(const AddressBook& changed);
  std::filesystem::path file_;
  Operator& op_;
  OperationLog& log_;
  AddressBook book_;
};

}  // namespace zadezi
