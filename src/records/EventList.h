#pragma once
// The unit's list of recorded earthquakes (the RQINF payload) as the data management window holds
// and shows it. Texts are CP932 bytes; every width counts bytes and keeps room for the end mark,
// so a field of width 10 holds at most 9 bytes, cut on a character boundary.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zadezi::records {

inline constexpr int kEventColumns = 9;
inline constexpr int kEventRows = 62;  // row 0 = column titles, rows 1..61 = records
inline constexpr int kMaxRecords = kEventRows - 1;
inline constexpr size_t kSerialWidth = 7;
inline constexpr size_t kStationWidth = 9;
inline constexpr size_t kListPieceBytes = 2999;  // one reply line as the parser holds it
inline constexpr size_t kCellShownBytes = 19;    // a list cell or column title shows at most this
inline constexpr std::array<size_t, kEventColumns> kEventFieldWidths = {10, 20, 20, 15, 25, 21, 20, 20, 45};
inline constexpr std::array<int, kEventColumns> kEventColumnPixels = {60, 150, 150, 105, 120, 120, 120, 120, 120};

enum EventColumn { DataNo = 0, Trigger = 1, Record = 2, Jma = 3, Seismic = 4, Spectrum = 5, CompX = 6, CompY = 7, CompZ = 8 };

struct EventRow {
  std::array<std::string, kEventColumns> fields;
  const std::string& trigger() const { return fields[Trigger]; }
  const std::string& record() const { return fields[Record]; }
};

struct EventListTable {
  std::string serial;
  std::string station;
  int count = 0;  // rows including the title row; the list shows count - 1 records
  std::array<EventRow, kEventRows> rows;
  int records() const { return count > 1 ? count - 1 : 0; }
};

// The longest prefix of text of at most maxBytes bytes that does not end inside a double-byte
// character.
std::string CutOnCharBoundary(std::string_view text, size_t maxBytes);

// Fills table from a trimmed RQINF reply; the table is replaced, never merged. The count is held
// to the table's 61 records.
void ParseEventList(std::string_view text, EventListTable& table);

// What the check-box list shows: nine right-aligned columns and one item per record.
struct EventListColumn {
  std::string title;
  int width = 0;
};
struct EventListContent {
  std::vector<EventListColumn> columns;                          // empty when count <= 0
  std::vector<std::array<std::string, kEventColumns>> items;   // item k is row k + 1
};
EventListContent FillEventList(const EventListTable& table);

// The list save file's name: "<yyMMddhhmmss>_<serial>_RQINF_LOG.txt" (the caller puts it below
// DATAPATH and cleans the serial first).
std::string ListSaveFileName(std::string_view nowFormat3, std::string_view serial);

// The unit folder's name below DATAPATH: "<serial>_<station>".
std::string UnitFolderName(std::string_view serial, std::string_view station);

}  // namespace zadezi::records
