#pragma once
// The event monitor's core: the held values and display lines of the intensity notifications,
// the hold and end-of-earthquake rules of the one-second timer, and what each receive channel
// does with the messages its cutter hands over (text box, counters, flags). No window, no
// socket, no clock: the window forwards its buttons, its timer and the received bytes here and
// shows what the view is told.
//
//   channel      text box                        counts            restarts hold  restarts silent
//   COM          buffer, newest first, 400 msgs  every notice      every piece*   every piece
//   UDP, server  appended at the end, 400 lines  up to 22          no             every read
//   TCP client   inserted at the top, 400 lines  1 per batch       every chunk    no
//   (* not dummy messages)
#include "CivilTime.h"
#include "MessageCutters.h"
#include "MessageTextBox.h"
#include "app/OperationLog.h"
#include "app/Operator.h"

#include <functional>
#include <string>
#include <string_view>

namespace zadezi {

namespace control {
constexpr int DetectionLine = 1045;
constexpr int ClassLine = 1046;
constexpr int IntensityLine = 1047;
constexpr int SiLine = 1048;
constexpr int PeakLine = 1049;
constexpr int LargeClass = 1072;
}  // namespace control

// 0 = "最大値" (keep the largest), 1 = "最新" (the latest); any other value keeps what is held.
struct MonitorSettings {
  int displayMode = 0;   // LOGDISP
  int holdSeconds = 60;  // from LOGTIME; 0 = never reset by time
  int rcvTime = 1;       // RCVTIME
  int sp0 = 0;           // SP0: count and list, but leave the value lines alone
  bool detailedLog = false;
};

// A decimal field read as the monitor reads it: leading blanks skipped, as much of a number as
// there is, 0 without one.
double ReadEventDecimal(std::string_view field);

// LOGTIME index 0..3 -> 60, 600, 1800, 3600 s; anything else 0 ("常に保持").
int holdSecondsForIndex(int logTime);

struct EventDisplayState {
  std::string classText = "0";  // CP932, at most 15 bytes
  double classValue = 0;
  double intensity = 0;
  double si = 0;
  double peak = 0;
  CivilTime previous;   // stamp of the last notification of the earthquake, unadjusted
  CivilTime detection;  // shown on the first line
  bool eventActive = false;
  int eventCount = 0;
  int holdTicks = 0;
  int silentTicks = 0;
  bool ended = false;
};

// The lines as the window shows them, CP932.
struct DisplayLines {
  std::string detection, cls, intensity, si, peak, large;
};

// Opening texts ("  %12s" with "地震感知時刻" and the like).
DisplayLines openingLines();

class EventMonitorView {
 public:
  virtual ~EventMonitorView() = default;
  virtual void showLine(int control, const std::string& cp932) = 0;
  // The whole text of control 1003.
  virtual void showMessages(const std::string& cp932) = 0;
  // A message box. The window shows it once the current handling has returned, so no receiver
  // runs inside another.
  virtual void notice(const std::string& text, const std::string& caption, Icon icon) = 0;
};

// The parts of a pushed record's file name, as the record's own lines give them.
struct PushedWaveform {
  std::string stationId;
  std::string triggerDigits;      // DateTimeDigits of "Trigger Time"
  std::string recordStartDigits;  // DateTimeDigits of "Record Start Time"
  std::string body;               // written byte for byte
};
PushedWaveform pushedWaveformParts(std::string body);

class EventMonitor {
 public:
  EventMonitor(MonitorSettings& settings, OperationLog& log, EventMonitorView& view);

  // The monitor's state as the window opens: everything reset, opening lines shown.
  void open();

  // One complete "EQUAK" message; eventCount is the channel's count before it.
  void ParseEventMessage(std::string_view message, int eventCount);
  void ResetDisplay();
  void ResetHeldValues();
  void TimerTick();

  // COM: reception starts (the text box empties), then every piece as read (at most 12 bytes).
  void comStarted();
  void onComPiece(std::string_view piece);
  // UDP and the TCP server: bytes received (each read at most 1,024).
  void clearStream();
  void onStreamBytes(std::string_view bytes);
  // A received datagram arrived cut to `kept` of its `size` bytes (logged with the losses).
  void onDatagramCut(size_t kept, size_t size);
  // TCP client: the link's collected text, when it holds a terminator. Complete messages are
  // taken out; the rest stays in text.
  void onTcpClientText(std::string& text);
  // Every chunk received on the TCP/IP link while the monitor is open.
  void onTcpClientChunk();
  void setTcpClientReception(bool on) { tcpClientOn_ = on; }
  bool tcpClientReception() const { return tcpClientOn_; }

  // Pushed records go here (the window names, cleans and writes the file).
  std::function<void(const PushedWaveform&)> onWaveform;
  // Every notification and summary, after it has been shown (the command-line monitor prints it).
  std::function<void(const CutMessage&)> onMessage;

  EventDisplayState& state() { return state_; }
  const EventDisplayState& state() const { return state_; }
  const DisplayLines& lines() const { return lines_; }
  const std::string& messages() const;
  int comMessageCount() const { return comCount_; }
  void startHold() { state_.holdTicks = 0; }
  void clearEventActive();

 private:
  void showAll();
  void setLine(int control, std::string text);
  void showDetection(const CivilTime& t);
  void note(const char* utf8Text);
  void comPrepend(const std::string& shown);
  void reportLoss(const CutResult& r);
  void flushDiscarded();
 public:
  // Losses not yet logged (the timer logs them); the window's close logs the rest.
  void flushLosses() { flushDiscarded(); }

 private:

  MonitorSettings& settings_;
  OperationLog& log_;
  EventMonitorView& view_;
  EventDisplayState state_;
  DisplayLines lines_;
  ComCutter com_;
  StreamCutter stream_;
  std::string comBuffer_;
  int comCount_ = 0;
  bool comFirstPiece_ = false;
  bool comMode_ = false;  // the text box shows the COM buffer
  MessageTextBox box_;
  bool tcpClientOn_ = false;
  bool dateNoticeShown_ = false;  // once per earthquake
  size_t discarded_ = 0;          // reported once a second
  size_t cut_ = 0;
  size_t datagramBytesLost_ = 0;
};

}  // namespace zadezi
