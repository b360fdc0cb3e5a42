// The value lines, held values, detection time and the one-second rules of the monitor.
#include "Fakes.h"
#include "MonitorFakes.h"

#include <gtest/gtest.h>

namespace zadezi {
namespace {

using test::equak;

std::string pad(int blanks) { return std::string(static_cast<size_t>(blanks), ' '); }

// Feeds messages straight to ParseEventMessage, past the channels' cutters. The settings are held
// by reference, so a test can change the display mode between two notifications.
struct Monitor {
  MonitorSettings settings;
  test::FakeLog log;
  test::FakeMonitorView view;
  EventMonitor m{settings, log, view};
  Monitor() { m.open(); }
  std::string line(int control) { return utf8(view.lines[control]); }
  // A notification as the COM channel hands it over (through ETR and the byte after it).
  void notify(const std::string& stamp, const char* cls, const char* a = "1", const char* si = "1",
              const char* peak = "1") {
    std::string msg = equak(stamp, cls, a, si, peak);
    // The count passed is the one before this notification, so the first goes in with 0; the count
    // and eventActive are then raised here because no channel is there to do it.
    m.ParseEventMessage(msg.substr(0, msg.size() - 1), m.state().eventCount);
    ++m.state().eventCount;
    m.state().eventActive = true;
  }
};

TEST(EventDisplay, OpeningLinesAreTheLabelsAlone) {
  Monitor t;
  EXPECT_EQ(sj("地震感知時刻").size(), 12u);  // widths count CP932 bytes
  EXPECT_EQ(t.line(1045), "  地震感知時刻");
  EXPECT_EQ(t.line(1046), "  震度階相当値");
  EXPECT_EQ(t.line(1047), "  計測震度相当値");
  EXPECT_EQ(t.line(1048), "  ＳＩ値");
  EXPECT_EQ(t.line(1049), "  最大加速度");
  EXPECT_EQ(t.line(1072), "");
}

TEST(EventDisplay, NotificationFillsEveryLineInByteWidths) {
  Monitor t;
  t.m.ParseEventMessage("EQUAK,,,2005/01/02 03:04:05,4,3.6,8.2,123.4\r\nETR\r", 0);
  // The stamp's leading zeros in month and day are dropped, the time keeps two digits, and the
  // detection time is one second before the stamp.
  EXPECT_EQ(t.line(1045), "  地震感知時刻" + pad(13) + "2005/1/2 03:04:04");
  // The 35 blanks are 1 + 14 + 1 from the format and 19 in front of a one-byte value set right in
  // 20.
  EXPECT_EQ(t.line(1046), "  震度階相当値" + pad(35) + "4");
  EXPECT_EQ(t.line(1047), "  計測震度相当値" + pad(30) + "3.6");
  EXPECT_EQ(t.line(1048), "  ＳＩ値" + pad(45) + "8.2");
  EXPECT_EQ(t.line(1049), "  最大加速度" + pad(34) + "123.4");
  EXPECT_EQ(t.line(1072), "4");
  // Every value line is as wide in bytes as the others' formats make it.
  EXPECT_EQ(t.view.lines[1046].size(), 2u + 12 + 1 + 14 + 1 + 20);
  EXPECT_EQ(t.view.lines[1048].size(), 2u + 6 + 1 + 26 + 1 + 20);
}

TEST(EventDisplay, FirstStampOfTheDayBorrowsFromTheDayBefore) {
  Monitor t;
  t.notify("2005/1/2 0:00:00", "3");
  // Taking one second off midnight changes the day as well as the time.
  EXPECT_EQ(t.line(1045), "  地震感知時刻" + pad(13) + "2005/1/1 23:59:59");
}

TEST(EventDisplay, ClassOrderAndDisplayModes) {
  struct Case {
    int mode;
    std::vector<const char*> classes;
    const char* shown;
  };
  const Case cases[] = {
      {0, {"5強", "5弱"}, "5強"},        // 5.1 beats 5.0
      {0, {"5強", "6弱"}, "6弱"},
      {0, {"6強", "7"}, "7"},
      {0, {"7", "6強"}, "7"},
      {0, {"4", "5弱", "5", "5.0"}, "5弱"},  // equal is not greater: the first text stays
      {0, {"3", "2"}, "3"},
      {1, {"7", "3"}, "3"},                // the latest, smaller or not
      {1, {"5強", "5弱"}, "5弱"},
      {2, {"7"}, "0"},                     // any other mode keeps what is held
  };
  for (const auto& c : cases) {
    // A fresh monitor for each case, as the greatest value held from the case before would decide
    // the next one.
    Monitor t;
    t.settings.displayMode = c.mode;
    for (const char* cls : c.classes) t.notify("2005/1/2 3:04:05", cls);
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(t.line(1072), c.shown);
    // The pad counts CP932 bytes: 5弱 takes three, leaving 36 - 3 = 33 blanks, while a plain digit
    // leaves 35.
    EXPECT_EQ(t.line(1046), "  震度階相当値" + pad(36 - static_cast<int>(sj(c.shown).size())) + c.shown);
  }
}

TEST(EventDisplay, EachQuantityIsHeldOnItsOwn) {
  Monitor t;
  t.notify("2005/1/2 3:04:05", "4", "3.6", "9.5", "10");
  // Only the intensity and the peak rise here, so the class and the SI value stay from the first
  // notification and the lines mix the two.
  t.notify("2005/1/2 3:04:06", "3", "4.1", "2.0", "123.456789");
  EXPECT_EQ(t.line(1072), "4");
  EXPECT_EQ(t.line(1047), "  計測震度相当値" + pad(30) + "4.1");
  EXPECT_EQ(t.line(1048), "  ＳＩ値" + pad(45) + "9.5");
  EXPECT_EQ(t.line(1049), "  最大加速度" + pad(32) + "123.457");  // %g: six significant digits
  // The new mode acts from the next notification on: every value then replaces the held one, even
  // though each is smaller.
  t.settings.displayMode = 1;
  t.notify("2005/1/2 3:04:07", "1", "0.5", "0.1", "2");
  EXPECT_EQ(t.line(1047), "  計測震度相当値" + pad(30) + "0.5");
  EXPECT_EQ(t.line(1048), "  ＳＩ値" + pad(45) + "0.1");
  EXPECT_EQ(t.line(1049), "  最大加速度" + pad(38) + "2");
}

TEST(EventDisplay, FieldsAreReadLeniently) {
  Monitor t;
  t.settings.displayMode = 1;
  // Each number is read as far as it goes: x5 gives 0 seconds, so one second earlier is 03:03:59;
  // 3.5e1z gives 35, junk gives 0 and 7.25 gal gives 7.25. The class is shown as text, with its
  // blanks and letters.
  t.m.ParseEventMessage("EQUAK,a,b,2005/01/02 03:04:x5,  4abc, 3.5e1z,junk,7.25 gal\r\nETR", 0);
  EXPECT_EQ(t.line(1045), "  地震感知時刻" + pad(13) + "2005/1/2 03:03:59");
  EXPECT_EQ(t.line(1072), "  4abc");
  EXPECT_EQ(t.line(1047), "  計測震度相当値" + pad(31) + "35");
  EXPECT_EQ(t.line(1048), "  ＳＩ値" + pad(47) + "0");
  EXPECT_EQ(t.line(1049), "  最大加速度" + pad(35) + "7.25");
}

TEST(EventDisplay, ShortOrForeignMessagesChangeOnlyWhatTheyHave) {
  Monitor t;
  // The message stops after the class, so the class is taken and the lines for the missing fields
  // keep their bare labels.
  t.m.ParseEventMessage("EQUAK,a,b,2005/1/2 3:04:05,4", 0);
  EXPECT_EQ(t.line(1072), "4");
  EXPECT_EQ(t.line(1047), "  計測震度相当値");
  t.m.ParseEventMessage("EQUAK,a,b,2005/1/2 3:04:05,5,1,1,99", 0);  // no CR: the peak stays
  EXPECT_EQ(t.line(1049), "  最大加速度");
  EXPECT_EQ(t.line(1072), "5");
  // Same layout but another keyword: nothing in it may reach the lines, not even the greater class
  // 7.
  t.m.ParseEventMessage("EQEND,a,b,2005/1/2 3:04:05,7,7,7,7\r\nETR", 0);
  EXPECT_EQ(t.line(1072), "5");
}

TEST(EventDisplay, ClassTextKeepsFifteenBytesOnACharacterBoundary) {
  Monitor t;
  t.m.ParseEventMessage(sj("EQUAK,a,b,2005/1/2 3:04:05,8弱弱弱弱弱弱弱弱,1,1,1\r\nETR"), 0);
  // One byte for the digit and seven characters of two bytes make exactly 15; the eighth would
  // need 17.
  EXPECT_EQ(t.line(1072), "8弱弱弱弱弱弱弱");  // 15 bytes would split the eighth 弱
  // The comparison value is the leading number, and 弱 adds nothing to it, where 強 adds 0.1.
  EXPECT_EQ(t.m.state().classValue, 8.0);
}

TEST(EventDisplay, Sp0CountsButLeavesTheLines) {
  Monitor t;
  // With this setting the notification is still taken in, but the lines stay as open() wrote them.
  t.settings.sp0 = 1;
  t.notify("2005/1/2 3:04:05", "6強");
  EXPECT_EQ(t.line(1045), "  地震感知時刻");
  EXPECT_EQ(t.line(1046), "  震度階相当値");
  EXPECT_EQ(t.line(1072), "");
  EXPECT_EQ(t.m.state().eventCount, 1);
}

TEST(EventDisplay, DetectionTimeIsCorrectedOnlyEarlyAndOnlyForALongerGap) {
  struct Case {
    int count;      // the channel's count before the late notification
    int gap;        // seconds after the previous one
    bool corrected;
  };
  // Both conditions must hold: a count below 20, so 19 passes and 20 does not, and a gap above the
  // default limit, so two seconds pass and one does not.
  const Case cases[] = {{3, 5, true}, {19, 2, true}, {20, 5, false}, {3, 1, false}};
  for (const auto& c : cases) {
    Monitor t;
    t.notify("2005/1/2 3:04:05", "3");
    // Sets the count directly, in place of sending that many notifications; the stamp of the one
    // above is still the base for the gap.
    t.m.state().eventCount = c.count;
    char stamp[32], shown[32];
    std::snprintf(stamp, sizeof stamp, "2005/1/2 3:04:%02d", 5 + c.gap);
    // The corrected time is again one second before the stamp: a gap of 5 gives a stamp at :10 and
    // :09 on the line.
    std::snprintf(shown, sizeof shown, "2005/1/2 03:04:%02d", 4 + c.gap);
    t.notify(stamp, "3");
    // Packs both numbers into the trace: 305 is count 3 with gap 5.
    SCOPED_TRACE(c.count * 100 + c.gap);
    const std::string corrected = "  地震感知時刻" + pad(13) + shown;
    EXPECT_EQ(t.line(1045), c.corrected ? corrected : "  地震感知時刻" + pad(13) + "2005/1/2 03:04:04");
    EXPECT_EQ(t.log.lines.size(), c.corrected ? 1u : 0u);
    if (c.corrected) {
      EXPECT_EQ(t.log.lines[0], "地震発生情報: 修正しました\r\n");
    }
  }
}

TEST(EventDisplay, GapIsMeasuredFromTheUnadjustedStamp) {
  Monitor t;
  // This setting is both the seconds taken off the stamp and the gap that must be exceeded: the
  // stamp :05 comes 3 after :02, so the line becomes :05 - 2 = :03.
  t.settings.rcvTime = 2;
  t.notify("2005/1/2 3:04:00", "3");
  t.notify("2005/1/2 3:04:02", "3");  // gap 2: not above RCVTIME
  t.notify("2005/1/2 3:04:05", "3");  // gap 3 from :02
  EXPECT_EQ(t.line(1045), "  地震感知時刻" + pad(13) + "2005/1/2 03:04:03");
  // Measured from the shown :03 the gap would be 4 and the line would be corrected once more.
  t.notify("2005/1/2 3:04:07", "3");  // gap 2 from :05, not from the corrected :03
  EXPECT_EQ(t.line(1045), "  地震感知時刻" + pad(13) + "2005/1/2 03:04:03");
  EXPECT_EQ(t.log.lines.size(), 1u);
}

TEST(EventDisplay, BadStampIsShownAsParsedAndNoticedOncePerEarthquake) {
  Monitor t;
  t.m.ParseEventMessage("EQUAK,a,b,1969/12/31 23:59:59,3,1,1,1\r\nETR", 0);
  t.m.ParseEventMessage("EQUAK,a,b,0/0/0 0:0:0,3,1,1,1\r\nETR", 0);
  // A stamp that cannot be converted is shown with its own fields, nothing taken off; the second
  // bad one replaces the first on the line but raises no second notice.
  EXPECT_EQ(t.line(1045), "  地震感知時刻" + pad(16) + "0/0/0 00:00:00");
  ASSERT_EQ(t.view.notices.size(), 1u);
  EXPECT_EQ(t.view.notices[0], "日付を正しく変換することが出来ません。|");
  t.m.ResetHeldValues();  // the earthquake is over
  t.m.ParseEventMessage("EQUAK,a,b,3001/1/1 0:0:0,3,1,1,1\r\nETR", 0);
  EXPECT_EQ(t.view.notices.size(), 2u);
}

TEST(EventDisplay, ResetDisplayZeroesTheLinesAndKeepsAnActiveDetectionTime) {
  Monitor t;
  t.notify("2005/1/2 3:04:05", "5弱", "4.7", "3", "80");
  // The earthquake is still active, so the values go to zero but its detection time stays on the
  // line.
  t.m.ResetDisplay();
  EXPECT_EQ(t.line(1045), "  地震感知時刻" + pad(13) + "2005/1/2 03:04:04");
  EXPECT_EQ(t.line(1046), "  震度階相当値" + pad(35) + "0");
  EXPECT_EQ(t.line(1047), "  計測震度相当値" + pad(32) + "0");
  EXPECT_EQ(t.line(1048), "  ＳＩ値" + pad(47) + "0");
  EXPECT_EQ(t.line(1049), "  最大加速度" + pad(38) + "0");
  EXPECT_EQ(t.line(1072), "0");
  EXPECT_EQ(t.m.state().eventCount, 0);
  t.m.clearEventActive();
  // The same call with no active earthquake also clears the detection time, back to the label
  // alone.
  t.m.ResetDisplay();
  EXPECT_EQ(t.line(1045), "  地震感知時刻");
}

TEST(EventDisplay, ResetHeldValuesLeavesTheLinesButStartsComparingFromZero) {
  Monitor t;
  t.notify("2005/1/2 3:04:05", "6弱", "5.6");
  // Forgets what the next values are compared with but draws nothing, so 6弱 stays on screen until
  // the next notification.
  t.m.ResetHeldValues();
  EXPECT_EQ(t.line(1072), "6弱");
  t.notify("2005/1/2 4:00:00", "2", "1.5");
  // Class 2 is below the 6弱 still shown, but it is compared with zero and therefore wins.
  EXPECT_EQ(t.line(1072), "2");
  EXPECT_EQ(t.line(1047), "  計測震度相当値" + pad(30) + "1.5");
}

// The one-second timer, fed by a channel as it would be.
struct Ticking : Monitor {
  void second() { m.TimerTick(); }
  std::string com(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 12) m.onComPiece(std::string_view(bytes).substr(i, 12));
    return bytes;
  }
  // Searches the whole log, so a test that waits for a second reset has to clear the lines after
  // the first.
  bool resetLogged() const {
    for (auto& l : log.lines)
      if (l == "地震発生情報: 表示のリセットを行いました\r\n") return true;
    return false;
  }
};

TEST(EventTimer, HoldOnComRestartsWithEveryNotificationButNotWithDummies) {
  Ticking t;
  t.m.comStarted();
  for (int s = 0; s < 120; ++s) {
    t.com(equak("2005/1/2 3:04:05", "3"));
    t.second();
  }
  EXPECT_FALSE(t.resetLogged());
  // The tick after the last notification was the first of the 60.
  for (int s = 0; s < 58; ++s) {
    // Dummies at 0, 10 and so on up to 50 seconds must not restart the hold, or the reset below
    // would come late.
    if (s % 10 == 0) t.com("EDUMY\r\n");
    t.second();
  }
  EXPECT_FALSE(t.resetLogged());
  // One tick in the loop above, 58 in this one and this last make the 60.
  t.second();
  EXPECT_TRUE(t.resetLogged());
  EXPECT_EQ(t.line(1072), "0");
}

TEST(EventTimer, DummyWhoseLineEndComesLaterIsNoActivity) {
  Ticking t;
  t.m.comStarted();
  t.com(equak("2005/1/2 3:04:05", "3"));
  for (int s = 0; s < 5; ++s) t.second();
  t.m.onComPiece("ED");
  t.m.onComPiece("UMY\r");
  t.m.onComPiece("\n");
  // The dummy came in three pieces and still left the hold at 5, while the silence count went back
  // to zero: it shows that the line is alive, not that anything happened.
  EXPECT_EQ(t.m.state().holdTicks, 5);
  EXPECT_EQ(t.m.state().silentTicks, 0);
  t.m.onComPiece("EQEND\r\nJMA,3\r\nEND\r\n");
  // A summary is real activity and restarts the hold.
  EXPECT_EQ(t.m.state().holdTicks, 0);
  EXPECT_TRUE(t.m.state().ended);
}

TEST(EventTimer, HoldOnUdpCountsFromTheStartWhateverArrives) {
  Ticking t;
  t.m.startHold();
  int resets = 0;
  for (int s = 1; s <= 180; ++s) {
    t.m.onStreamBytes(equak("2005/1/2 3:04:05", "3"));
    t.second();
    if (t.resetLogged()) {
      ++resets;
      // Resets fall at 60, 120 and 180 seconds although a notification arrives every second; on
      // COM the same traffic would put them off.
      EXPECT_EQ(s % 60, 0) << s;
      t.log.lines.clear();
    }
  }
  EXPECT_EQ(resets, 3);
}

TEST(EventTimer, HoldZeroNeverResets) {
  Ticking t;
  // Zero turns the hold off altogether: the ticks are not even counted.
  t.settings.holdSeconds = 0;
  t.notify("2005/1/2 3:04:05", "3");
  for (int s = 0; s < 4000; ++s) t.second();
  EXPECT_FALSE(t.resetLogged());
  EXPECT_EQ(t.m.state().holdTicks, 0);
}

TEST(EventTimer, EarthquakeEndsAfterFifteenSilentSecondsOrASummary) {
  Ticking t;
  // Keeps the display reset out of this test, so that only the end of the earthquake can change
  // the state.
  t.settings.holdSeconds = 0;
  t.m.comStarted();
  t.com(equak("2005/1/2 3:04:05", "4"));
  for (int s = 0; s < 15; ++s) t.second();
  EXPECT_TRUE(t.m.state().eventActive);
  // Fifteen silent ticks are still allowed; the sixteenth ends the earthquake.
  t.second();
  EXPECT_FALSE(t.m.state().eventActive);
  EXPECT_EQ(t.log.lines.back(), "地震発生情報: 地震が終了しリセットを行いました\r\n");
  EXPECT_EQ(t.line(1072), "4");  // still shown, no longer held
  EXPECT_EQ(t.m.state().classValue, 0);

  t.com(equak("2005/1/2 3:10:00", "2"));
  t.com("EQEND\r\nJMA,2\r\nEND\r\n");
  EXPECT_TRUE(t.m.state().ended);
  // On COM the tick does the ending: it sees the summary's flag, closes the earthquake and clears
  // the flag for the next one.
  t.second();
  EXPECT_FALSE(t.m.state().ended);
  EXPECT_FALSE(t.m.state().eventActive);
}

TEST(EventTimer, TcpClientReceptionNeverEndsTheEarthquakeByTime) {
  Ticking t;
  t.m.setTcpClientReception(true);
  std::string text = equak("2005/1/2 3:04:05", "4");
  t.m.onTcpClientText(text);
  // 30 ticks are well past the 16 that end an earthquake on COM and still short of the 60 of the
  // hold, so neither rule can hide the other.
  for (int s = 0; s < 30; ++s) t.second();
  EXPECT_TRUE(t.m.state().eventActive);
  EXPECT_EQ(t.m.state().classValue, 4);
}

}  // namespace
}  // namespace zadezi
