#pragma once
// The TCP/IP link to the unit's server: connection, challenge login, logout, disconnection, and
// the one reply path of every window that talks over it.
//
//   idle --connect--> connecting --connected--> connected ----(no-login)----> ready
//                          | error -> idle         | login                     ^
//                          v                       v                           |
//                        idle            login sent --challenge (16)--> answered --ACK--> ready
//                                                                           | NAK -> connected
//   ready --logout, ACK--> connected;  any --disconnect / peer close--> idle
//
// Pauses (200 ms .. 3,000 ms) are steps: socket events and watchdog ticks that arrive during a
// pause are held and handled after it, in order. The login watchdog ends a login attempt after
// 16 s without data. Replies collect in a 280,816-byte buffer; what does not fit replaces what
// was held (logged), so a reply without end never overruns it and a later terminator is seen.
#include "CommandTable.h"
#include "LinkSettings.h"
#include "LinkViews.h"
#include "ReplyBuffer.h"
#include "TcpSocket.h"
#include "app/AppState.h"
#include "app/InputGate.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/Scheduler.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zadezi {

constexpr size_t TcpReplyCapacity = 280816;

struct TcpLinkState {
  bool connected = false;
  bool linkReady = false;
  bool loggedIn = false;
  bool logoutPending = false;
  bool noLoginMode = true;
  CommandCode outstanding = code::None;
};

// Counts seconds without TCP data while a window waits for a reply; shared by every window.
struct ReplyWatchdog {
  bool counting = false;
  int counter = 0;
  // One second; true when 16 s have passed without data (the counter starts again).
  bool tick();
};

// The terminators the reply path acts on, in the order it looks for them. EqEnd is handed on
// only once the buffer also holds "\nEND" (the end summary is complete).
enum class ReplyWord { Etr, Nak, Etw, Ack, EqEnd, End };

enum class HandlerResult {
  NotMine,   // the console's handling applies
  Handled,   // the link empties the buffer (and after "ETR" restores the sheet buttons)
  StepDone,  // the handler took care of the buffer and buttons itself
};

class TcpLink;
// Data management, settings and the event monitor plug in here; a handler decides by the
// outstanding code and the window-open flags.
using ReplyHandler = std::function<HandlerResult(ReplyWord, CommandCode, TcpLink&)>;

// Where the link tells the other windows about what it received.
struct TcpLinkHooks {
  std::function<void(std::string_view chunk)> chunkReceived;  // hold ticks, status fields
  std::function<void()> dataReplyTimeoutClosed;               // peer closed, data window open
  std::function<void()> disconnected;                         // close the monitor's server link
};

class TcpLink {
 public:
  TcpLink(TcpSocketFactory& sockets, Scheduler& scheduler, Operator& op, OperationLog& log,
          ConsoleView& console, TcpSheetView& sheet, const LinkSettings& settings,
          const WindowFlags& windows, size_t bufferCapacity = TcpReplyCapacity);
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // The sheet's buttons.
  void connect(const std::string& host, int port, bool noLogin);
  void login();
  void logout();
  void disconnect();
  // The console's Send on this link; the outstanding code becomes code as the word goes out.
  void sendConsole(const std::string& word, CommandCode code, const std::string& recordNumber);
  // One text in one send; false when the send failed (callers report it).
  bool send(std::string_view text);
  // Program end: closes the connection without LOGOUT.
  void shutdown();

  void onWatchdogTick();

  const TcpLinkState& state() const { return state_; }
  bool isConnected() const { return state_.connected; }
  // Logged in, or ready without login: commands may go out.
  bool commandsReady() const { return state_.loggedIn && state_.linkReady; }
  bool busy() const { return gate_.closed(); }
  void setOutstanding(CommandCode c) { state_.outstanding = c; }
  CommandCode outstanding() const { return state_.outstanding; }
  ReplyBuffer& buffer() { return buffer_; }
  ReplyWatchdog& watchdog() { return watchdog_; }
  const WindowFlags& windows() const { return windows_; }
  void addReplyHandler(ReplyHandler handler) { handlers_.push_back(std::move(handler)); }
  TcpLinkHooks& hooks() { return hooks_; }
  // The sheet's button state after a handled reply.
  void restoreSheetButtons();

 private:
  // Button presses wait for a pause to end, like any other input.
  void whenFree(std::function<void()> action);
  void doConnect(const std::string& host, int port, bool noLogin);
  void doLogin();
  void doLogout();
  void doDisconnect();
  void doSendConsole(const std::string& word, CommandCode c, const std::string& recordNumber);
  void deliver(std::string_view event);
  void onConnectResult(int error);
  void onBytes(std::string_view chunk);
  void onClosed();
  void onReceiveFailed(const std::string& reason);
  void challengePath();
  void loginResultPath();
  void replyPath(std::string_view chunk);
  HandlerResult dispatch(ReplyWord word);
  void etrFallback();
  void backToLoggedOut(const char* consoleUtf8, const char* logUtf8);
  void closeSocket();
  void shutdownThenClose(std::function<void()> after);
  void idleButtons();
  void mainControls(bool commandControls, bool stop, bool eventMonitor);
  void setSheet(bool connect, bool login, bool logout, bool disconnect, bool box);
  void show(const char* utf8Text);
  void logLine(const char* utf8Text);
  void sendFailed(const char* logUtf8);
  bool neitherWindowOpen() const { return !windows_.settingsOpen && !windows_.dataManagementOpen; }

  TcpSocketFactory& sockets_;
  Scheduler& scheduler_;
  Operator& op_;
  OperationLog& log_;
  ConsoleView& console_;
  TcpSheetView& sheet_;
  const LinkSettings& settings_;
  const WindowFlags& windows_;
  TcpLinkState state_;
  ReplyBuffer buffer_;
  ReplyWatchdog watchdog_;
  bool watchdogTimer_ = false;
  bool overflowLogged_ = false;
  std::unique_ptr<TcpSocket> socket_;
  unsigned socketId_ = 0;
  std::vector<ReplyHandler> handlers_;
  std::deque<std::function<void()>> clicks_;
  TcpLinkHooks hooks_;
  InputGate gate_;
};

}  // namespace zadezi
