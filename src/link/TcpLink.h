#pragma once
// The TCP/IP link to the unit's server: connection, challenge login, logout, disconnection, and
// the one reply path of every window that talks over it (TcpReplyRouter).
//
//   Idle --connect--> Connecting --connected--> Connected ------(no-login)------> Ready
//                        | error -> Idle            | login                        ^
//                        v                          v                              |
//                      Idle            ChallengeAwaited --16 chars--> VerdictAwaited --ACK--> LoggingIn
//                                                                        | NAK -> Connected    (1.5 s)
//   Ready --logout--> LogoutSent --ACK (3 s)--> Connected;  LogoutSent --other reply--> Ready
//   any --disconnect / peer close--> Idle
//
// The login's result is loginOutcome(): callers read it instead of the console's text.
//
// Pauses (200 ms .. 3,000 ms) are steps: socket events and button presses that arrive during a
// pause, or while a message box is open, are held (typed events, capped: a full gate stops the
// socket's reading, and its bounded read buffer lets TCP flow control hold the unit back) and
// handled after it, in order. The login watchdog ends a login attempt after 16 s without data.
// Replies collect in the router's 280,816-byte buffer; what does not fit replaces what was held
// (logged), so a reply without end never overruns it and a later terminator is seen.
//
// Other windows plug in through router().add() (a Registration token; see TcpReplyRouter.h) and
// let the link reset their own ReplyWatchdog on each chunk with watch().
#include "CommandTable.h"
#include "LinkSettings.h"
#include "LinkViews.h"
#include "Registration.h"
#include "ReplyBuffer.h"
#include "ReplyWatchdog.h"
#include "TcpReplyRouter.h"
#include "TcpSocket.h"
#include "app/AppState.h"
#include "app/InputGate.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/Scheduler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace zadezi {

enum class TcpPhase { Idle, Connecting, Connected, ChallengeAwaited, VerdictAwaited, LoggingIn, Ready, LogoutSent };
const char* TcpPhaseName(TcpPhase p);

// How the last login attempt ended.
enum class LoginOutcome { None, Pending, LoggedIn, Refused, TimedOut, Failed };

// The flags the Part names, read from the phase.
struct TcpLinkState {
  bool connected = false;
  bool linkReady = false;
  bool loggedIn = false;
  bool logoutPending = false;
  bool noLoginMode = true;
  CommandCode outstanding = code::None;
};

// Where the link tells the other windows about what it received.
struct TcpLinkHooks {
  std::function<void(std::string_view chunk)> chunkReceived;  // hold ticks, status fields
  std::function<void()> dataReplyTimeoutClosed;               // peer closed, data window open
  std::function<void()> disconnected;                         // close the monitor's server link
  std::function<void(CommandCode)> commandSent;               // a command's word went out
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
  // A command word and, when secondLine is not empty, its argument line gap later (the
  // companion's write words carry their value this way).
  void sendCommand(const std::string& word, CommandCode code, const std::string& secondLine,
                   std::chrono::milliseconds gap = std::chrono::milliseconds(700));
  // One text in one send; false when the send failed (callers report it).
  bool send(std::string_view text);
  // Program end: closes the connection without LOGOUT.
  void shutdown();

  // The sheet's one-second login watchdog timer.
  void onWatchdogTick();

  TcpPhase phase() const { return phase_; }
  LoginOutcome loginOutcome() const { return loginOutcome_; }
  TcpLinkState state() const;
  bool isConnected() const { return connected_; }
  // Logged in, or ready without login: commands may go out.
  bool commandsReady() const { return phase_ == TcpPhase::Ready || phase_ == TcpPhase::LogoutSent; }
  bool busy() const { return gate_.closed(); }
  void setOutstanding(CommandCode c) { router_.setOutstanding(c); }
  CommandCode outstanding() const { return router_.outstanding(); }
  ReplyBuffer& buffer() { return router_.buffer(); }
  TcpReplyRouter& router() { return router_; }
  // The login's watchdog.
  ReplyWatchdog& watchdog() { return loginWatchdog_; }
  // A window's own watchdog, set back to 0 by every received chunk while the token lives.
  [[nodiscard]] Registration watch(ReplyWatchdog& watchdog) { return watched_.add(&watchdog); }
  const WindowFlags& windows() const { return windows_; }
  TcpLinkHooks& hooks() { return hooks_; }
  // The sheet's button state after a handled reply.
  void restoreSheetButtons();
  // Events dropped because the unit went on sending while the gate was full.
  size_t droppedEvents() const { return gate_.dropped(); }

 private:
  struct Connected {
    unsigned id;
    int error;
  };
  struct Bytes {
    unsigned id;
    std::string data;
  };
  struct Closed {
    unsigned id;
  };
  struct Failed {
    unsigned id;
    std::string reason;
  };
  struct Click {
    std::function<void()> action;
  };
  using Event = std::variant<Connected, Bytes, Closed, Failed, Click>;

  // Button presses wait for a pause to end, like any other input.
  void whenFree(std::function<void()> action);
  void deliver(Event& e);
  void doConnect(const std::string& host, int port, bool noLogin);
  void doLogin();
  void doLogout();
  void doDisconnect();
  void doSendCommand(const std::string& word, CommandCode c, const std::string& secondLine,
                     std::chrono::milliseconds gap);
  void onConnectResult(int error);
  void onBytes(std::string_view chunk);
  void onClosed();
  void onReceiveFailed(const std::string& reason);
  void challengePath();
  void loginResultPath();
  void replyPath();
  void backToLoggedOut(const char* consoleUtf8, const char* logUtf8);
  void toIdle();
  void closeSocket();
  void shutdownThenClose(std::function<void()> after);
  void idleButtons();
  void mainControls(const MainControls& controls);
  void show(const char* utf8Text);
  void logLine(const char* utf8Text);
  void message(const std::string& text, const std::string& caption, Icon icon);
  void sendFailed(const char* logUtf8);
  void stopLoginWatchdog();

  TcpSocketFactory& sockets_;
  Scheduler& scheduler_;
  Operator& op_;
  OperationLog& log_;
  ConsoleView& console_;
  TcpSheetView& sheet_;
  const LinkSettings& settings_;
  const WindowFlags& windows_;
  TcpPhase phase_ = TcpPhase::Idle;
  bool connected_ = false;
  bool noLoginMode_ = true;
  LoginOutcome loginOutcome_ = LoginOutcome::None;
  TcpReplyRouter router_;
  ReplyWatchdog loginWatchdog_;
  Registry<ReplyWatchdog*> watched_;
  bool overflowLogged_ = false;
  std::unique_ptr<TcpSocket> socket_;
  unsigned socketId_ = 0;
  TcpLinkHooks hooks_;
  EventGate<Event> gate_;
};

}  // namespace zadezi
