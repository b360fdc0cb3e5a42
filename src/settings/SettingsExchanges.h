#pragma once
// The nine settings exchanges, as one table run by one runner, on the serial line and on the
// TCP/IP link (the modem line takes the serial path's seam: a borrowed line).
//
//   idle --button (log, confirm, encode)--> opening --opened--> waiting 100 ms (serial),
//     500 ms (modem, after encoding sheet 2 for RRTCL/WRTCL/WDCLR/SYSRS; none for RINIT, CHIDEVER)
//     --word written--> sending (sheets 1, 2 on serial; every sheet on the modem) --"ACK"--> receiving
//     --[600 ms serial / 700 ms TCP and modem] second line (WSALL, WRTCL, WSLPW)
//     --ending of the table (ETR, ETW, ACK, NAK)--> finished --link closed--> idle
//   any --time-out / window closed--> finished
//
// Time limits, in ticks of the window's one-second timer: serial 5 ticks while sending and 10
// while receiving, counted from the start of the exchange (sheet 3 never sets sending: only the
// receive limit, once the first bytes came); TCP/IP above 15 ticks without data for RSETI and
// RRTCL. Only one exchange runs at a time (busy).
#include "SettingsRecord.h"
#include "app/AppState.h"
#include "link/CommandTable.h"
#include "link/ReplyWatchdog.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zadezi::settings {

// The buttons that start an exchange, one per exchange.
enum class Exchange { Rinit, Chidever, Rseti, Wsall, Rrtcl, Wrtcl, Wdclr, Sysrs, Wslpw };

// How an exchange's reply ended.
// Lost: the reply overflowed its buffer or a notification came into it; never a success.
enum class Ending { Etr, Etw, Ack, Nak, Lost };

enum class SecondLine { None, Body, Clock, Passwords };

struct ExchangeRow {
  Exchange exchange;
  CommandCode code;
  const char* word;
  int sheet;                  // 1..3
  const char* pressLog;       // UTF-8 texts; nullptr where the exchange has none
  const char* confirm;
  const char* runningStatus;
  SecondLine second;
  const char* comSentLog;     // "%s": the body, the time or the ID code
  const char* tcpSentLog;
  const char* tcpFirstFailLog;
  const char* tcpSecondFailLog;
};
extern const std::array<ExchangeRow, 9> ExchangeTable;
const ExchangeRow& rowOf(Exchange e);

// What the exchanges do to the settings window.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual void setStatus(const std::string& cp932Text) = 0;
  virtual void showFactory(bool versionOnly) = 0;
  virtual void showVersion(const std::string& cp932Text) = 0;
  virtual void showRecord(bool fromDefaults) = 0;
  virtual void showUnitClock(const std::string& cp932Text) = 0;
  virtual void sendFinished() = 0;
  virtual void setSheet2ButtonsEnabled(bool enabled) = 0;
  // Sheet 2's controls for the encoder; nothing when the window refused them (message shown).
  virtual std::optional<SheetValues> sheetValues() = 0;
  virtual std::string oldPassword() const = 0;
  virtual std::string newPassword() const = 0;
};

// The line an exchange runs on: the serial port of the COM list (or a borrowed modem line), or the
// TCP/IP link. The runner drives it; its adapter feeds the runner's on...() events back.
class SettingsLine {
 public:
  // NoModemHandle: no connected call, or its port is lent to another exchange.
  enum class OpenResult { Opened, OpenFailed, SetupFailed, NotConnected, NoModemHandle };
  virtual ~SettingsLine() = default;
  virtual bool isTcp() const = 0;
  // The port of a connected modem call (the serial path's seam, with the modem's waits).
  virtual bool isModem() const { return false; }
  // Serial: opens the port (reads of 24 bytes when shortReads); TCP/IP: registers for replies.
  virtual OpenResult open(bool shortReads) = 0;
  // The next reply is for code; awaitAck: the acknowledgement is awaited (the sending state).
  virtual void expect(CommandCode code, bool awaitAck) = 0;
  // text and CR LF in one write; false when it failed.
  virtual bool writeLine(std::string_view text) = 0;
  virtual void pause(std::chrono::milliseconds delay, std::function<void()> step) = 0;
  // Ends the run; the adapter calls finished() once the line is closed (or handed back).
  virtual void stop() = 0;
  // After a failed TCP/IP send the connection is closed.
  virtual void closeConnection() {}
  // TCP/IP: the link sets the watchdog back with every received block while the run lasts.
  virtual void watch(ReplyWatchdog&) {}
};

class SettingsExchanges {
 public:
  SettingsExchanges(AppContext& app, SettingsState& state, SettingsView& view);
  ~SettingsExchanges();

  // The line of the next exchange; the window sets it from the connection tab before each start.
  void setLine(SettingsLine* line) { line_ = line; }
  // What the encoder's prompts ask about: a TCP/IP connection to a unit, a connected modem call.
  void setConnectionState(std::function<bool()> tcpConnected, std::function<bool()> modemCallConnected) {
    tcpConnected_ = std::move(tcpConnected);
    modemCallConnected_ = std::move(modemCallConnected);
  }

  // The button of an exchange.
  void start(Exchange e);
  bool busy() const { return busy_; }
  bool running() const { return running_; }
  // The window closes: the exchange stops (the line is closed once, by its adapter).
  void closeWindow();

  // Events from the line's adapter.
  void onChunk(std::string_view chunk);                       // every received block
  void onAcknowledged(bool staleTerminator);                  // "ACK" arrived (serial)
  void onReply(Ending ending, std::string_view replyText);    // the reply ended; text holds "ACK" .. terminator
  void onTick();                                              // the window's one-second timer
  // The serial line's own limits: 5 ticks sending, 10 receiving.
  void onTimeout(bool whileSending);
  void finished();                                            // the line is closed: ExchangeFinished


 private:
  void run();
  void writeFirst();
  bool modem() const;
  void modemLog(int column);
  void writeSecond();
  void endSerial(Ending ending, const std::string& body, std::string_view text);
  void endTcp(Ending ending, const std::string& body, std::string_view text);
  void stopRun();
  void sendFailed(const char* logUtf8, const char* messageUtf8);
  void logLine(const std::string& cp932);
  void log(const char* utf8);
  void status(const char* utf8);
  void waitBox(WaitBoxMode mode);
  std::string clockDigits() const;

  AppContext& app_;
  SettingsState& state_;
  SettingsView& view_;
  SettingsLine* line_ = nullptr;
  std::function<bool()> tcpConnected_;
  std::function<bool()> modemCallConnected_;
  const ExchangeRow* row_ = nullptr;
  std::string second_;  // the second line (body, time, passwords); never logged for WSLPW
  std::string argument_;  // what the sent log line carries
  bool busy_ = false;
  bool running_ = false;
  bool sending_ = false;
  bool receiving_ = false;
  bool ended_ = false;
  ReplyWatchdog tcpWatchdog_;  // RSETI and RRTCL over TCP/IP: 16 s without data
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zadezi::settings
