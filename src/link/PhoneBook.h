#pragma once
// The modem's telephone book, QX_dial.dat in the working directory: a TextBook with
// PhoneBookLayout, "number_place_line type" lines (see TextBook.h). Unlike the address book, a
// count beyond the lines present loads empty entries, which the next write drops.
#include "AddressBook.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zadezi {

inline constexpr const char* PhoneBookFileName = "QX_dial.dat";

struct PhoneBookEntry {
  std::string number, place, lineType;  // CP932
  bool operator==(const PhoneBookEntry&) const = default;
};

// The modem sheet's 電話番号を保存 and 電話番号を削除 with their questions, log lines and reload.
class PhoneBookEditor {
 public:
  PhoneBookEditor(std::filesystem::path file, Operator& op, OperationLog& log);
  const TextBook& book() const { return editor_.book(); }
  // List 1006's rows: "number place line type" per entry, then "新規".
  std::vector<std::string> items() const { return editor_.book().items(); }
  PhoneBookEntry fieldsFor(int item) const { return entry(editor_.book().fieldsFor(item)); }
  void reload() { editor_.reload(); }
  // Both return true when the operator said yes (the sheet fills the list again and shows row 0).
  bool save(int item, const PhoneBookEntry& fields);
  bool remove(int item) { return editor_.remove(item); }

  static PhoneBookEntry entry(const BookFields& f) { return {f[0], f[1], f[2]}; }

 private:
  TextBookEditor editor_;
};

}  // namespace zadezi
