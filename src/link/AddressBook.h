#pragma once
// The address book of TCP/IP units, QX_ip.dat in the working directory: a TextBook of
// "ip,port,id" lines (see TextBook.h). The modem's telephone book is the same TextBook with
// PhoneBookLayout ("number_place_line type").
#include "TextBook.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zadezi {

constexpr size_t AddressIpWidth = 23;
constexpr size_t AddressFieldWidth = 255;
constexpr size_t AddressLineWidth = 1023;

inline constexpr BookLayout AddressBookLayout{',', {AddressIpWidth, AddressFieldWidth, AddressFieldWidth},
                                              AddressLineWidth};
inline constexpr BookLayout PhoneBookLayout{'_', {127, 255, 255}, 1023};

struct AddressEntry {
  std::string ip, port, id;
  bool operator==(const AddressEntry&) const = default;
};

class AddressBook {
 public:
  static AddressBook load(const std::filesystem::path& file) { return AddressBook(TextBook::load(file, AddressBookLayout)); }
  static AddressBook parse(std::string_view text) { return AddressBook(TextBook::parse(text, AddressBookLayout)); }
  std::string serialize() const { return book_.serialize(); }
  // Replaces the file; false when it cannot be written.
  bool write(const std::filesystem::path& file) const { return book_.write(file).ok; }

  int count() const { return book_.count(); }
  // count() + 2 entries.
  std::vector<AddressEntry> entries() const;
  std::vector<std::string> items() const { return book_.items(); }
  AddressEntry fieldsFor(int item) const { return entry(book_.fieldsFor(item)); }
  void save(int item, const AddressEntry& fields) { book_.save(item, {fields.ip, fields.port, fields.id}); }
  void remove(int item) { book_.remove(item); }

  static AddressEntry entry(const BookFields& f) { return {f[0], f[1], f[2]}; }

 private:
  friend class AddressBookEditor;
  explicit AddressBook(TextBook book) : book_(std::move(book)) {}
  TextBook book_;
};

// The TCP/IP sheet's 保存 and 削除 with their questions, log line and reload.
class AddressBookEditor {
 public:
  AddressBookEditor(std::filesystem::path file, Operator& op, OperationLog& log);
  AddressBook book() const { return AddressBook(editor_.book()); }
  std::vector<std::string> items() const { return editor_.book().items(); }
  AddressEntry fieldsFor(int item) const { return AddressBook::entry(editor_.book().fieldsFor(item)); }
  void reload() { editor_.reload(); }
  // Both return true when the operator said yes (the sheet fills the combo again).
  bool save(int item, const AddressEntry& fields) { return editor_.save(item, {fields.ip, fields.port, fields.id}); }
  bool remove(int item) { return editor_.remove(item); }

 private:
  TextBookEditor editor_;
};

}  // namespace zadezi
