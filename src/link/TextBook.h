#pragma once
// A small book of three-field entries kept in a text file of the working directory; the TCP/IP
// address book (QX_ip.dat, fields split at ',') and the modem telephone book (QX_dial.dat, split
// at '_') are both one.
//
//   file:      "DNUM=n" LF, then n lines "a<sep>b<sep>c" LF (CP932)
//   in memory: the n entries, then the empty "新規" entry, then the spare entry that receives a
//              new one. An entry whose first field is empty counts as deleted; writing drops it.
//
// Fields split at the separator character only: the second byte of a CP932 double-byte character
// may have the separator's value ("ダ" is 83 5F, and 5F is '_'). Fields are cut to whole characters.
// Reading never fails (what cannot be read is empty; a missing file is created empty); writing
// goes through the atomic writer, so a failed write leaves the old file.
#include "app/Files.h"
#include "app/OperationLog.h"
#include "app/Operator.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zadezi {

using BookFields = std::array<std::string, 3>;

struct BookLayout {
  char separator = ',';
  std::array<size_t, 3> widths{};  // bytes kept per field
  size_t lineWidth = 1023;         // bytes of a line looked at
  // A count beyond the lines present gives empty entries for what is missing (the telephone
  // book); otherwise only the lines present count (the address book).
  bool keepMissing = false;
};

class TextBook {
 public:
  explicit TextBook(BookLayout layout) : layout_(layout) {}
  static TextBook load(const std::filesystem::path& file, const BookLayout& layout);
  static TextBook parse(std::string_view text, const BookLayout& layout);
  std::string serialize() const;
  FileResult write(const std::filesystem::path& file) const;

  const BookLayout& layout() const { return layout_; }
  int count() const { return count_; }
  // count() + 2 entries.
  const std::vector<BookFields>& entries() const { return entries_; }
  // The list's items: the three fields joined by blanks per file entry, then "新規" (CP932).
  std::vector<std::string> items() const;
  // What the fields show for item i ("新規" shows empty fields).
  BookFields fieldsFor(int item) const;
  // The first field holding the separator, which the file could not keep apart; -1 when none
  // does.
  int fieldBreakingLine(const BookFields& fields) const;
  // Item i takes the fields (cut to their widths); "新規" puts them into the spare entry.
  void save(int item, const BookFields& fields);
  // Item i is emptied; "新規" changes nothing.
  void remove(int item);

 private:
  BookLayout layout_;
  int count_ = 0;
  std::vector<BookFields> entries_{2};
};

// The texts of one book's 保存 and 削除 (UTF-8 literals; an empty log text logs nothing).
struct BookTexts {
  const char* saveQuestion;
  const char* deleteQuestion;
  const char* saveLog;
  const char* deleteLog;
  std::array<const char*, 3> fieldNames;  // the sheet's labels, for the refusal of a separator
};

// A sheet's 保存 and 削除: the question, the write, the failure message, the log line, the reload.
class TextBookEditor {
 public:
  TextBookEditor(std::filesystem::path file, BookLayout layout, BookTexts texts, Operator& op, OperationLog& log);
  const TextBook& book() const { return book_; }
  void reload() { book_ = TextBook::load(file_, layout_); }
  // Both return true when the operator said yes (the sheet fills its list again). A field
  // holding the separator is refused with a message before the question; nothing is written.
  bool save(int item, const BookFields& fields);
  bool remove(int item);

 private:
  bool writeAndReload(const TextBook& changed);
  std::filesystem::path file_;
  BookLayout layout_;
  BookTexts texts_;
  Operator& op_;
  OperationLog& log_;
  TextBook book_;
};

}  // namespace zadezi
