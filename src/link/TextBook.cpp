/*
 * Turns a counted text file into three-field entries and back, and carries out the operator's save
 * and delete on it. Text is split into lines, then fields, with double-byte characters kept whole
 * throughout the field scan. The editor changes a copy of its book, rewrites the whole file from
 * that copy and loads the file again. That reload matters: saving or removing leaves count_ and
 * the slots as they were, so only a fresh parse closes gaps and lists a new entry.
 */
#include "TextBook.h"

#include "app/Cp932.h"
#include "app/TextUtil.h"

#include <cstdlib>

namespace zadezi {

namespace {
// The views point into text, which must outlive them. A final LF adds no empty line, but blank
// lines in between are kept and later count as entries.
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
// The lead byte ranges of CP932; 0xA1 to 0xDF between them are single-byte half-width katakana.
bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The separator's position from `from`, skipping the second bytes of double-byte characters.
size_t findSeparator(std::string_view line, char separator, size_t from) {
  for (size_t i = from; i < line.size(); ++i) {
    if (line[i] == separator) return i;
    if (isLeadByte(static_cast<unsigned char>(line[i]))) ++i;
  }
  return std::string_view::npos;
}

// At most width bytes, never half of a double-byte character.
std::string_view cutWhole(std::string_view text, size_t width) {
  if (text.size() <= width) return text;
  // Steps by whole characters: with width 5, two ASCII letters and two double-byte characters (6
  // bytes) stop at 4, since the next step would reach 6.
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + (isLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1);
    if (next > width) break;
    end = next;
  }
  return text.substr(0, end);
}
}  // namespace

TextBook TextBook::parse(std::string_view text, const BookLayout& layout) {
  TextBook book(layout);
  const auto lines = splitLines(text);
  int n = 0;
  for (auto line : lines) {
    if (line.find("DNUM") == std::string_view::npos) continue;
    // The digits start after the five characters of "DNUM="; the size test keeps substr from
    // throwing on a shorter line. With no digits strtol gives 0, so no entry is read.
    const std::string number(line.size() > 5 ? line.substr(5, 16) : std::string_view{});
    const long v = std::strtol(number.c_str(), nullptr, 10);
    n = v < 0 ? 0 : (v > 100000 ? 100000 : static_cast<int>(v));
    break;
  }
  book.entries_.clear();
  for (auto line : lines) {
    if (static_cast<int>(book.entries_.size()) >= n) break;
    if (line.find("DNUM") != std::string_view::npos) continue;
    line = line.substr(0, layout.lineWidth);
    BookFields e;
    size_t from = 0;
    // from may equal the line's size, as after the separator ending "a,", which gives an empty
    // second field. In "a,b,c,d" the third field ends at its separator and "d" is dropped.
    for (size_t f = 0; f < 3 && from <= line.size(); ++f) {
      const size_t sep = findSeparator(line, layout.separator, from);
      const size_t to = sep == std::string_view::npos ? line.size() : sep;
      e[f] = std::string(cutWhole(line.substr(from, to - from), layout.widths[f]));
      if (sep == std::string_view::npos) break;
      from = sep + 1;
    }
    book.entries_.push_back(std::move(e));
  }
  // A count larger than the lines present gives only the lines present, or empty entries.
  if (layout.keepMissing) book.entries_.resize(static_cast<size_t>(n));
  book.count_ = static_cast<int>(book.entries_.size());
  book.entries_.emplace_back();
  book.entries_.emplace_back();
  return book;
}

TextBook TextBook::load(const std::filesystem::path& file, const BookLayout& layout) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    WriteFileAtomically(file, {});  // created empty, as the sheet expects to find it
    return TextBook(layout);
  }
  const auto text = ReadWholeFile(file);
  return parse(text ? *text : std::string{}, layout);
}

