/*
 * Turns the text of a list reply into a table of rows and columns, and that table into the
 * shortened strings a list view shows. ParseEventList cuts the reply at CR, files each piece under
 * the keyword it contains and then splits the pieces at commas, so the reply arrives column by
 * column and token i of a column lands in row i. FillEventList works from the finished table
 * alone. Nothing is kept between calls; the table belongs to the caller.
 */
#include "EventList.h"

#include <algorithm>

namespace zadezi::records {
namespace {

// Bytes 0xA1 to 0xDF, the half-width katakana, lie between the two ranges and count as single
// characters. The parameter is unsigned because a plain char may be negative for such bytes and
// would fail both tests.
bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The keys in the order a piece is tested; the last three share the slots of the three before.
struct Key {
  std::string_view text;
  int slot;  // 0 serial, 1 station, 2.. column (slot - 2)
};
// Order matters, since the search stops at the first key found anywhere in the piece: one holding
// both "Record" and "X-" goes to the Record slot.
constexpr std::array<Key, 14> kKeys = {{{"Serial No.", 0},
                                        {"Station ID", 1},
                                        {"Data No", 2 + DataNo},
                                        {"Trigger", 2 + Trigger},
                                        {"Record", 2 + Record},
                                        {"JMA", 2 + Jma},
                                        {"Seismic", 2 + Seismic},
                                        {"Spectrum", 2 + Spectrum},
                                        {"EW-", 2 + CompX},
                                        {"NS-", 2 + CompY},
                                        {"UD-", 2 + CompZ},
                                        {"X-", 2 + CompX},
                                        {"Y-", 2 + CompY},
                                        {"Z-", 2 + CompZ}}};
constexpr int kSlots = 2 + kEventColumns;

// Tokens at commas, empty ones skipped; the first token loses its first character (the LF that
// follows the CR the piece was cut at).
std::vector<std::string_view> tokens(std::string_view piece) {
  // The views point into piece, so the string passed in must outlive the result.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= piece.size()) {
    size_t comma = piece.find(',', start);
    size_t end = comma == std::string_view::npos ? piece.size() : comma;
    if (end > start) out.push_back(piece.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Stored tokens hold at least one character, so only an empty list has to be excluded here.
  // "\nData No,1,2" gives "Data No", "1", "2".
  if (!out.empty()) out.front().remove_prefix(1);
  return out;
}

}  // namespace

std::string CutOnCharBoundary(std::string_view text, size_t maxBytes) {
  size_t i = 0;
  while (i < text.size()) {
    size_t step = isLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    // The first test keeps the limit, the second drops a lead byte whose partner is missing at the
    // end of the text. With two double-byte characters and maxBytes 3, i stops at 2.
    if (i + step > maxBytes || i + step > text.size()) break;
    i += step;
  }
  return std::string(text.substr(0, i));
}

void ParseEventList(std::string_view text, EventListTable& table) {
  table = EventListTable{};
  std::array<std::string, kSlots> pieces;
  std::array<bool, kSlots> seen{};
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    size_t end = cr == std::string_view::npos ? text.size() : cr;
    if (end > start) {
      std::string piece = CutOnCharBoundary(text.substr(start, end - start), kListPieceBytes);
      for (const Key& key : kKeys) {
        if (piece.find(key.text) == std::string::npos) continue;
        pieces[static_cast<size_t>(key.slot)] = std::move(piece);  // a later piece replaces the earlier
        seen[static_cast<size_t>(key.slot)] = true;
        break;
      }
    }
    // The last piece needs no closing CR; it has been filed by the time the loop ends.
    if (cr == std::string_view::npos) break;
    start = cr + 1;
  }

  // Each token overwrites the one before, so the last token of the piece stays: "\nSerial
  // No.,ABC123" leaves "ABC123", at most 6 bytes.
  for (std::string_view t : tokens(pieces[0])) table.serial = CutOnCharBoundary(t, kSerialWidth - 1);
  for (std::string_view t : tokens(pieces[1])) table.station = CutOnCharBoundary(t, kStationWidth - 1);
  bool empty = false;
  int thirdTokens = 0;
  for (int column = 0; column < kEventColumns; ++column) {
    const auto list = tokens(pieces[static_cast<size_t>(2 + column)]);
    const size_t width = kEventFieldWidths[static_cast<size_t>(column)];
    for (size_t i = 0; i < list.size() && i < kEventRows; ++i)
      table.rows[i].fields[static_cast<size_t>(column)] = CutOnCharBoundary(list[i], width - 1);
    // A space inside the first value after the title marks a list without records. The count then
    // becomes 1, which shows the titles and no items.
    if (column == DataNo && list.size() > 1 && list[1].find(' ') != std::string_view::npos) empty = true;
    if (column == CompZ && seen[static_cast<size_t>(2 + CompZ)]) thirdTokens = static_cast<int>(list.size());
  }
  // The row count comes from the third component's piece alone: a title and five values are 6
  // tokens, so count is 6 and five records show. Without that piece the count is 0.
  table.count = empty ? 1 : std::min(thirdTokens, kEventRows);
}

EventListContent FillEventList(const EventListTable& table) {
  EventListContent out;
  if (table.count <= 0) return out;
  for (int c = 0; c < kEventColumns; ++c)
    out.columns.push_back({CutOnCharBoundary(table.rows[0].fields[static_cast<size_t>(c)], kCellShownBytes),
                           kEventColumnPixels[static_cast<size_t>(c)]});
  // Starts at 1 because row 0 has already supplied the titles. The limit keeps the index inside
  // rows whatever count the table carries.
  for (int r = 1; r < std::min(table.count, kEventRows); ++r) {
    std::array<std::string, kEventColumns> cells;
    for (int c = 0; c < kEventColumns; ++c)
      cells[static_cast<size_t>(c)] =
          CutOnCharBoundary(table.rows[static_cast<size_t>(r)].fields[static_cast<size_t>(c)], kCellShownBytes);
    out.items.push_back(std::move(cells));
  }
  return out;
}

std::string ListSaveFileName(std::string_view nowFormat3, std::string_view serial) {
  return std::string(nowFormat3) + "_" + std::string(serial) + "_RQINF_LOG.txt";
}

std::string UnitFolderName(std::string_view serial, std::string_view station) {
  return std::string(serial) + "_" + std::string(station);
}

}  // namespace zadezi::records
