/*
 * Turns received earthquake messages into held values, display lines and a message text. Each
 * channel feeds its own cutter; the notifications that come out go through ParseEventMessage and
 * then into the channel's text, and the handlers set the counters and flags in state_. TimerTick
 * works on that same state once a second: it resets the display after the hold time and ends an
 * earthquake after silence or a summary. Parsing must see the event count and active flag as they
 * were before the message, so handlers update them afterwards.
 */
#include "EventMonitor.h"

#include "app/Cp932.h"
#include "app/TextUtil.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace zadezi {
namespace {

// The cache compares addresses, not text, so only string literals or other lasting constants may
// be passed. Use the returned reference at once: a later call with a new literal can move the
// cached strings.
const std::string& lit(const char* utf8Text) {
  // The few labels and log lines are converted once, not per notification.
  thread_local std::vector<std::pair<const char*, std::string>> cache;
  for (auto& [k, v] : cache)
    if (k == utf8Text) return v;
  cache.emplace_back(utf8Text, sj(utf8Text));
  return cache.back().second;
}

constexpr const char* kDetectionLabel = "地震感知時刻";
constexpr const char* kClassLabel = "震度階相当値";
constexpr const char* kIntensityLabel = "計測震度相当値";
constexpr const char* kSiLabel = "ＳＩ値";
constexpr const char* kPeakLabel = "最大加速度";

// Leading blanks skipped, then as much of a decimal number as there is; no number reads 0.
double decimal(std::string_view field) {
  // A fixed C locale keeps the point as decimal separator whatever locale the program runs in. The
  // field is copied because strtod_l needs a terminated string, which a string_view does not
  // promise.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(field);
  return strtod_l(text.c_str(), nullptr, cLocale);
}

int integer(std::string_view field) { return ReadSaturatedInt(field); }
// Field 3: year/month/day hour:minute:second, each part as lenient as atoi.
CivilTime parseStamp(std::string_view field) {
  CivilTime t;
  std::string cur;
  int slashes = 0, colons = 0;
  bool dayDone = false;
  // Each separator closes the part collected so far: "2024/1/5 12:34:56" stores 2024, 1, 5, 12 and
  // 34 on the way, and 56 after the loop. Separators beyond the expected number stay in the text
  // of the current part.
  for (char c : field) {
    if (c == '/' && slashes < 2) {
      (slashes++ == 0 ? t.year : t.month) = integer(cur);
      cur.clear();
    } else if (c == ' ' && !dayDone) {
      t.day = integer(cur);
      dayDone = true;
      cur.clear();
    } else if (c == ':' && colons < 2) {
      (colons++ == 0 ? t.hour : t.minute) = integer(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  t.second = integer(cur);
  return t;
}

// Field widths count bytes, and a line longer than 255 bytes is cut.
std::string format(const char* fmt, const std::string& a, const std::string& b, const std::string& c) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str(), c.c_str());
  return buf;
}

std::string format(const char* fmt, const std::string& a, const std::string& b, double v) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str(), v);
  return buf;
}

std::string label(const char* fmt, const char* utf8Label) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, lit(utf8Label).c_str());
  return buf;
}

// The first width in each of these lines equals the label's length in CP932, two bytes per
// character: six characters take 12 bytes here. A changed label needs its width changed too, here
// and in openingLines.
std::string classLine(const std::string& text) { return format("  %12s %14s %20s", lit(kClassLabel), " ", text); }
std::string intensityLine(double v) { return format("  %14s %11s %20g", lit(kIntensityLabel), " ", v); }
std::string siLine(double v) { return format("  %6s %26s %20g", lit(kSiLabel), " ", v); }
std::string peakLine(double v) { return format("  %10s %17s %20g", lit(kPeakLabel), " ", v); }

}  // namespace

double ReadEventDecimal(std::string_view field) { return decimal(field); }

int holdSecondsForIndex(int logTime) {
  switch (logTime) {
    case 0: return 60;
    case 1: return 600;
    case 2: return 1800;
    case 3: return 3600;
    default: return 0;
  }
}

// The large class text has no opening label and stays empty until a class arrives or the display
// is reset.
DisplayLines openingLines() {
  DisplayLines l;
  l.detection = label("  %12s", kDetectionLabel);
  l.cls = label("  %12s", kClassLabel);
  l.intensity = label("  %14s", kIntensityLabel);
  l.si = label("  %6s", kSiLabel);
  l.peak = label("  %10s", kPeakLabel);
  return l;
}