std::string TextBook::serialize() const {
  int n = 0;
  for (const auto& e : entries_)
    if (!e[0].empty()) ++n;
  std::string text = "DNUM=" + std::to_string(n) + "\n";
  for (const auto& e : entries_)
    if (!e[0].empty()) text += e[0] + layout_.separator + e[1] + layout_.separator + e[2] + "\n";
  return text;
}

FileResult TextBook::write(const std::filesystem::path& file) const { return WriteFileAtomically(file, serialize()); }

std::vector<std::string> TextBook::items() const {
  std::vector<std::string> out;
  for (int i = 0; i < count_; ++i) {
    const auto& e = entries_[i];
    out.push_back(e[0] + " " + e[1] + " " + e[2]);
  }
  out.push_back(sj("新規"));
  return out;
}

BookFields TextBook::fieldsFor(int item) const {
  if (item < 0 || item >= count_) return {};
  return entries_[item];
}

int TextBook::fieldBreakingLine(const BookFields& fields) const {
  for (size_t f = 0; f < 3; ++f) {
    const std::string_view text = cutWhole(fields[f], layout_.widths[f]);
    if (findSeparator(text, layout_.separator, 0) != std::string_view::npos) return static_cast<int>(f);
  }
  return -1;
}

void TextBook::save(int item, const BookFields& fields) {
  if (item < 0 || item > count_) return;
  // With count_ 3 a new entry goes to slot 4, leaving slot 3 blank. serialize() skips the blank
  // one and writes DNUM=4, and after a reload the entry is item 3.
  const int target = item == count_ ? count_ + 1 : item;
  for (size_t f = 0; f < 3; ++f) entries_[target][f] = std::string(cutWhole(fields[f], layout_.widths[f]));
}

void TextBook::remove(int item) {
  if (item < 0 || item >= count_) return;
  entries_[item] = BookFields{};
}

// book_ is loaded from the members, as the file parameter has already been moved from; file_ and
// layout_ must stay declared before book_.
TextBookEditor::TextBookEditor(std::filesystem::path file, BookLayout layout, BookTexts texts, Operator& op,
                               OperationLog& log)
    : file_(std::move(file)), layout_(layout), texts_(texts), op_(op), log_(log),
      book_(TextBook::load(file_, layout_)) {}

bool TextBookEditor::writeAndReload(const TextBook& changed) {
  const bool ok = changed.write(file_).ok;
  if (!ok) op_.message(sj("ファイルの書き込みに失敗しました。"), "ZADezi", Icon::None);
  // Reloads after a failed write too, so the book shows what the file holds and not the lost
  // change.
  reload();
  return ok;
}

bool TextBookEditor::save(int item, const BookFields& fields) {
  // The file has no quoting: a separator inside a field would read back as two fields.
  if (const int f = book_.fieldBreakingLine(fields); f >= 0) {
    const char sep[2] = {layout_.separator, 0};
    const std::string name = sj(texts_.fieldNames[f] ? texts_.fieldNames[f] : "");
    op_.message(Format(sj("%sに「%s」は使用できません。\r\n保存しませんでした。").c_str(), name.c_str(), sep), "ZADezi",
                Icon::Warning);
    return false;
  }
  if (!op_.ask(sj(texts_.saveQuestion), sj("確認"), Icon::Question)) return false;
  TextBook changed = book_;
  changed.save(item, fields);
  if (writeAndReload(changed) && texts_.saveLog && *texts_.saveLog) log_.line(sj(texts_.saveLog));
  // True even when the write failed, because the book was reloaded either way; only the log line
  // depends on success.
  return true;
}

bool TextBookEditor::remove(int item) {
  if (!op_.ask(sj(texts_.deleteQuestion), sj("確認"), Icon::Question)) return false;
  TextBook changed = book_;
  changed.remove(item);
  if (writeAndReload(changed) && texts_.deleteLog && *texts_.deleteLog) log_.line(sj(texts_.deleteLog));
  return true;
}

}  // namespace zadezi
