/*
 * Converts the unit's comma-separated settings line to a record, the record to values for the
 * sheet's controls, and the sheet back to a line body. ParseSettingsReply fills a SettingsRecord,
 * DisplaySettings turns it into SheetValues, and EncodeSettingsBody rebuilds the record from the
 * sheet and joins it into the body. SettingsFields ties these steps together: a field's index is
 * its place in the line and its slot in the record. DisplaySettings also stores the parity, baud
 * and modem state in PromptMemory, and EncodeSettingsBody compares the new options with it to
 * decide which prompts to show, so display should come before encode.
 */
#include "SettingsRecord.h"

#include "app/Cp932.h"
#include "app/TextUtil.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace zadezi::settings {

// Each entry's index must equal its position in the array: field() looks up by position, while the
// record slots are addressed by index. EncodeSettingsBody also uses literal indexes (relay
// triggers at 16, 18 and 20, for example), so inserting or reordering a row means changing those
// numbers, kFieldCount, kRemarkField and kReleaseTimeField too.
const std::array<FieldSpec, kFieldCount> SettingsFields = {{
    {0, "serial", "シリアルNo：", 6, FieldKind::Serial, 1009},
    {1, "startCondition", "地震開始条件値：", 3, FieldKind::Condition, 1003},
    {2, "endCondition", "地震終了条件値：", 3, FieldKind::Condition, 1004},
    {3, "idCode", "IDコード：", 6, FieldKind::FreeText, 1005},
    {4, "latitude", "北緯：", 7, FieldKind::FreeText, 1006},
    {5, "longitude", "東経：", 8, FieldKind::FreeText, 1007},
    {6, "options", "オプション設定値：", 5, FieldKind::Options, 1008},
    {7, "dummyInterval", "ダミーデータ送信間隔：", 5, FieldKind::DummyInterval, 1022, 1025},
    {8, "eventInterval", "地震イベント送信間隔(秒)：", 3, FieldKind::EventInterval, 1063},
    {9, "ipAddress", "IPアドレス：", 15, FieldKind::Address, 1043},
    {10, "subnetMask", "サブネットマスク：", 15, FieldKind::Address, 1044},
    {11, "gateway", "デフォルトゲートウェイ：", 15, FieldKind::Address, 1045},
    {12, "tcpPort", "接続ポート番号：", 5, FieldKind::Port, 1014},
    {13, "destinationAddress", "接続先IPアドレス：", 15, FieldKind::Address, 1046},
    {14, "destinationPort", "接続ポート番号：", 5, FieldKind::Port, 1016},
    {15, "disconnectTime", "TCP/IP切断時間：", 5, FieldKind::Disconnect, 1018, 1020},
    {16, "relay1Trigger", "リレー1動作トリガー：", 1, FieldKind::RelayTrigger, 1065},
    {17, "relay1Condition", "リレー1動作条件：", 6, FieldKind::RelayCondition, 1019},
    {18, "relay2Trigger", "リレー2動作トリガー：", 1, FieldKind::RelayTrigger, 1066},
    {19, "relay2Condition", "リレー2動作条件：", 6, FieldKind::RelayCondition, 1021},
    {20, "relay3Trigger", "リレー3動作トリガー：", 1, FieldKind::RelayTrigger, 1067},
    {21, "relay3Condition", "リレー3動作条件：", 6, FieldKind::RelayCondition, 1023},
    {22, "releaseTime", "リレー解除時間(秒)：", 3, FieldKind::ReleaseTime, 1024},
    {23, "eraseMethod", "メモリ消去方法：", 1, FieldKind::EraseMethod, 1049},
    {24, "eraseStart", "メモリ消去開始量(%)：", 2, FieldKind::EraseStart, 1068},
    {25, "batteryTime", "バッテリ動作時間(分)：", 3, FieldKind::Battery, 1070},
    {26, "modemInit", "モデム初期化コマンド：", 32, FieldKind::ModemInit, 1028},
    {27, "remark", "備考情報：", 200, FieldKind::Remark, 1029},
}};