PushedWaveform pushedWaveformParts(std::string body) {
  PushedWaveform w;
  bool station = false, trigger = false;
  auto valueAfter = [](std::string_view line, size_t key, size_t keyLength) {
    // For "Station ID,ABC" the key starts at 0 and is 10 long, so the value starts at 11. A line
    // that ends right after its key gives an empty value.
    const size_t from = key + keyLength + 1;  // the key and its comma
    return from <= line.size() ? std::string(line.substr(from)) : std::string();
  };
  std::string_view rest(body);
  while (!rest.empty()) {
    const size_t cr = rest.find('\r');
    const std::string_view line = rest.substr(0, cr);
    rest = cr == std::string_view::npos ? std::string_view() : rest.substr(cr + 1);
    size_t p;
    // The first station and trigger lines win. Record Start Time ends the scan, so the lines after
    // it are not searched and either of the other keys must come before it.
    if (!station && (p = line.find("Station ID")) != std::string_view::npos) {
      w.stationId = valueAfter(line, p, 10);
      station = true;
    } else if (!trigger && (p = line.find("Trigger Time")) != std::string_view::npos) {
      w.triggerDigits = DateTimeDigits(valueAfter(line, p, 12));
      trigger = true;
    } else if ((p = line.find("Record Start Time")) != std::string_view::npos) {
      w.recordStartDigits = DateTimeDigits(valueAfter(line, p, 17));
      break;
    }
  }
  // Moved last, because line and rest are views into body throughout the loop.
  w.body = std::move(body);
  return w;
}

EventMonitor::EventMonitor(MonitorSettings& settings, OperationLog& log, EventMonitorView& view)
    : settings_(settings), log_(log), view_(view) {
  lines_ = openingLines();
}

void EventMonitor::open() {
  state_ = EventDisplayState{};
  com_.clear();
  stream_.clear();
  comBuffer_.clear();
  comCount_ = 0;
  comMode_ = false;
  box_.clear();
  dateNoticeShown_ = false;
  discarded_ = 0;
  cut_ = 0;
  lines_ = openingLines();
  showAll();
  view_.showMessages({});
}

// COM text lives in a buffer of its own, the other channels share box_. The flag follows the
// channel in use: comStarted sets it, stream and TCP client data clear it.
const std::string& EventMonitor::messages() const { return comMode_ ? comBuffer_ : box_.text(); }

void EventMonitor::showAll() {
  view_.showLine(control::DetectionLine, lines_.detection);
  view_.showLine(control::ClassLine, lines_.cls);
  view_.showLine(control::IntensityLine, lines_.intensity);
  view_.showLine(control::SiLine, lines_.si);
  view_.showLine(control::PeakLine, lines_.peak);
  view_.showLine(control::LargeClass, lines_.large);
}

// Stores the text before showing it, so lines() agrees with what the view was last told. Unknown
// control numbers are ignored.
void EventMonitor::setLine(int control, std::string text) {
  std::string* slot = nullptr;
  switch (control) {
    case control::DetectionLine: slot = &lines_.detection; break;
    case control::ClassLine: slot = &lines_.cls; break;
    case control::IntensityLine: slot = &lines_.intensity; break;
    case control::SiLine: slot = &lines_.si; break;
    case control::PeakLine: slot = &lines_.peak; break;
    case control::LargeClass: slot = &lines_.large; break;
    default: return;
  }
  *slot = std::move(text);
  view_.showLine(control, *slot);
}

void EventMonitor::showDetection(const CivilTime& t) {
  setLine(control::DetectionLine, format("  %12s %8s %20s", lit(kDetectionLabel), " ", formatCivil(t)));
}

void EventMonitor::note(const char* utf8Text) { log_.line(lit(utf8Text)); }

