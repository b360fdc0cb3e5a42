/*
 * Checks the path of a settings line from the unit's reply to the line sent back.
 * ParseSettingsReply splits a reply into a SettingsRecord, DisplaySettings turns that into control
 * values, and EncodeSettingsBody turns the controls into a new line, asking the operator on the
 * way. DisplaySettings also fills the PromptMemory and the receive time, so it has to run before
 * the encoder, which compares against the first and updates both. FakeOperator supplies the
 * answers and keeps the texts shown, and Recorder keeps the calls as lines of text. The last tests
 * cover the option bits, the factory reply and the unit clock on their own.
 */
#include "settings/SettingsRecord.h"

#include "Fakes.h"
#include "app/Cp932.h"

#include <gtest/gtest.h>

#include <functional>

namespace zadezi::settings {
namespace {

using test::FakeOperator;
using test::Recorder;

// The default line of a generation as a record shown on the sheet: the starting point of every
// encoder case, so each case changes only what it is about.
struct Shown {
  SettingsRecord record;
  SheetValues sheet;
  // Holds the parity, baud index and modem switch last shown or accepted. The encoder asks about a
  // parity or speed change only when the sheet differs from these.
  PromptMemory memory;
  // Passed by reference to both calls: DisplaySettings sets it from the event interval, and the
  // encoder sets it again from the chosen item.
  int rcvTime = 0;
};

// The false passed to the parser means "not SP2"; with true nothing would be stored and the sheet
// would be built from an empty record.
Shown shownDefault(int qxv) {
  Shown s;
  EXPECT_TRUE(ParseSettingsReply(DefaultLine(qxv), false, s.record).stored);
  s.sheet = DisplaySettings(s.record, qxv, s.memory, s.rcvTime);
  return s;
}

// Splits at each comma and keeps empty fields: "a,,b" gives three, and an empty body gives one
// empty field. Going byte by byte works for CP932 text, because the second byte of a double-byte
// character is never 0x2C.
std::vector<std::string> fieldsOf(const std::string& body) {
  std::vector<std::string> out(1);
  for (char c : body) {
    if (c == ',') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

TEST(SettingsDefaults, ExactLinePerGeneration) {
  const std::string tail =
      ",00:30,%,192.168.000.010,255.255.255.000,000.000.000.000,24420,192.168.000.050,05000,00:05,0,0000.0,0,"
      "0000.0,0,0000.0,9.9,1,90,005,AT&FE0Q1&D0S0=1&W,コメントテスト\r\n";
  // Only two fields differ between generations: the options, four hex digits for QXV 0 and 1 but
  // five for QXV 2, and the interval, a decimal for QXV 0 and three digits above it. The percent
  // sign marks where the interval goes.
  auto expected = [&](const char* options, const char* interval) {
    std::string t = tail;
    t.replace(t.find('%'), 1, interval);
    return std::string(",005,005,xxx000,00.0000,000.0000,") + options + t;
  };
  EXPECT_EQ(utf8(DefaultLine(0)), expected("1062", "0.9"));
  EXPECT_EQ(utf8(DefaultLine(1)), expected("1062", "001"));
  EXPECT_EQ(utf8(DefaultLine(2)), expected("01062", "001"));
}

// Reading a default line, showing it and encoding it again gives the same fields back.
TEST(SettingsRoundTrip, DefaultLineThroughTheSheet) {
  // With QXV 2 the default disconnect time of 00:05 would raise the 60-second question, so
  // op.shown would not stay empty.
  for (int qxv : {0, 1}) {
    SCOPED_TRACE(qxv);
    Shown s = shownDefault(qxv);
    EXPECT_EQ(s.sheet.edit(1005), "xxx000");
    // The sheet shows the shortened form of "0000.0"; the comparison of the whole body below
    // proves that the encoder pads it back.
    EXPECT_EQ(s.sheet.edit(1019), "0.0");
    EXPECT_EQ(s.sheet.combo(1068), 8);  // "90"
    EXPECT_EQ(s.rcvTime, 1);
    FakeOperator op;
    // The braces hold, in order, the QXV generation, SP2, whether a TCP client is connected and
    // whether a modem call is connected.
    EncodeResult r = EncodeSettingsBody(s.sheet, {qxv, false, false, false}, op, s.record, s.memory, s.rcvTime);
    ASSERT_EQ(r.status, EncodeResult::Body);
    std::string line = DefaultLine(qxv);
    // The body has neither the leading empty field nor the line end, so the comparison drops one
    // character in front and two at the back: size - 3 in all.
    EXPECT_EQ(r.body, line.substr(1, line.size() - 3));
    EXPECT_TRUE(op.shown.empty());
  }
}

// One change to the default sheet and the single field it should alter. The field number counts as
// in the record, where 0 is the field in front of the first comma.
struct EncodeCase {
  const char* what;
  int qxv;
  std::function<void(SheetValues&)> edit;
  int field;
  const char* sent;
};

// Out-of-range input is brought to the nearest limit, not refused: start condition 1 becomes 003,
// release time 12 becomes 9.9. Text that is no number ends at the lower limit. The two times
// differ at zero: the dummy time is raised to 00:01, while the disconnect time may be 00:00.
TEST(SettingsEncode, ClampsAndFormats) {
  // The option cases start from 1062. Baud item 2 sets bit 2 and gives 1066; item 3 also sets bit
  // 15 and gives 9066. The one-shot controls 1072 and 1075 set bits 17 and 19, which make the
  // fifth digit A and exist only in the QXV 2 form.
  const std::vector<EncodeCase> cases = {
      {"start condition 1", 1, [](SheetValues& v) { v.edits[1003] = std::string("1"); }, 1, "003"},
      {"start condition 12", 1, [](SheetValues& v) { v.edits[1003] = "12"; }, 1, "012"},
      {"end condition not a number", 1, [](SheetValues& v) { v.edits[1004] = "ab"; }, 2, "003"},
      {"end condition huge", 1, [](SheetValues& v) { v.edits[1004] = "99999999999"; }, 2, "999"},
      {"ID code cut to 6", 1, [](SheetValues& v) { v.edits[1005] = "ABCDEFGH"; }, 3, "ABCDEF"},
      {"latitude line end removed", 1, [](SheetValues& v) { v.edits[1006] = "35.6\r\n8"; }, 4, "35.68"},
      {"interval item 1, QXV 0", 0, [](SheetValues& v) { v.combos[1063] = 0; }, 8, "0.9"},
      {"interval item 10, QXV 0", 0, [](SheetValues& v) { v.combos[1063] = 9; }, 8, "9.9"},
      {"interval item 1, QXV 1", 1, [](SheetValues& v) { v.combos[1063] = 0; }, 8, "001"},
      {"interval item 10, QXV 2", 2, [](SheetValues& v) { v.combos[1063] = 9; }, 8, "010"},
      {"dummy 00:00 is 00:01", 1, [](SheetValues& v) { v.edits[1022] = "0"; v.edits[1025] = "0"; }, 7, "00:01"},
      {"dummy minutes above 59", 1, [](SheetValues& v) { v.edits[1022] = "2"; v.edits[1025] = "75"; }, 7, "02:59"},
      {"dummy hours above 99", 1, [](SheetValues& v) { v.edits[1022] = "150"; v.edits[1025] = "5"; }, 7, "99:05"},
      {"dummy negative", 1, [](SheetValues& v) { v.edits[1022] = "-3"; v.edits[1025] = "-4"; }, 7, "00:01"},
      {"disconnect clamps", 1, [](SheetValues& v) { v.edits[1018] = "123"; v.edits[1020] = "60"; }, 15, "99:59"},
      {"disconnect 0:-5", 1, [](SheetValues& v) { v.edits[1018] = "0"; v.edits[1020] = "-5"; }, 15, "00:00"},
      {"IP address", 1, [](SheetValues& v) { v.addresses[1043] = {10, 0, 300, 7}; }, 9, "010.000.255.007"},
      {"port", 1, [](SheetValues& v) { v.edits[1014] = "80"; }, 12, "00080"},
      {"port past the width", 1, [](SheetValues& v) { v.edits[1016] = "999999"; }, 14, "99999"},
      {"relay condition 12345", 1, [](SheetValues& v) { v.edits[1019] = "12345"; }, 17, "9999.9"},
      {"relay condition 2.5", 1, [](SheetValues& v) { v.edits[1021] = "2.5"; }, 19, "0002.5"},
      {"relay condition negative", 1, [](SheetValues& v) { v.edits[1023] = "-99999"; }, 21, "0000.0"},
      {"relay trigger", 1, [](SheetValues& v) { v.combos[1066] = 3; }, 18, "3"},
      {"release time 0", 1, [](SheetValues& v) { v.edits[1024] = std::string("0"); }, 22, "0.1"},
      {"release time 12", 1, [](SheetValues& v) { v.edits[1024] = "12"; }, 22, "9.9"},
      {"erase method index 1", 1, [](SheetValues& v) { v.combos[1049] = 1; }, 23, "1"},
      {"erase start 30", 1, [](SheetValues& v) { v.combos[1068] = 2; }, 24, "30"},
      {"battery", 1, [](SheetValues& v) { v.edits[1070] = "100"; }, 25, "100"},
      {"modem command cut to 32", 1, [](SheetValues& v) { v.edits[1028] = std::string(40, 'A'); }, 26,
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"baud 19200", 1, [](SheetValues& v) { v.combos[kBaudCombo] = 2; }, 6, "1066"},
      {"baud 9600", 1, [](SheetValues& v) { v.combos[kBaudCombo] = 3; }, 6, "9066"},
      {"baud 38400, QXV 2", 2, [](SheetValues& v) { v.combos[kBaudCombo] = 1; v.combos[1071] = 1; }, 6, "19062"},
      {"one-shot bits, QXV 2", 2, [](SheetValues& v) { v.combos[1072] = 1; v.combos[1075] = 1; }, 6, "A1062"},
      {"one-shot bits dropped below QXV 2", 1, [](SheetValues& v) { v.combos[1072] = 1; }, 6, "1062"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shown s = shownDefault(c.qxv);
    s.sheet.edits[1018] = "01";  // no disconnect prompt with QXV 2
    s.sheet.edits[1020] = "30";
    // The edit runs after the disconnect time is set, so the cases about that time can replace it.
    c.edit(s.sheet);
    FakeOperator op;
    EncodeResult r = EncodeSettingsBody(s.sheet, {c.qxv, false, false, false}, op, s.record, s.memory, s.rcvTime);
    ASSERT_EQ(r.status, EncodeResult::Body);
    auto fields = fieldsOf(r.body);
    ASSERT_EQ(fields.size(), 27u);
    // The body starts at field 1, so its index is one lower than the record's. The record must
    // hold the same text as the line sent.
    EXPECT_EQ(fields[static_cast<size_t>(c.field - 1)], c.sent);
    EXPECT_EQ(s.record.fields[static_cast<size_t>(c.field)], c.sent);
    // Widths are counted in characters, not bytes, and checked over the whole record, so that an
    // edit can't push another field past its limit.
    for (int i = 1; i < kFieldCount; ++i)
      EXPECT_LE(Cp932Length(s.record.fields[static_cast<size_t>(i)]), SettingsFields[static_cast<size_t>(i)].width) << i;
  }
}

// Item 6 is the seventh choice, so the receive time becomes 7: the item index plus one.
TEST(SettingsEncode, EventIntervalSetsRcvTime) {
  Shown s = shownDefault(1);
  s.sheet.combos[1063] = 6;
  FakeOperator op;
  EncodeSettingsBody(s.sheet, {1, false, false, false}, op, s.record, s.memory, s.rcvTime);
  EXPECT_EQ(s.rcvTime, 7);
}

// With SP2 the body has 26 fields instead of 27, and everything behind the release time moves one
// place forward. A reader that counts positions has to know which form it gets.
TEST(SettingsEncode, Sp2LeavesOutTheReleaseTime) {
  Shown s = shownDefault(1);
  s.sheet.edits[1024] = "5.5";
  FakeOperator op;
  EncodeResult r = EncodeSettingsBody(s.sheet, {1, true, false, false}, op, s.record, s.memory, s.rcvTime);
  ASSERT_EQ(r.status, EncodeResult::Body);
  auto fields = fieldsOf(r.body);
  ASSERT_EQ(fields.size(), 26u);
  EXPECT_EQ(fields[20], "0000.0");  // relay 3 condition
  EXPECT_EQ(fields[21], "1");       // memory erase method follows directly
  // 5.5 was typed on the sheet, so finding it anywhere in the body would mean that the release
  // time had only moved to another place.
  EXPECT_EQ(r.body.find("5.5"), std::string::npos);
}

// A disconnect time as typed, the state of the server option and the connection, and the questions
// expected in the order they come up.
struct PromptCase {
  const char* what;
  int qxv;
  const char* minutes;
  const char* seconds;
  bool server;  // bit 5
  bool tcpConnected;
  std::vector<std::string> asked;
  const char* sent;  // field 15; nullptr when the last question is answered No
};

// The questions look at the typed values and the line carries the clamped ones: 00 and 75 raise
// the 60-second question, yet 00:59 is sent. A typed -3 raises neither time question although it
// is sent as 00:00. The limit itself counts as short, so 01:00 asks and 01:30 does not.
TEST(SettingsEncode, DisconnectPromptsOnTheValuesAsTyped) {
  const std::string unlimited = "TCP/IP切断時間を無期限に設定しようとしています。\r\n設定を送信しますか？";
  const std::string short60 = "TCP/IP切断時間を60秒以下に設定しようとしています。\r\n設定を送信しますか？";
  const std::string server = "TCP/IPサーバー機能を禁止しようとしています。\r\n設定を送信しますか？";
  const std::vector<PromptCase> cases = {
      {"00 00", 2, "00", "00", true, false, {unlimited}, "00:00"},
      {"01 00", 2, "01", "00", true, false, {short60}, "01:00"},
      {"00 30", 2, "00", "30", true, false, {short60}, "00:30"},
      {"00 75 asks before the clamp", 2, "00", "75", true, false, {short60}, "00:59"},
      {"01 30", 2, "01", "30", true, false, {}, "01:30"},
      {"00 -3 is neither", 2, "00", "-3", true, false, {}, "00:00"},
      {"server off while connected", 2, "01", "30", false, true, {server}, "01:30"},
      {"server off, not connected", 2, "01", "30", false, false, {}, "01:30"},
      {"both prompts", 2, "00", "00", false, true, {unlimited, server}, "00:00"},
      {"no prompts below QXV 2", 1, "00", "00", false, true, {}, "00:00"},
      {"No aborts", 2, "00", "00", true, false, {unlimited}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shown s = shownDefault(c.qxv);
    s.sheet.edits[1018] = c.minutes;
    s.sheet.edits[1020] = c.seconds;
    s.sheet.combos[1054] = c.server;
    Recorder rec;
    FakeOperator op(&rec);
    // Each expected question gets the same answer: Yes when the case names a field to be sent, No
    // when it expects an abort.
    for (size_t i = 0; i < c.asked.size(); ++i) op.answers.push_back(c.sent != nullptr);
    const std::string before = s.record.fields[15];
    EncodeResult r = EncodeSettingsBody(s.sheet, {c.qxv, false, c.tcpConnected, false}, op, s.record, s.memory, s.rcvTime);
    EXPECT_EQ(op.shown, c.asked);
    if (c.sent) {
      ASSERT_EQ(r.status, EncodeResult::Body);
      EXPECT_EQ(fieldsOf(r.body)[14], c.sent);
    } else {
      EXPECT_EQ(r.status, EncodeResult::Aborted);
      EXPECT_TRUE(r.body.empty());
      // A No must leave the record as it was, or the program would hold a disconnect time that was
      // not sent.
      EXPECT_EQ(s.record.fields[15], before);
    }
    for (const auto& line : rec.only("ask")) EXPECT_NE(line.find("[確認]"), std::string::npos);
  }
}

// The first two blocks run with a modem call connected, where changes are questions that can stop
// the sending. The last one runs without a call, where switching the modem on only gives a
// message.
TEST(SettingsEncode, ModemPrompts) {
  const std::string forbid = "モデム接続を禁止しようとしています。\r\n設定を送信しますか？";
  const std::string parity = "パリティが変更されようとしています。\r\n通信ができなくなる可能性があります。\r\n設定を送信しますか？";
  const std::string speed = "通信速度が変更されようとしています。\r\n通信ができなくなる可能性があります。\r\n設定を送信しますか？";
  {
    SCOPED_TRACE("call connected: each change asked, Yes remembered");
    Shown s = shownDefault(1);
    s.sheet.combos[1057] = 0;
    s.sheet.combos[1062] = 1;
    s.sheet.combos[kBaudCombo] = 3;
    Recorder rec;
    FakeOperator op(&rec);
    // Answers are used in the order asked: modem switch, parity, speed.
    op.answers = {true, true, true};
    EncodeResult r = EncodeSettingsBody(s.sheet, {1, false, false, true}, op, s.record, s.memory, s.rcvTime);
    EXPECT_EQ(r.status, EncodeResult::Body);
    EXPECT_EQ(op.shown, (std::vector<std::string>{forbid, parity, speed}));
    for (const auto& line : rec.only("ask")) EXPECT_NE(line.find("[確認] Warning"), std::string::npos) << line;
    EXPECT_EQ(s.memory.parity, 1);
    EXPECT_EQ(s.memory.baudIndex, 3);
    // Asked again with the same values: nothing changes any more but the modem switch.
    op.answers = {true};
    op.shown.clear();
    EncodeSettingsBody(s.sheet, {1, false, false, true}, op, s.record, s.memory, s.rcvTime);
    // A Yes stores parity 1 and baud item 3 in the memory, so these no longer count as changes.
    // The modem question depends on the switch being off during a call, so it comes back each
    // time.
    EXPECT_EQ(op.shown, (std::vector<std::string>{forbid}));
  }
  {
    SCOPED_TRACE("call connected: No on the speed aborts, parity stays remembered");
    Shown s = shownDefault(1);
    // With the switch on, the question about forbidding the modem does not come up, and the two
    // answers go to parity and speed.
    s.sheet.combos[1057] = 1;
    s.sheet.combos[1062] = 1;
    s.sheet.combos[kBaudCombo] = 2;
    FakeOperator op;
    op.answers = {true, false};
    EXPECT_EQ(EncodeSettingsBody(s.sheet, {1, false, false, true}, op, s.record, s.memory, s.rcvTime).status,
              EncodeResult::Aborted);
    EXPECT_EQ(op.shown, (std::vector<std::string>{parity, speed}));
    // Each Yes is stored at once and not undone by a later No: parity is already 1, while the baud
    // index keeps the 0 read from the default line.
    EXPECT_EQ(s.memory.parity, 1);
    EXPECT_EQ(s.memory.baudIndex, 0);
  }
  {
    SCOPED_TRACE("no call: enabling the modem is a notice, once");
    Shown s = shownDefault(1);
    s.sheet.combos[1057] = 1;
    Recorder rec;
    FakeOperator op(&rec);
    EXPECT_EQ(EncodeSettingsBody(s.sheet, {1, false, false, false}, op, s.record, s.memory, s.rcvTime).status,
              EncodeResult::Body);
    EXPECT_EQ(rec.only("message"),
              (std::vector<std::string>{"message \"モデム接続が有効になりました。\\r\\n再起動してください。\" [確認] Warning"}));
    EXPECT_TRUE(s.memory.modemEnabled);
    // Clearing the recorder makes the next check cover the second call alone, which must be silent
    // because the memory already has the modem as enabled.
    rec.clear();
    EncodeSettingsBody(s.sheet, {1, false, false, false}, op, s.record, s.memory, s.rcvTime);
    EXPECT_TRUE(rec.lines.empty());
    // Switching off without a call clears the remembered state.
    s.sheet.combos[1057] = 0;
    EncodeSettingsBody(s.sheet, {1, false, false, false}, op, s.record, s.memory, s.rcvTime);
    EXPECT_FALSE(s.memory.modemEnabled);
  }
}

// A comma would shift every field behind it, so it is refused in each of the five text controls.
// Line ends are simply taken out and the text around them is joined.
TEST(SettingsEncode, FreeTextRefusesCommasAndDropsLineEnds) {
  for (int control : {1005, 1006, 1007, 1028, 1029}) {
    SCOPED_TRACE(control);
    Shown s = shownDefault(2);
    s.sheet.edits[control] = "a,b";
    s.sheet.edits[1018] = "00";  // would ask, but the refusal comes first
    s.sheet.edits[1020] = "00";
    const SettingsRecord before = s.record;
    Recorder rec;
    FakeOperator op(&rec);
    EncodeResult r = EncodeSettingsBody(s.sheet, {2, false, false, false}, op, s.record, s.memory, s.rcvTime);
    EXPECT_EQ(r.status, EncodeResult::Refused);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(s.record, before);
    // Exactly one line means that the error message was shown and no question was asked, neither
    // before nor after it.
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_NE(rec.lines[0].find("にカンマ(,)は使用できません。"), std::string::npos) << rec.lines[0];
    EXPECT_NE(rec.lines[0].find("[Error] Error"), std::string::npos);
  }
  Shown s = shownDefault(1);
  // Has a line end in the middle and one at the end; both must go, as a carriage return inside the
  // body would end the remark early when it is read back.
  s.sheet.edits[1029] = sj("一行目\r\n二行目\r\n");
  FakeOperator op;
  EncodeResult r = EncodeSettingsBody(s.sheet, {1, false, false, false}, op, s.record, s.memory, s.rcvTime);
  ASSERT_EQ(r.status, EncodeResult::Body);
  EXPECT_EQ(utf8(fieldsOf(r.body).back()), "一行目二行目");
  EXPECT_EQ(r.body.find('\r'), std::string::npos);
}

// The limit is 200 characters. 300 kanji are cut to 200, which take 400 bytes in CP932, and 300
// single-byte letters are cut to 200 bytes. A limit counted in bytes would keep only 100 kanji.
TEST(SettingsEncode, RemarkIsCutByCharactersNotBytes) {
  Shown s = shownDefault(1);
  std::string kanji;
  for (int i = 0; i < 300; ++i) kanji += sj("震");
  s.sheet.edits[1029] = kanji;
  FakeOperator op;
  EncodeResult r = EncodeSettingsBody(s.sheet, {1, false, false, false}, op, s.record, s.memory, s.rcvTime);
  const std::string remark = fieldsOf(r.body).back();
  EXPECT_EQ(Cp932Length(remark), 200);
  EXPECT_EQ(remark.size(), 400u);
  s.sheet.edits[1029] = std::string(300, 'x');
  r = EncodeSettingsBody(s.sheet, {1, false, false, false}, op, s.record, s.memory, s.rcvTime);
  EXPECT_EQ(fieldsOf(r.body).back(), std::string(200, 'x'));
}

TEST(OptionBits, DecodeAndEncode) {
  OptionBits o = OptionBits::Decode("1062");
  // Hex 1062 read digit by digit: 1 is bit 12, 0 is empty, 6 is bits 5 and 6, 2 is bit 1.
  EXPECT_EQ(o.bits, (1u << 1) | (1u << 5) | (1u << 6) | (1u << 12));
  EXPECT_EQ(o.Encode(1), "1062");
  EXPECT_EQ(o.Encode(2), "01062");
  EXPECT_EQ(OptionBits::Decode("a1062").bits, OptionBits::Decode("A1062").bits);
  // The fifth digit holds bits 16 to 19, and A is binary 1010, which sets bits 17 and 19.
  EXPECT_TRUE(OptionBits::Decode("A1062").bit(17));
  EXPECT_TRUE(OptionBits::Decode("A1062").bit(19));
  OptionBits all{0xFFFFFu};
  EXPECT_EQ(all.Encode(2), "FBFFF");  // bit 14 is never sent
  // The four-digit form leaves out bits 16 to 19, so options set there are lost below QXV 2.
  EXPECT_EQ(all.Encode(0), "BFFF");
  int bad = 0;
  // A character that is no hex digit is counted in bad and read as 0 in its own place, so the
  // other digits keep their weight: 1G6Z becomes 1060.
  OptionBits odd = OptionBits::Decode("1G6Z", &bad);
  EXPECT_EQ(bad, 2);
  EXPECT_EQ(odd.bits, 0x1060u);
  // The baud index is split over two bits that are not neighbours: bit 2 is its high half and bit
  // 15 its low half, so index 3 sets both.
  for (int i = 0; i < 4; ++i) {
    OptionBits b;
    b.setBaudIndex(i);
    EXPECT_EQ(b.baudIndex(), i);
    EXPECT_EQ(b.bit(2), i >= 2);
    EXPECT_EQ(b.bit(15), i % 2 == 1);
  }
}

TEST(SettingsDisplay, FieldsToControls) {
  SettingsRecord r;
  std::string line = DefaultLine(2);
  line.replace(line.find("00:30"), 5, "01:05");
  line.replace(line.find("01062"), 5, "F8306");  // bits 1, 2, 8, 9, 15 and 16..19
  // The 17 characters are the whole modem command, so that field now holds only a line end. The
  // reply must still be read to its last field, and the control must show as empty.
  line.replace(line.find("AT&F"), 17, "\r\n");
  // The default line starts with a comma, so the text put in front of it becomes field 0, which
  // control 1009 shows.
  ASSERT_TRUE(ParseSettingsReply("123456" + line, false, r).stored);
  PromptMemory m;
  int rcv = 0;
  SheetValues v = DisplaySettings(r, 2, m, rcv);
  EXPECT_EQ(v.edit(1009), "123456");
  // Conditions lose their leading zeros on the sheet, while the parts of the dummy time keep two
  // digits.
  EXPECT_EQ(v.edit(1003), "5");
  EXPECT_EQ(v.edit(1022), "01");
  EXPECT_EQ(v.edit(1025), "05");
  EXPECT_EQ(v.edit(1014), "24420");
  EXPECT_EQ(v.edit(1028), "");
  EXPECT_EQ(v.address(1043), (IpAddress{192, 168, 0, 10}));
  EXPECT_EQ(v.combo(1050), 1);
  EXPECT_EQ(v.combo(1057), 1);
  EXPECT_EQ(v.combo(1058), 1);
  EXPECT_EQ(v.combo(1062), 0);
  EXPECT_EQ(v.combo(1075), 1);
  EXPECT_EQ(v.combo(kBaudCombo), 3);
  EXPECT_EQ(m.baudIndex, 3);
  EXPECT_TRUE(m.modemEnabled);
  // Below QXV 2 the fifth digit's options are shown as 0.
  SheetValues old = DisplaySettings(r, 1, m, rcv);
  EXPECT_EQ(old.combo(1075), 0);
}

TEST(SettingsDisplay, EventIntervalOutOfRangeKeepsRcvTime) {
  SettingsRecord r;
  ParseSettingsReply(DefaultLine(1), false, r);
  r.fields[8] = "000";
  PromptMemory m;
  int rcv = 4;
  std::vector<std::string> notes;
  SheetValues v = DisplaySettings(r, 1, m, rcv, &notes);
  EXPECT_EQ(rcv, 4);
  EXPECT_EQ(v.combo(1063), 0);
  ASSERT_EQ(notes.size(), 1u);
  r.fields[8] = "007";
  DisplaySettings(r, 1, m, rcv);
  EXPECT_EQ(rcv, 7);
  r.fields[8] = "9.9";
  DisplaySettings(r, 0, m, rcv);
  EXPECT_EQ(rcv, 10);
}

// Replies the unit should never send: each gives a clear note, none a shifted record.
TEST(SettingsParse, BadReplies) {
  // Has a field 0 of its own, so a record that was wrongly cleared or partly overwritten would
  // differ from it.
  SettingsRecord good;
  ASSERT_TRUE(ParseSettingsReply("654321" + DefaultLine(1), false, good).stored);
  {
    SCOPED_TRACE("10 fields");
    SettingsRecord r = good;
    ParseOutcome o = ParseSettingsReply("1,2,3,4,5,6,7,8,9,10\r\n", false, r);
    EXPECT_FALSE(o.stored);
    // Too few fields reject the whole reply; the ten that did arrive must not get into the record.
    EXPECT_EQ(r, good);
    ASSERT_EQ(o.notes.size(), 1u);
    EXPECT_EQ(utf8(o.notes[0]), "設定情報の項目数が足りません (10 項目)。設定は更新されませんでした。");
  }
  {
    SCOPED_TRACE("60 fields");
    std::string line;
    for (int i = 0; i < 60; ++i) {
      if (i) line += ',';
      line += std::to_string(i);
    }
    SettingsRecord r = good;
    ParseOutcome o = ParseSettingsReply(line + "\r\n", false, r);
    EXPECT_TRUE(o.stored);
    EXPECT_EQ(r.fields[26], "26");
    // Surplus fields stay in the last one with their commas, so the text from 27 on becomes the
    // remark and fields 1 to 26 keep their places.
    EXPECT_EQ(r.fields[27].substr(0, 9), "27,28,29,");
    EXPECT_LE(Cp932Length(r.fields[27]), 200);
    ASSERT_FALSE(o.notes.empty());  // the count, then the two-digit numbers in one-character fields
    EXPECT_NE(utf8(o.notes[0]).find("(60 項目)"), std::string::npos);
    // This field is one character wide, so "16" is cut to its first digit.
    EXPECT_EQ(r.fields[16], "1");
  }
  {
    SCOPED_TRACE("10 KB fields");
    std::string big(10240, '7');
    std::string line;
    for (int i = 0; i < 28; ++i) line += (i ? "," : "") + big;
    SettingsRecord r;
    ParseOutcome o = ParseSettingsReply(line, false, r);
    EXPECT_TRUE(o.stored);
    // Each of the 28 fields is too long and gives one note, in field order, which puts the
    // remark's note at index 27.
    EXPECT_EQ(o.notes.size(), 28u);
    for (const auto& f : SettingsFields) EXPECT_EQ(r.fields[static_cast<size_t>(f.index)], std::string(static_cast<size_t>(f.width), '7'));
    EXPECT_EQ(utf8(o.notes[27]), "備考情報の値が長すぎるため 200 文字に切り詰めました。");
  }
  {
    SCOPED_TRACE("a double-byte character is never split");
    std::string line = DefaultLine(1);
    std::string id = "A" + sj("震度計");  // 4 characters, 7 bytes; width 6
    // The new ID has 7 characters in 13 bytes and is cut to 6 characters in 11 bytes. A cut after
    // 6 bytes would fall in the middle of the third kanji.
    line.replace(line.find("xxx000"), 6, id + sj("震度計"));
    SettingsRecord r;
    ParseSettingsReply(line, false, r);
    EXPECT_EQ(utf8(r.fields[3]), "A震度計震度");
  }
  {
    SCOPED_TRACE("non-hex option digits");
    std::string line = DefaultLine(1);
    line.replace(line.find("1062"), 4, "1Z6!");
    SettingsRecord r;
    // Parsing stores the options as text without a complaint; the bad digits are noticed only when
    // DisplaySettings decodes them, with one note for both.
    EXPECT_TRUE(ParseSettingsReply(line, false, r).stored);
    PromptMemory m;
    int rcv = 0;
    std::vector<std::string> notes;
    SheetValues v = DisplaySettings(r, 1, m, rcv, &notes);
    EXPECT_EQ(v.combo(1050), 0);  // the "!" digit: bits 0..3 read as 0
    EXPECT_EQ(v.combo(1054), 1);
    EXPECT_EQ(v.combo(1061), 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(utf8(notes[0]).find("16進数でない文字"), std::string::npos);
  }
  {
    SCOPED_TRACE("SP2 stores nothing");
    SettingsRecord r = good;
    EXPECT_FALSE(ParseSettingsReply(DefaultLine(1), true, r).stored);
    EXPECT_EQ(r, good);
  }
}

TEST(SettingsParse, RemarkCutAtCrAndEmptyFieldsCount) {
  SettingsRecord r;
  std::string line = DefaultLine(1);
  // Goes in before the final line end, so the remark contains a carriage return of its own, and
  // the text behind it must be dropped.
  line.insert(line.size() - 2, "\rrest");
  ASSERT_TRUE(ParseSettingsReply(line, false, r).stored);
  EXPECT_EQ(r.fields[0], "");
  EXPECT_EQ(r.fields[1], "005");
  EXPECT_EQ(utf8(r.fields[27]), "コメントテスト");
}

TEST(FactoryInfo, FixedPositions) {
  EXPECT_EQ(ParseFactoryReply("0512,0498,1023,190401093000,123456,01,7F\r\n"),
            (FactoryInfo{"0512", "0498", "1023", "190401093000", "123456", "01", "7F"}));
  // A reply that ends early fills what it has and leaves the other values empty, without reporting
  // a failure.
  EXPECT_EQ(ParseFactoryReply("0512,0498"), (FactoryInfo{"0512", "0498", "", "", "", "", ""}));
  EXPECT_EQ(ParseFactoryReply(""), FactoryInfo{});
}

// Twelve digits are read in pairs as year, month, day, hour, minute and second, and the line end
// is ignored. Anything else gives no value instead of a half-filled time, so callers must handle
// nullopt.
TEST(UnitClock, FormatOrRefuse) {
  EXPECT_EQ(FormatUnitClock("070304050607\r\n"), "07/03/04 05:06:07");
  EXPECT_EQ(FormatUnitClock("0703040506"), std::nullopt);
  EXPECT_EQ(FormatUnitClock("07-03-04 05:06"), std::nullopt);
  EXPECT_EQ(FormatUnitClock(""), std::nullopt);
}

}  // namespace
}  // namespace zadezi::settings