// Bits 2 and 15 have rows here although the baud combo also carries them. Display fills both
// views, and on encode the baud combo wins.
const std::array<OptionSpec, 19> OptionTable = {{
    {0, "フロー制御(CTS RTS)：", 1033, "0:無", "1:有"},
    {1, "震度イベント送信：", 1050, "0:しない", "1:する"},
    {2, "(bit2)波形イベント送信：", 1051, "0:しない", "1:する"},
    {3, "故障イベント送信：", 1052, "0:しない", "1:する"},
    {4, "ダミーデータ送信：", 1053, "0:禁止", "1:許可"},
    {5, "TCP/IP接続機能：", 1054, "0:禁止", "1:許可"},
    {6, "UDP/IP接続機能：", 1055, "0:禁止", "1:許可"},
    {7, "連動トリガ信号：", 1056, "0:禁止", "1:許可"},
    {8, "モデム接続：", 1057, "0:しない", "1:する"},
    {9, "リレー1機能：", 1058, "0:禁止", "1:許可"},
    {10, "リレー2機能：", 1059, "0:禁止", "1:許可"},
    {11, "リレー3機能：", 1060, "0:禁止", "1:許可"},
    {12, "バッテリ動作時自動OFF：", 1061, "0:しない", "1:する"},
    {13, "パリティ：", 1062, "0:なし", "1:偶数"},
    {15, "(bit15)：", 1064, "0:しない", "1:する"},
    {16, "サブバッテリ時間無制限：", 1071, "0:禁止", "1:許可", true},
    {17, "リレー1ワンショット：", 1072, "0:禁止", "1:許可", true},
    {18, "リレー2ワンショット：", 1074, "0:禁止", "1:許可", true},
    {19, "リレー3ワンショット：", 1075, "0:禁止", "1:許可", true},
}};

const std::array<const char*, 4> BaudItems = {"57600 bps", "38400 bps", "19200 bps", "9600 bps"};

namespace {

constexpr int kModemBit = 8;
constexpr int kParityBit = 13;
constexpr int kServerBit = 5;

// Numbers are read and written in the C locale whatever the process locale says (a desktop in a
// locale with a decimal comma must not change what reaches the unit).
class CNumeric {
 public:
  // uselocale changes the calling thread only and returns the locale that was active, which the
  // destructor puts back. If newlocale fails, c_ is null and the thread's locale is left alone.
  CNumeric() : c_(newlocale(LC_NUMERIC_MASK, "C", nullptr)), old_(c_ ? uselocale(c_) : nullptr) {}
  ~CNumeric() {
    if (c_) {
      uselocale(old_);
      freelocale(c_);
    }
  }
  // A copy would restore and free the same locale twice.
  CNumeric(const CNumeric&) = delete;
  CNumeric& operator=(const CNumeric&) = delete;

 private:
  // c_ must be declared before old_: members are initialised in declaration order, and old_ is
  // obtained by switching to c_.
  locale_t c_;
  locale_t old_;
};

int readInt(std::string_view s) { return ReadSaturatedInt(s); }

// atof's reading; anything not finite reads as 0.
double readDecimal(std::string_view s) {
  CNumeric c;
  // strtod needs a terminated string, which a string_view does not promise, so at most 64
  // characters are copied.
  std::string text(s.substr(0, 64));
  double v = std::strtod(text.c_str(), nullptr);
  // strtod accepts "inf" and "nan" and returns infinity on overflow, so "1e999" gives 0 here and
  // not the upper limit of a later clamp.
  return std::isfinite(v) ? v : 0.0;
}

std::string format(const char* f, auto... values) {
  CNumeric c;
  return Format(f, values...);
}

// The gap from 0xA0 to 0xDF matters: half-width katakana sit there and are single bytes in CP932.
bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The full-width colon is matched as UTF-8 bytes, so it has to be removed before sj converts the
// label.
std::string labelWithoutColon(const char* utf8Label) {
  std::string label = utf8Label;
  const std::string colon = "：";
  if (label.size() >= colon.size() && label.compare(label.size() - colon.size(), colon.size(), colon) == 0)
    label.resize(label.size() - colon.size());
  return sj(label);
}

// Gives one part more than there are commas: empty text yields one empty part and "a,,b" yields
// three. Searching by byte is sound for CP932 because the second byte of a double-byte character
// is never a comma.
std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// "h:m" as two numbers; a missing part reads as 0.
std::pair<int, int> timePair(std::string_view field) {
  // Without a colon the first substr takes the whole field. "00:30" gives {0, 30}.
  size_t colon = field.find(':');
  int first = readInt(field.substr(0, colon));
  int second = colon == std::string_view::npos ? 0 : readInt(field.substr(colon + 1));
  return {first, second};
}

// Missing parts stay 0, so "192.168" gives 192.168.0.0. Text after a fourth dot is ignored, and
// each part is limited to 0..255.
IpAddress addressOf(std::string_view field) {
  IpAddress a{};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t dot = field.find('.', start);
    a[static_cast<size_t>(i)] = std::clamp(readInt(field.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)), 0, 255);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return a;
}