// Fields 3 to 7 carry the stamp, class, intensity, SI and peak. Each is handled only if present,
// so a short message leaves the remaining lines as they were.
void EventMonitor::ParseEventMessage(std::string_view message, int eventCount) {
  // The fields are kept as views, so this copy has to live as long as f.
  const std::string copy(message);
  std::vector<std::string_view> f;
  NextToken next(copy, ',');
  while (auto token = next()) f.push_back(*token);
  if (settings_.sp0 != 0) return;
  if (f.empty() || f[0].find("EQUAK") == std::string_view::npos) return;

  // With 4.0 held and 3.5 arriving, mode 0 keeps 4.0 and mode 1 takes 3.5. An equal value in mode
  // 0 replaces nothing, so the first text of a class stays.
  auto replaces = [this](double now, double held) {
    if (settings_.displayMode == 0) return now > held;
    return settings_.displayMode == 1;
  };

  if (f.size() > 3) {
    const CivilTime stamp = parseStamp(f[3]);
    // The first stamp of an earthquake sets the detection time, moved back by rcvTime. Later
    // stamps change it only through the gap rule below.
    if (!state_.eventActive) {
      state_.previous = stamp;
      if (auto d = subtractSeconds(stamp, settings_.rcvTime)) {
        state_.detection = *d;
      } else {
        // Shown as parsed; the box comes once per earthquake, however many stamps are bad.
        state_.detection = stamp;
        if (!dateNoticeShown_) {
          dateNoticeShown_ = true;
          view_.notice(lit("日付を正しく変換することが出来ません。"), {}, Icon::None);
        }
      }
      showDetection(state_.detection);
    } else {
      const auto now = civilSeconds(stamp);
      const auto before = civilSeconds(state_.previous);
      // A stamp that cannot be converted counts as no gap, so with an rcvTime of 0 or more it
      // triggers no correction and *now is not read.
      const long long gap = now && before ? *now - *before : 0;
      // A long pause moves the detection time, but only while the count is below 20. With rcvTime
      // 1, a stamp of 12:00:05 after 12:00:00 is a gap of 5 and gives 12:00:04.
      if (eventCount < 20 && gap > settings_.rcvTime) {
        state_.detection = civilFromSeconds(*now - settings_.rcvTime);
        showDetection(state_.detection);
        note("地震発生情報: 修正しました\r\n");
      }
      state_.previous = stamp;
    }
  }
  if (f.size() > 4) {
    const std::string_view text = f[4];
    double v;
    // The suffixes become decimals so that classes can be compared: 5弱 is 5.0 and 5強 is 5.1, which
    // still ranks below 6弱 at 6.0.
    if (text.find(lit("弱")) != std::string_view::npos)
      v = decimal(std::string(1, text[0]) + ".0");
    else if (text.find(lit("強")) != std::string_view::npos)
      v = decimal(std::string(1, text[0]) + ".1");
    else
      v = decimal(text);
    // Value and text change together, so the shown class is the one the next message is compared
    // with. The text is limited to 15 bytes.
    if (replaces(v, state_.classValue)) {
      state_.classValue = v;
      state_.classText = std::string(text.substr(0, cp932Boundary(text, 15)));
    }
    setLine(control::ClassLine, classLine(state_.classText));
    setLine(control::LargeClass, state_.classText);
  }
  if (f.size() > 5) {
    const double v = decimal(f[5]);
    if (replaces(v, state_.intensity)) state_.intensity = v;
    setLine(control::IntensityLine, intensityLine(state_.intensity));
  }
  if (f.size() > 6) {
    const double v = decimal(f[6]);
    if (replaces(v, state_.si)) state_.si = v;
    setLine(control::SiLine, siLine(state_.si));
  }
  if (f.size() > 7) {
    // The carriage return marks the peak field as complete. Without it the number may be cut
    // short, so neither the held peak nor its line changes.
    const size_t cr = f[7].find('\r');
    if (cr != std::string_view::npos) {
      const double v = decimal(f[7].substr(0, cr));
      if (replaces(v, state_.peak)) state_.peak = v;
      setLine(control::PeakLine, peakLine(state_.peak));
    }
  }
}

// Clears values, counts and texts on screen as well as in state_. While an earthquake is active
// its detection line stays, and the active flag is not touched, so the next notification still
// counts as a later one.
void EventMonitor::ResetDisplay() {
  state_.classValue = state_.intensity = state_.si = state_.peak = 0;
  state_.classText = std::string("0");
  state_.eventCount = 0;
  comCount_ = 0;
  if (!state_.eventActive) setLine(control::DetectionLine, openingLines().detection);
  setLine(control::ClassLine, classLine(state_.classText));
  setLine(control::LargeClass, state_.classText);
  setLine(control::IntensityLine, intensityLine(0));
  setLine(control::SiLine, siLine(0));
  setLine(control::PeakLine, peakLine(0));
  box_.clear();
  comBuffer_.clear();
  view_.showMessages({});
}

