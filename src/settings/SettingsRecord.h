#pragma once
// The unit's settings line (RSETI reply, WSALL body), its option bits, the factory information of
// the RINIT reply, and the two directions between the line and the controls of the settings
// sheet: display (record -> sheet values) and encode (sheet values -> WSALL body, with every clamp
// and confirmation). Everything is driven by one table of fields. Texts are CP932 bytes.
#include "app/Operator.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadezi::settings {

inline constexpr int kFieldCount = 28;
inline constexpr int kRemarkField = 27;
inline constexpr int kReleaseTimeField = 22;

// How a field travels between the line and its controls.
enum class FieldKind {
  Serial,          // read-only edit, never sent
  Condition,       // integer edit, below 3 sent as 3, "%03d"
  FreeText,        // edit, sent as typed (no commas, no line ends)
  Options,         // hexadecimal digits built from the option combos
  DummyInterval,   // two edits, hours and minutes, "%02d:%02d"
  EventInterval,   // combo, per firmware generation
  Address,         // IP address control, "%03d.%03d.%03d.%03d"
  Port,            // integer edit, "%05d"
  Disconnect,      // two edits, "%02d:%02d", the QXV 2 prompts
  RelayTrigger,    // combo index, "%d"
  RelayCondition,  // decimal edit, at most 9999.9, "%06.1f"
  ReleaseTime,     // decimal edit, 0.1 .. 9.9, "%01.1f"
  EraseMethod,     // combo, "0" or "1"
  EraseStart,      // combo of 10 .. 90, "%02d"
  Battery,         // edit with up-down, "%03d"
  ModemInit,       // edit; shown empty when the field begins with CR LF
  Remark,          // multi-line edit; the received field is cut at its first CR
};

struct FieldSpec {
  int index;
  const char* key;    // the name in `zadezi-cli settings` text
  const char* label;  // the sheet's label (UTF-8)
  int width;          // characters kept
  FieldKind kind;
  int control;        // control id on UD_SHEET2
  int control2 = 0;   // second edit of a pair
};

extern const std::array<FieldSpec, kFieldCount> SettingsFields;
// The field with this key, or nullptr.
const FieldSpec* fieldByKey(std::string_view key);

struct SettingsRecord {
  std::array<std::string, kFieldCount> fields;
  bool operator==(const SettingsRecord&) const = default;
};

// One option bit shown in a two-item combo; the combo index is the bit's value.
struct OptionSpec {
  int bit;
  const char* label;  // UTF-8; empty for the hidden baud combos
  int control;
  const char* item0;
  const char* item1;
  bool qxv2Only = false;
};
extern const std::array<OptionSpec, 19> OptionTable;  // bits 0..13 and 15..19; bit 14 is always 0
inline constexpr int kBaudCombo = 1069;
extern const std::array<const char*, 4> BaudItems;

struct OptionBits {
  std::uint32_t bits = 0;
  bool bit(int k) const { return (bits >> k) & 1u; }
  void set(int k, bool on);
  // 0 = 57600 .. 3 = 9600: 2 x bit 2 + bit 15.
  int baudIndex() const { return 2 * bit(2) + bit(15); }
  void setBaudIndex(int index);
  // Read from the last digit to the first, four bits each; a digit that is not hexadecimal reads
  // as 0 and is counted in badDigits.
  static OptionBits Decode(std::string_view hex, int* badDigits = nullptr);
  // Four digits (five with QXV 2, bits 16..19 first); bit 14 is always sent as 0.
  std::string Encode(int qxv) const;
};

struct FactoryInfo {
  std::string xCorrection, yCorrection, zCorrection, manufactured, number, initialValue, cs;
  bool operator==(const FactoryInfo&) const = default;
};
// The seven fixed-position fields of a RINIT reply body; a short body leaves the rest empty.
FactoryInfo ParseFactoryReply(std::string_view body);

// Why a received line was not stored as it came, for the operator (CP932 texts).
struct ParseOutcome {
  bool stored = false;
  std::vector<std::string> notes;
};
// An RSETI reply body or a default line into the record. With SP2 nothing is stored. A line with
// fewer than 28 fields is refused (the record stays as it was); fields past the 28th belong to
// the remark (the unit keeps commas there); a field longer than its width is cut and noted.
ParseOutcome ParseSettingsReply(std::string_view text, bool sp2, SettingsRecord& record);

// The built-in line of sheet 2's 初期値読出し for a firmware generation.
std::string DefaultLine(int qxv);

// The sheet as its controls hold it: edits by id (CP932 text), combos by id (index), IP address
// controls by id.
using IpAddress = std::array<int, 4>;
struct SheetValues {
  std::map<int, std::string> edits;
  std::map<int, int> combos;
  std::map<int, IpAddress> addresses;
  std::string edit(int id) const;
  int combo(int id) const;
  IpAddress address(int id) const;
};

// What the prompts remember between sends.
struct PromptMemory {
  int parity = 0;
  int baudIndex = 0;
  bool modemEnabled = false;
};

// The record shown on the sheet. Sets the remembered parity, baud index and modem flag, and the
// event send interval in seconds into rcvTime. notes receives what could not be shown as it came
// (non-hexadecimal option digits, an interval out of range).
SheetValues DisplaySettings(const SettingsRecord& record, int qxv, PromptMemory& memory, int& rcvTime,
                            std::vector<std::string>* notes = nullptr);

struct EncodeContext {
  int qxv = 1;
  bool sp2 = false;
  bool tcpConnected = false;        // the tool is connected to a unit over TCP/IP
  bool modemCallConnected = false;  // a modem call is connected
};

struct EncodeResult {
  enum Status { Body, Aborted, Refused } status = Aborted;
  std::string body;  // fields 1..27 joined by commas (26 fields with SP2), no line end
};

// Validates, asks the confirmation prompts and formats the body. A refusal (a comma in a
// free-text field) is shown before any prompt; an abort (a prompt answered No) leaves the record
// with the fields formatted so far.
EncodeResult EncodeSettingsBody(const SheetValues& sheet, const EncodeContext& context, Operator& op,
                                SettingsRecord& record, PromptMemory& memory, int& rcvTime);

// "%s/%s/%s %s:%s:%s" of the first 12 characters of an RRTCL body; nothing when they are not
// 12 digits.
std::optional<std::string> FormatUnitClock(std::string_view body);

// What outlives the settings window for the whole run: the record, the prompts' memory and the
// factory information of each port slot (COM1..COM20, the modem).
inline constexpr int kFactorySlots = 21;
struct SettingsState {
  SettingsRecord record;
  PromptMemory memory;
  std::array<FactoryInfo, kFactorySlots> factory;
};

// CP932 text helpers: characters, not bytes, so a double-byte character is never split.
int Cp932Length(std::string_view text);
std::string Cp932Left(std::string_view text, int characters);

}  // namespace zadezi::settings