// A line break inside a value would end the line early for the receiver. CR and LF cannot be the
// second byte of a CP932 character, so dropping them bytewise splits nothing.
std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Value as the operator typed it into a free-text control, made fit for the line.
std::string freeText(const SheetValues& sheet, const FieldSpec& f) {
  // Line breaks go first so that they do not use up the width.
  return Cp932Left(withoutLineBreaks(sheet.edit(f.control)), f.width);
}

const FieldSpec& field(int index) { return SettingsFields[static_cast<size_t>(index)]; }

}  // namespace

const FieldSpec* fieldByKey(std::string_view key) {
  for (const auto& f : SettingsFields)
    if (key == f.key) return &f;
  return nullptr;
}

// A lead byte at the very end has no partner and counts as one character. The bytes 83 65 41 count
// as two: one double-byte character and "A".
int Cp932Length(std::string_view text) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i, ++n)
    if (isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
  return n;
}

// Steps through the text by the same rule as Cp932Length, so a result never measures more than the
// requested characters, though it may hold twice as many bytes.
std::string Cp932Left(std::string_view text, int characters) {
  size_t i = 0;
  for (int n = 0; n < characters && i < text.size(); ++n)
    i += isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  return std::string(text.substr(0, i));
}

// k must be 0 to 31, since a shift beyond the width of bits is undefined.
void OptionBits::set(int k, bool on) {
  if (on) bits |= 1u << k;
  else bits &= ~(1u << k);
}

// The index is split into its two binary digits: 2 sets bit 2 and clears bit 15, 1 does the
// reverse, and 3 sets both.
void OptionBits::setBaudIndex(int index) {
  index = std::clamp(index, 0, 3);
  set(2, index / 2);
  set(15, index % 2);
}