// Unlike ResetDisplay this shows nothing: the old lines stay visible until the next notification.
// That one then competes with zeros, so in mode 0 a smaller earthquake can replace the values of a
// larger one.
void EventMonitor::ResetHeldValues() {
  state_.classValue = state_.intensity = state_.si = state_.peak = 0;
  state_.classText = std::string("0");
  state_.eventCount = 0;
  comCount_ = 0;
  dateNoticeShown_ = false;
}

// The next notification is then treated as the first of a new earthquake: it sets the detection
// time afresh and may show the date notice again.
void EventMonitor::clearEventActive() {
  state_.eventActive = false;
  dateNoticeShown_ = false;
}

void EventMonitor::TimerTick() {
  flushDiscarded();
  ++state_.holdTicks;
  // With 60 seconds the sixtieth tick since the last restart resets the display. A setting of 0
  // holds the count at zero, so switching to a time limit later starts a full period.
  if (settings_.holdSeconds != 0) {
    if (state_.holdTicks >= settings_.holdSeconds) {
      ResetDisplay();
      state_.holdTicks = 0;
      note("地震発生情報: 表示のリセットを行いました\r\n");
    }
  } else {
    state_.holdTicks = 0;
  }
  // After the last data, 15 ticks raise the count to 15 and the sixteenth ends the earthquake. A
  // summary ends it on the next tick. While TCP client reception is on nothing is reset and the
  // flags stay, so the reset can follow once reception goes off.
  if ((state_.silentTicks >= 15 && state_.eventActive) || state_.ended) {
    if (!tcpClientOn_) {
      ResetHeldValues();
      note("地震発生情報: 地震が終了しリセットを行いました\r\n");
      state_.silentTicks = 0;
      clearEventActive();
      state_.ended = false;
    }
  } else {
    ++state_.silentTicks;
  }
}

void EventMonitor::comStarted() {
  comMode_ = true;
  // Makes the next piece drop what the cutter still holds from an earlier reception.
  comFirstPiece_ = true;
  comBuffer_.clear();
  view_.showMessages({});
}

// Puts the new message on top. From the 401st message on, 100 new bytes push about 100 old ones
// off the end, so the length stays nearly constant.
void EventMonitor::comPrepend(const std::string& shown) {
  std::string_view old(comBuffer_);
  // Past 400 messages the oldest text goes, as much as the new one brings.
  if (comCount_ >= 400) old = old.substr(0, cp932Boundary(old, old.size() > shown.size() ? old.size() - shown.size() : 0));
  // The inner minimum keeps the unsigned subtraction from wrapping when the new message alone
  // exceeds the capacity; all old text goes then.
  if (shown.size() + old.size() > EventCollectCapacity)
    old = old.substr(0, cp932Boundary(old, EventCollectCapacity - std::min(shown.size(), EventCollectCapacity)));
  // Built separately because old is a view into comBuffer_, which must stay unchanged until the
  // text has been copied.
  std::string next;
  next.reserve(shown.size() + old.size());
  next.append(shown).append(old);
  comBuffer_ = std::move(next);
  view_.showMessages(comBuffer_);
}

void EventMonitor::onComPiece(std::string_view piece) {
  // The hold count restarts on the assumption that the piece matters. If the cutter reports no
  // activity, the old count is put back at the end.
  const int remembered = state_.holdTicks;
  state_.holdTicks = 0;
  state_.silentTicks = 0;
  if (settings_.detailedLog) log_.raw(piece);
  if (comFirstPiece_) {
    com_.clear();
    comBuffer_.clear();
    comFirstPiece_ = false;
  }
  const CutResult r = com_.feed(piece);
  for (const CutMessage& m : r.messages) {
    switch (m.kind) {
      case EventKind::Notification:
        // Parsed with the count and active flag from before this message, so the first
        // notification is seen as number 0 and sets the detection time.
        ParseEventMessage(m.text, state_.eventCount);
        comPrepend(m.shown);
        ++comCount_;
        ++state_.eventCount;
        state_.eventActive = true;
        if (onMessage) onMessage(m);
        break;
      case EventKind::Summary:
        comPrepend(m.shown);
        ++comCount_;
        // The next timer tick sees this flag and resets the held values, unless TCP client
        // reception is on.
        state_.ended = true;
        state_.eventActive = true;
        if (onMessage) onMessage(m);
        break;
      case EventKind::Waveform:
        if (onWaveform) onWaveform(pushedWaveformParts(m.shown));
        // Waveform records go only to the callback; they enter neither the text nor the counts.
        break;
      case EventKind::Dummy:
        break;
    }
  }
  if (!r.activity) state_.holdTicks = remembered;
  if (r.nak) note("地震発生情報: NAK   受信\r\n");
  reportLoss(r);
}

