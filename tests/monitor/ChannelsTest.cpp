// What each receive channel does with its messages: text box, counters, flags, log lines.
#include "Fakes.h"
#include "MonitorFakes.h"

#include <gtest/gtest.h>

namespace zadezi {
namespace {

using test::equak;

// The monitor works on references to settings, log and view, so they are declared before it, and a
// test can change a setting after open() and still have it obeyed.
struct Channel {
  MonitorSettings settings;
  test::FakeLog log;
  test::FakeMonitorView view;
  EventMonitor m{settings, log, view};
  Channel() { m.open(); }
  // Hands the bytes over in pieces of at most 12, so a usual message arrives in several calls and
  // has to be put together again.
  void com(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 12) m.onComPiece(std::string_view(bytes).substr(i, 12));
  }
  std::string box() const { return utf8(view.messages); }
};

TEST(ComChannel, NewestMessageFirstAndCountsEveryNotice) {
  Channel c;
  c.m.comStarted();
  c.com("junk" + equak("2005/1/2 3:04:05", "3"));
  c.com(equak("2005/1/2 3:04:06", "4"));
  c.com("EQEND\r\nJMA,4\r\nEND\r\n");
  EXPECT_EQ(c.box(), "JMA,4\r\nST01,1,2005/1/2 3:04:06,4,1,1,1\r\nST01,1,2005/1/2 3:04:05,3,1,1,1\r\n");
  EXPECT_EQ(c.m.state().eventCount, 2);
  // Two notices and one summary make three messages, while eventCount takes the notices alone.
  EXPECT_EQ(c.m.comMessageCount(), 3);
  EXPECT_TRUE(c.m.state().ended);
  // On this channel the summary only sets ended; eventActive stays on until the next timer tick
  // acts on it.
  EXPECT_TRUE(c.m.state().eventActive);
}

TEST(ComChannel, CountKeepsRisingSoCorrectionStopsAfterTwenty) {
  Channel c;
  c.m.comStarted();
  for (int i = 0; i < 30; ++i) c.com(equak("2005/1/2 3:04:05", "3"));
  // There is no cap here, unlike the UDP channel's 22. A count that stuck below 20 would leave the
  // detection time open to correction for good.
  EXPECT_EQ(c.m.state().eventCount, 30);
}

TEST(ComChannel, BufferStaysBoundedOverManyMessages) {
  Channel c;
  c.m.comStarted();
  for (int i = 0; i < 2000; ++i) c.com(equak("2005/1/2 3:04:05", std::to_string(i % 7).c_str()));
  // One line is 33 bytes with its line end, so 400 of them take 13200, inside the 16000 allowed
  // here.
  EXPECT_LE(c.view.messages.size(), 400u * 40);
  EXPECT_TRUE(c.box().starts_with("ST01,1,2005/1/2 3:04:05,4,1,1,1\r\n"));  // 1999 % 7
}

TEST(ComChannel, NakPieceIsLoggedWithItsThreeBlanks) {
  Channel c;
  c.m.comStarted();
  c.m.onComPiece("NAK\r\n");
  ASSERT_EQ(c.log.lines.size(), 1u);
  EXPECT_EQ(c.log.lines[0], "地震発生情報: NAK   受信\r\n");
}

TEST(ComChannel, DetailedLogWritesEveryPieceRaw) {
  Channel c;
  c.settings.detailedLog = true;
  c.m.comStarted();
  c.com("EDUMY\r\nEDUMY\r\n");
  // The 14 bytes are split 12 + 2, and each piece gives its own log line, though dummies never
  // show in the message box.
  EXPECT_EQ(c.log.lines, (std::vector<std::string>{"raw EDUMY\r\nEDUMY", "raw \r\n"}));
}

TEST(ComChannel, PushedWaveformGivesItsNameParts) {
  Channel c;
  std::vector<PushedWaveform> saved;
  c.m.onWaveform = [&](const PushedWaveform& w) { saved.push_back(w); };
  c.m.comStarted();
  const std::string body =
      "Quaxel Waveform Record\r\nSerial No.,123456\r\nStation ID,0001\r\nTrigger Time,2005/01/02 03:04:05\r\n"
      "Record Start Time,2005/01/02 03:03:55\r\nStation ID,9999\r\n1,2,3\r\n";
  c.com("EQEND\r\nJMA,3\r\nEND\r\nEWAVE\r\n" + body + "ETR\r\n");
  ASSERT_EQ(saved.size(), 1u);
  // The body has two Station ID lines; the first one counts, and the later 9999 must not replace
  // it.
  EXPECT_EQ(saved[0].stationId, "0001");
  EXPECT_EQ(saved[0].triggerDigits, "20050102030405");
  EXPECT_EQ(saved[0].recordStartDigits, "20050102030355");
  // The body runs from after the EWAVE line up to the ETR line, with neither of them included.
  EXPECT_EQ(saved[0].body, body);
  EXPECT_TRUE(c.m.state().ended);
}

TEST(ComChannel, OverflowAndCutMessagesAreLogged) {
  Channel c;
  c.m.comStarted();
  // No ETR ever comes, so the text grows until the cutter gives it up; the next line then shows
  // that reception goes on, with one notice cut off by another.
  c.com("EQUAK,1,2," + std::string(300000, '9'));
  c.com("EQUAK,1,2,3" + equak("2005/1/2 3:04:05", "3"));
  // Losses are gathered and written by the one-second tick, so it has to run before the log is
  // read.
  c.m.TimerTick();
  std::string all;
  for (auto& l : c.log.lines) all += l;
  EXPECT_NE(all.find("地震発生情報: 受信データが上限を超えたため破棄しました\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("地震発生情報: 途中で切れたメッセージを破棄しました (1)\r\n"), std::string::npos) << all;
}

TEST(UdpChannel, AppendsInOrderAndStopsCountingAt22) {
  Channel c;
  c.m.onStreamBytes(equak("2005/1/2 3:04:05", "3") + equak("2005/1/2 3:04:06", "4"));
  EXPECT_EQ(c.m.state().eventCount, 2);
  EXPECT_EQ(c.box(), "ST01,1,2005/1/2 3:04:05,3,1,1,1\r\nST01,1,2005/1/2 3:04:06,4,1,1,1\r\n");
  for (int i = 0; i < 30; ++i) c.m.onStreamBytes(equak("2005/1/2 3:04:07", "4"));
  // 2 + 30 notices would make 32, but the count stops at 22, which is still above the 20 at which
  // corrections end.
  EXPECT_EQ(c.m.state().eventCount, 22);
  c.m.onStreamBytes("EQEND\r\nJMA,4\r\nEND\r\n");
  EXPECT_TRUE(c.box().ends_with("JMA,4\r\n"));
  // Here the summary ends the earthquake at once, without waiting for the tick as the COM channel
  // does.
  EXPECT_FALSE(c.m.state().eventActive);
  EXPECT_TRUE(c.m.state().ended);
  EXPECT_EQ(c.m.state().silentTicks, 0);
}

// A datagram the socket could not read whole is logged with the other losses, once a second.
TEST(UdpChannel, CutDatagramsAreLoggedSummedAtTheTick) {
  Channel c;
  c.m.onDatagramCut(65535, 70000);
  c.m.onDatagramCut(65535, 65600);
  EXPECT_TRUE(c.log.lines.empty());
  c.m.TimerTick();
  // 70000 - 65535 = 4465 and 65600 - 65535 = 65, together 4530 bytes in a single line.
  EXPECT_EQ(c.log.lines, std::vector<std::string>{"地震発生情報: 長すぎるデータグラムの一部を受信できませんでした (UDP) (4530 bytes)\r\n"});
  c.m.TimerTick();
  // The sum was cleared when it was logged, so a quiet second adds nothing.
  EXPECT_EQ(c.log.lines.size(), 1u);
}

TEST(TcpClientChannel, BatchCountsOnceAndTheNewestEndsOnTop) {
  Channel c;
  std::string text = equak("2005/1/2 3:04:05", "3") + equak("2005/1/2 3:04:06", "5弱") +
                     equak("2005/1/2 3:04:07", "4");
  c.m.onTcpClientText(text);
  EXPECT_EQ(c.m.state().eventCount, 1);
  EXPECT_TRUE(c.m.state().eventActive);
  EXPECT_TRUE(c.box().starts_with("ST01,1,2005/1/2 3:04:07,4"));
  // The box has the newest notice on top, but the class line holds the greatest of 3, 5弱 and 4.
  EXPECT_EQ(c.view.lines[1072], sj("5弱"));
  // The text is passed by reference and what was used is taken out of it; only an unfinished rest
  // would stay.
  EXPECT_EQ(text, "");
}

TEST(TcpClientChannel, TriggerReplyNeitherCountsNorActivates) {
  Channel c;
  std::string text = "ACK\r\nETR\r\n";
  c.m.onTcpClientText(text);
  EXPECT_EQ(c.m.state().eventCount, 0);
  EXPECT_FALSE(c.m.state().eventActive);
  // So the quake it triggers shows its detection time.
  text = equak("2005/1/2 3:04:05", "3");
  c.m.onTcpClientText(text);
  EXPECT_EQ(utf8(c.view.lines[1045]), "  地震感知時刻             2005/1/2 03:04:04");
}

TEST(TcpClientChannel, SummaryEndsTheEarthquakeButKeepsTheValues) {
  Channel c;
  std::string text = equak("2005/1/2 3:04:05", "4") + "EQEND\r\nJMA,4\r\nEND\r\n" + "EQUAK,ST01,2";
  c.m.onTcpClientText(text);
  EXPECT_EQ(text, "EQUAK,ST01,2");
  EXPECT_FALSE(c.m.state().eventActive);
  // The notice and the summary came in one batch, and the summary leaves the count at zero.
  EXPECT_EQ(c.m.state().eventCount, 0);
  EXPECT_EQ(c.m.state().classValue, 4);
  EXPECT_TRUE(c.box().starts_with("JMA,4\r\nST01,1"));
}

TEST(Channels, ResetDisplayEmptiesTheBoxAndCounters) {
  Channel c;
  c.m.comStarted();
  c.com(equak("2005/1/2 3:04:05", "3"));
  c.m.ResetDisplay();
  EXPECT_EQ(c.box(), "");
  EXPECT_EQ(c.m.comMessageCount(), 0);
  EXPECT_EQ(c.m.state().eventCount, 0);
  // The reset leaves the channel running, so this notice is received without another comStarted().
  c.com(equak("2005/1/2 3:04:06", "2"));
  EXPECT_EQ(c.box(), "ST01,1,2005/1/2 3:04:06,2,1,1,1\r\n");
}

}  // namespace
}  // namespace zadezi

namespace zadezi {
namespace {

// Bytes no unit should send: NUL and broken double-byte characters in the fields, a flood of
// noise. Shown as far as they go, never beyond their bounds.
TEST(Channels, BrokenFieldsAndNoiseStayBounded) {
  Channel c;
  static const char raw[] = "EQUAK,S\0T,1,2005/1/2 3:04:05,5\x8E,\x81\x81\xFF,1\0,9.5\r\nETR\r\n";
  // The length is given because the text holds NUL bytes, which would otherwise end it early; the
  // 1 taken off is the literal's own closing NUL.
  const std::string msg(raw, sizeof raw - 1);
  c.m.onStreamBytes(msg);
  EXPECT_EQ(c.m.state().eventCount, 1);
  // 0x8E is the first half of a CP932 character and stands right before a comma. The peak is still
  // 9.5, so that comma was not swallowed and the fields did not shift.
  EXPECT_EQ(c.view.lines[1049].substr(c.view.lines[1049].size() - 3), "9.5");
  std::string noise(1024, '\0');
  for (int round = 0; round < 300; ++round) {
    // 131 is odd, so any 256 neighbouring bytes hold each value once, NUL and line ends included;
    // the round shifts the pattern against the reads.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131 + round * 7) % 256);
    c.m.onStreamBytes(noise);
  }
  EXPECT_LE(c.view.messages.size(), 280816u);
  c.m.TimerTick();
  bool reported = false;
  // Only the start of the line is compared, since the number of bytes after it depends on the
  // noise.
  for (auto& l : c.log.lines) reported |= l.rfind("地震発生情報: 不明なデータを破棄しました (", 0) == 0;
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace zadezi