OptionBits OptionBits::Decode(std::string_view hex, int* badDigits) {
  OptionBits o;
  int bad = 0;
  int position = 0;
  // Only the last eight digits fit in 32 bits. Anything before them is neither read nor counted as
  // bad. "01062" gives 0x1062, which sets bits 1, 5, 6 and 12; empty text gives 0 with no bad
  // digits.
  for (size_t i = hex.size(); i-- > 0 && position < 32; position += 4) {
    char c = hex[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else ++bad;
    o.bits |= digit << position;
  }
  if (badDigits) *badDigits = bad;
  return o;
}

std::string OptionBits::Encode(int qxv) const {
  static const char digits[] = "0123456789ABCDEF";
  auto nibble = [&](int low) {
    // low is the lowest bit of the group. In the group at 12, bit 14 is the 0x4 place, so a value
    // of 0x5062 is written as "1062".
    unsigned v = (bits >> low) & 0xFu;
    if (low == 12) v &= ~0x4u;  // bit 14 is always 0
    return digits[v];
  };
  std::string out;
  // For other generations bits 16 to 19 are dropped without notice.
  if (qxv == 2) out += nibble(16);
  for (int low : {12, 8, 4, 0}) out += nibble(low);
  return out;
}

FactoryInfo ParseFactoryReply(std::string_view body) {
  // The position check keeps substr from throwing on a short body. The fields lie one character
  // apart (0 to 3, then 5 to 8), and the character between them is skipped unchecked.
  auto at = [&](size_t pos, size_t len) { return pos < body.size() ? std::string(body.substr(pos, len)) : std::string(); };
  return FactoryInfo{at(0, 4), at(5, 4), at(10, 4), at(15, 12), at(28, 6), at(35, 2), at(38, 2)};
}

ParseOutcome ParseSettingsReply(std::string_view text, bool sp2, SettingsRecord& record) {
  ParseOutcome outcome;
  if (sp2) {
    outcome.notes.push_back(sj("SP2の設定では受信した設定情報を表示しません。"));
    return outcome;
  }
  // The split does not know about the remark, so commas inside it raise the count above 28 and are
  // dealt with below.
  std::vector<std::string> parts = splitCommas(text);
  const int count = static_cast<int>(parts.size());
  if (count < kFieldCount) {
    outcome.notes.push_back(sj("設定情報の項目数が足りません (") + std::to_string(count) + sj(" 項目)。") +
                            sj("設定は更新されませんでした。"));
    return outcome;
  }
  // The remark is free text that the unit may hold with commas: what follows the 27th comma is
  // the remark.
  if (count > kFieldCount) {
    // With 30 parts, parts 27, 28 and 29 are joined again with two commas. The extra parts stay in
    // the vector, but the loop below reads only the first 28.
    std::string remark = parts[kRemarkField];
    for (int i = kRemarkField + 1; i < count; ++i) remark += "," + parts[static_cast<size_t>(i)];
    parts[kRemarkField] = std::move(remark);
    outcome.notes.push_back(sj("設定情報の項目数が多すぎます (") + std::to_string(count) + sj(" 項目)。") +
                            sj("28番目以降を備考情報としました。"));
  }
  // Values are collected in a separate record and moved over at the end, so the caller's record is
  // replaced as a whole.
  SettingsRecord next;
  for (const auto& f : SettingsFields) {
    std::string value = parts[static_cast<size_t>(f.index)];
    // The cut comes before the length check, so a line ending is not counted against the remark's
    // 200 characters. Without a CR, find returns npos and the whole value is kept.
    if (f.kind == FieldKind::Remark) value = value.substr(0, value.find('\r'));
    if (Cp932Length(value) > f.width) {
      value = Cp932Left(value, f.width);
      outcome.notes.push_back(labelWithoutColon(f.label) + sj("の値が長すぎるため ") + std::to_string(f.width) +
                              sj(" 文字に切り詰めました。"));
    }
    next.fields[static_cast<size_t>(f.index)] = std::move(value);
  }
  record = std::move(next);
  outcome.stored = true;
  return outcome;
}

// Produces a full line of 28 fields that ParseSettingsReply accepts. The leading comma is the
// empty serial. Both interval texts, "0.9" and "001", display as combo index 0, which is one
// second. Any edit must keep the number of commas.
std::string DefaultLine(int qxv) {
  const char* options = qxv == 2 ? "01062" : "1062";
  const char* interval = qxv == 0 ? "0.9" : "001";
  return std::string(",005,005,xxx000,00.0000,000.0000,") + options + ",00:30," + interval +
         ",192.168.000.010,255.255.255.000,000.000.000.000,24420,192.168.000.050,05000,00:05,0,0000.0,0,0000.0,0,"
         "0000.0,9.9,1,90,005,AT&FE0Q1&D0S0=1&W," +
         sj("コメントテスト") + "\r\n";
}

// A control absent from the map reads as empty text, which the encoder then clamps like any other
// input.
std::string SheetValues::edit(int id) const {
  auto it = edits.find(id);
  return it == edits.end() ? std::string() : it->second;
}

// An absent combo reads as index 0, but a stored -1 comes back as -1, so callers clamp or compare
// the result.
int SheetValues::combo(int id) const {
  auto it = combos.find(id);
  return it == combos.end() ? 0 : it->second;
}

IpAddress SheetValues::address(int id) const {
  auto it = addresses.find(id);
  return it == addresses.end() ? IpAddress{} : it->second;
}

// Walks the table and lets the field's kind choose the conversion. Numeric values are clamped or
// reformatted for the controls, while the record itself is not changed.
SheetValues DisplaySettings(const SettingsRecord& record, int qxv, PromptMemory& memory, int& rcvTime,
                            std::vector<std::string>* notes) {
  SheetValues sheet;
  auto note = [&](std::string text) {
    if (notes) notes->push_back(std::move(text));
  };
  for (const auto& f : SettingsFields) {
    const std::string& value = record.fields[static_cast<size_t>(f.index)];
    switch (f.kind) {
      case FieldKind::Serial:
      case FieldKind::FreeText:
      case FieldKind::Remark:
      case FieldKind::ReleaseTime:
        sheet.edits[f.control] = value;
        break;
      case FieldKind::Condition:
      case FieldKind::Port:
      case FieldKind::Battery:
        // Going through an int drops the zero padding, so "005" is shown as 5; the encoder pads it
        // again.
        sheet.edits[f.control] = std::to_string(readInt(value));
        break;
      case FieldKind::ModemInit:
        sheet.edits[f.control] = value.rfind("\r\n", 0) == 0 ? std::string() : value;
        break;
      case FieldKind::DummyInterval:
      case FieldKind::Disconnect: {
        auto [first, second] = timePair(value);
        sheet.edits[f.control] = format("%02d", first);
        sheet.edits[f.control2] = format("%02d", second);
        break;
      }
      case FieldKind::EventInterval: {
        // Generation 0 stores the index plus 0.9 and the others store the index plus 1, so "3.9"
        // and "004" both select index 3 and give an rcvTime of 4.
        int index = qxv == 0 ? readInt(value) : readInt(value) - 1;
        // An out-of-range value selects the nearest end of the combo but leaves rcvTime at its
        // former value.
        if (index < 0 || index > 9) {
          note(labelWithoutColon(f.label) + sj("の値「") + value + sj("」は範囲外です。"));
          index = std::clamp(index, 0, 9);
        } else {
          rcvTime = index + 1;
        }
        sheet.combos[f.control] = index;
        break;
      }
      case FieldKind::Address:
        sheet.addresses[f.control] = addressOf(value);
        break;
      case FieldKind::RelayTrigger:
        sheet.combos[f.control] = std::clamp(readInt(value), 0, 3);
        break;
      case FieldKind::RelayCondition:
        sheet.edits[f.control] = format("%.1f", readDecimal(value));
        break;
      case FieldKind::EraseMethod:
        sheet.combos[f.control] = std::clamp(readInt(value), 0, 1);
        break;
      case FieldKind::EraseStart: {
        // Looks for "10", "20" up to "90" anywhere in the field and takes the first hit, so "90"
        // gives index 8. With no hit the index stays -1; the encoder raises that to 0 and sends
        // "10".
        int index = -1;
        for (int i = 0; i < 9 && index < 0; ++i)
          if (value.find(std::to_string(i * 10 + 10)) != std::string::npos) index = i;
        sheet.combos[f.control] = index;
        break;
      }
      case FieldKind::Options: {
        sheet.edits[f.control] = value;
        int bad = 0;
        OptionBits o = OptionBits::Decode(value, &bad);
        if (bad > 0) note(sj("オプション設定値「") + value + sj("」に16進数でない文字があります (0として扱いました)。"));
        // Bits 16 to 19 exist only from generation 2 on, so for older ones their combos are set to
        // 0 whatever the line held.
        if (qxv < 2) o.bits &= 0xFFFFu;
        for (const auto& opt : OptionTable) sheet.combos[opt.control] = o.bit(opt.bit);
        sheet.combos[kBaudCombo] = o.baudIndex();
        // These three values are the baseline against which the next encode decides whether a
        // modem prompt is needed.
        memory.parity = o.bit(kParityBit);
        memory.baudIndex = o.baudIndex();
        memory.modemEnabled = o.bit(kModemBit);
        break;
      }
    }
  }
  return sheet;
}

// Each step writes its field into the record at once, and the body is joined from the record only
// after the last prompt. Display must have filled memory beforehand, or the parity and baud
// prompts compare against defaults.
EncodeResult EncodeSettingsBody(const SheetValues& sheet, const EncodeContext& context, Operator& op,
                                SettingsRecord& record, PromptMemory& memory, int& rcvTime) {
  // The status starts as Aborted, so the plain "return result" after a declined prompt reports an
  // abort.
  EncodeResult result;
  // A comma in free text would shift every later field: refuse before anything is asked or sent.
  for (const auto& f : SettingsFields) {
    // The remaining kinds are rebuilt from numbers or combo indexes and so cannot carry a typed
    // comma.
    if (f.kind != FieldKind::FreeText && f.kind != FieldKind::ModemInit && f.kind != FieldKind::Remark) continue;
    if (sheet.edit(f.control).find(',') != std::string::npos) {
      op.message(labelWithoutColon(f.label) + sj("にカンマ(,)は使用できません。\r\n設定は送信されません。"), "Error",
                 Icon::Error);
      result.status = EncodeResult::Refused;
      return result;
    }
  }
  auto put = [&](int index, std::string value) { record.fields[static_cast<size_t>(index)] = std::move(value); };
  auto ask = [&](const char* utf8, Icon icon) { return op.ask(sj(utf8), sj("確認"), icon, Buttons::YesNo); };

  // 1. Fields 1 to 5.
  for (int i : {1, 2}) put(i, format("%03d", std::clamp(readInt(sheet.edit(field(i).control)), 3, 999)));
  for (int i : {3, 4, 5}) put(i, freeText(sheet, field(i)));

  // 2. The baud combo carries bits 2 and 15.
  OptionBits options;
  // Only index 1 sets a bit; 0, -1 or a missing combo clears it.
  for (const auto& opt : OptionTable) options.set(opt.bit, sheet.combo(opt.control) == 1);
  // Must follow the loop, which has just written bits 2 and 15 from their own rows.
  options.setBaudIndex(sheet.combo(kBaudCombo));

  // 3. Dummy data interval.
  {
    int hours = std::clamp(readInt(sheet.edit(1022)), 0, 99);
    int minutes = std::clamp(readInt(sheet.edit(1025)), 0, 59);
    // Checked after clamping, so a negative entry also ends as 00:01 and a zero interval is never
    // sent.
    if (hours == 0 && minutes == 0) minutes = 1;
    put(7, format("%02d:%02d", hours, minutes));
  }

  // 4. Event send interval.
  {
    int index = std::clamp(sheet.combo(1063), 0, 9);
    // Index 3 becomes "3.9" for generation 0 and "004" otherwise. rcvTime is set here, before the
    // prompts, so it keeps the new value even if one is declined.
    put(8, context.qxv == 0 ? format("%01.1f", index + 0.9) : format("%03d", index + 1));
    rcvTime = index + 1;
  }

  // 5. Option digits.
  put(6, options.Encode(context.qxv));

  // 6. Addresses and ports.
  for (int i : {9, 10, 11, 13}) {
    IpAddress a = sheet.address(field(i).control);
    // The limit also keeps each part to three digits.
    for (int& part : a) part = std::clamp(part, 0, 255);
    put(i, format("%03d.%03d.%03d.%03d", a[0], a[1], a[2], a[3]));
  }
  for (int i : {12, 14}) put(i, format("%05d", std::clamp(readInt(sheet.edit(field(i).control)), 0, 99999)));

  // 7. The disconnect time prompts work on the numbers as typed.
  const int first = readInt(sheet.edit(1018));
  // The values are clamped only when field 15 is written. Typing 0 and 75 therefore raises the
  // 60-second prompt and, once accepted, is stored as 00:59.
  const int second = readInt(sheet.edit(1020));
  if (context.qxv == 2) {
    if (first == 0 && second == 0) {
      if (!ask("TCP/IP切断時間を無期限に設定しようとしています。\r\n設定を送信しますか？", Icon::Question)) return result;
    } else if ((first == 0 && second > 0) || (first == 1 && second == 0)) {
      if (!ask("TCP/IP切断時間を60秒以下に設定しようとしています。\r\n設定を送信しますか？", Icon::Question)) return result;
    }
    if (!options.bit(kServerBit) && context.tcpConnected) {
      if (!ask("TCP/IPサーバー機能を禁止しようとしています。\r\n設定を送信しますか？", Icon::Warning)) return result;
    }
  }

  // 8. Disconnect time.
  put(15, format("%02d:%02d", std::clamp(first, 0, 99), std::clamp(second, 0, 59)));

  // 9. Modem prompts.
  const bool modemOn = options.bit(kModemBit);
  // During a call the prompts protect the connection in use and modemEnabled is left alone.
  // Without a call only the modem flag is followed, and the remembered parity and baud stay as
  // they were.
  if (context.modemCallConnected) {
    if (!modemOn && !ask("モデム接続を禁止しようとしています。\r\n設定を送信しますか？", Icon::Warning)) return result;
    const int parity = options.bit(kParityBit);
    if (parity != memory.parity) {
      if (!ask("パリティが変更されようとしています。\r\n通信ができなくなる可能性があります。\r\n設定を送信しますか？",
               Icon::Warning))
        return result;
      // Remembered once the operator agrees, so the next send with the same parity does not ask
      // again.
      memory.parity = parity;
    }
    if (options.baudIndex() != memory.baudIndex) {
      if (!ask("通信速度が変更されようとしています。\r\n通信ができなくなる可能性があります。\r\n設定を送信しますか？",
               Icon::Warning))
        return result;
      memory.baudIndex = options.baudIndex();
    }
  } else if (modemOn && !memory.modemEnabled) {
    // This is only a notice and the send goes on. Setting the flag keeps it from reappearing until
    // the modem option has been switched off and on again.
    op.message(sj("モデム接続が有効になりました。\r\n再起動してください。"), sj("確認"), Icon::Warning);
    memory.modemEnabled = true;
  } else if (!modemOn) {
    memory.modemEnabled = false;
  }

  // 10. Relays.
  for (int relay = 0; relay < 3; ++relay) {
    // Relays 0, 1 and 2 map to trigger fields 16, 18 and 20, each followed by its condition.
    const int trigger = 16 + 2 * relay;
    put(trigger, format("%d", std::clamp(sheet.combo(field(trigger).control), 0, 3)));
    // The upper limit keeps the text at six characters: 12.5 becomes "0012.5" and 9999.9 fills the
    // width exactly.
    double condition = std::clamp(readDecimal(sheet.edit(field(trigger + 1).control)), 0.0, 9999.9);
    put(trigger + 1, format("%06.1f", condition));
  }

  // 11. Relay release time.
  put(22, format("%01.1f", std::clamp(readDecimal(sheet.edit(1024)), 0.1, 9.9)));

  // 12. Memory, battery, modem command, remark.
  put(23, sheet.combo(1049) == 1 ? "1" : "0");
  // Index 0 gives "10" and index 8 gives "90"; the clamp also turns "no selection" (-1) into "10".
  put(24, format("%02d", std::clamp(sheet.combo(1068), 0, 8) * 10 + 10));
  put(25, format("%03d", std::clamp(readInt(sheet.edit(1070)), 0, 999)));
  put(26, freeText(sheet, field(26)));
  put(27, freeText(sheet, field(27)));

  // 13. The body.
  std::string body;
  // Starts at 1 because the serial is not sent.
  for (int i = 1; i < kFieldCount; ++i) {
    // The skip comes before the comma is added, so the field leaves no empty slot. The record
    // still holds its value.
    if (context.sp2 && i == kReleaseTimeField) continue;
    if (i > 1) body += ',';
    body += record.fields[static_cast<size_t>(i)];
  }
  result.status = EncodeResult::Body;
  result.body = std::move(body);
  return result;
}

std::optional<std::string> FormatUnitClock(std::string_view body) {
  // The size test must come first, because begin() + 12 is invalid on a shorter body. Only digits
  // are checked, not calendar ranges: "240131235959" gives "24/01/31 23:59:59".
  if (body.size() < 12 || !std::all_of(body.begin(), body.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::string s(body.substr(0, 12));
  return s.substr(0, 2) + "/" + s.substr(2, 2) + "/" + s.substr(4, 2) + " " + s.substr(6, 2) + ":" + s.substr(8, 2) +
         ":" + s.substr(10, 2);
}

}  // namespace zadezi::settings