void EventMonitor::clearStream() { stream_.clear(); }

void EventMonitor::onStreamBytes(std::string_view bytes) {
  state_.silentTicks = 0;
  comMode_ = false;
  const CutResult r = stream_.feed(bytes);
  for (const CutMessage& m : r.messages) {
    if (m.kind == EventKind::Notification) {
      ParseEventMessage(m.text, state_.eventCount);
      box_.append(m.shown);
      // The count stops at 22, beyond the limit of 20 that ParseEventMessage tests.
      if (state_.eventCount <= 21) ++state_.eventCount;
      state_.eventActive = true;
    } else {
      box_.append(m.shown);
      // Cleared at once, so a notification later in the same read already starts a new earthquake.
      state_.eventActive = false;
      state_.ended = true;
    }
    if (onMessage) onMessage(m);
  }
  if (!r.messages.empty()) view_.showMessages(box_.text());
  reportLoss(r);
}

void EventMonitor::onDatagramCut(size_t kept, size_t size) {
  // Both sizes are unsigned, so the test prevents a wrapped difference when nothing was cut off.
  if (size > kept) datagramBytesLost_ += size - kept;
}

void EventMonitor::onTcpClientChunk() { state_.holdTicks = 0; }

void EventMonitor::onTcpClientText(std::string& text) {
  comMode_ = false;
  const CutResult r = cutTcpClientText(text);
  // All notifications of one batch are parsed with the same count; only a batch that held one
  // counts and marks the earthquake active (a trigger's own reply does not).
  bool noticed = false;
  auto countBatch = [&] {
    if (!noticed) return;
    ++state_.eventCount;
    state_.eventActive = true;
    noticed = false;
  };
  for (const CutMessage& m : r.messages) {
    if (m.kind == EventKind::Notification) {
      ParseEventMessage(m.text, state_.eventCount);
      box_.insertTop(m.shown);
      noticed = true;
    } else {
      // The batch is closed before the summary clears the state. Otherwise the call after the loop
      // would count it and mark the finished earthquake active again. Two notifications and a
      // summary raise the count from 0 to 1, then back to 0.
      countBatch();
      box_.insertTop(m.shown);
      clearEventActive();
      state_.eventCount = 0;
    }
    if (onMessage) onMessage(m);
  }
  countBatch();
  if (!r.messages.empty()) view_.showMessages(box_.text());
  reportLoss(r);
}

void EventMonitor::reportLoss(const CutResult& r) {
  // An overflow is logged at once; the other losses only add up until flushDiscarded writes them.
  if (r.overflow) note("地震発生情報: 受信データが上限を超えたため破棄しました\r\n");
  discarded_ += r.discarded;
  cut_ += r.cut;
}

// Losses are summed up once a second, so a flood of bad data gives one line a second, not one
// per read.
void EventMonitor::flushDiscarded() {
  char buf[160];
  // Each counter is zeroed once its line is written, so a loss is logged once and a tick without
  // losses writes nothing.
  if (cut_ != 0) {
    std::snprintf(buf, sizeof buf, "%s (%zu)\r\n", lit("地震発生情報: 途中で切れたメッセージを破棄しました").c_str(), cut_);
    log_.line(buf);
    cut_ = 0;
  }
  if (datagramBytesLost_ != 0) {
    std::snprintf(buf, sizeof buf, "%s (%zu bytes)\r\n", lit("地震発生情報: 長すぎるデータグラムの一部を受信できませんでした (UDP)").c_str(),
                  datagramBytesLost_);
    log_.line(buf);
    datagramBytesLost_ = 0;
  }
  if (discarded_ != 0) {
    std::snprintf(buf, sizeof buf, "%s (%zu bytes)\r\n", lit("地震発生情報: 不明なデータを破棄しました").c_str(), discarded_);
    log_.line(buf);
    discarded_ = 0;
  }
}

}  // namespace zadezi
