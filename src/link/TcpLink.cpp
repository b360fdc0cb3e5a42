/*
 * Drives one TCP connection through phase_: connecting, the LOGIN challenge and its verdict,
 * commands and replies, LOGOUT and closing. Socket events and requests made through whenFree()
 * share gate_, and gate_.pause() holds them back for a set time before it runs the next step, so
 * no reply is handled between two steps. onBytes() adds each chunk to the router's buffer, and the
 * phase decides who reads it: the challenge, the verdict or the reply path. closeSocket() leaves
 * phase_ and connected_ alone; resetting them is a step of its own, toIdle().
 */
#include "TcpLink.h"

#include "LoginChallenge.h"
#include "app/Cp932.h"

namespace zadezi {

using namespace std::chrono_literals;

const char* TcpPhaseName(TcpPhase p) {
  switch (p) {
    case TcpPhase::Idle: return "idle";
    case TcpPhase::Connecting: return "connecting";
    case TcpPhase::Connected: return "connected";
    case TcpPhase::ChallengeAwaited: return "challenge awaited";
    case TcpPhase::VerdictAwaited: return "verdict awaited";
    case TcpPhase::LoggingIn: return "logging in";
    case TcpPhase::Ready: return "ready";
    case TcpPhase::LogoutSent: return "logout sent";
  }
  return "?";
}

// The router calls restoreSheetButtons() through the last member of its host. In the gate a chunk
// weighs its bytes and other events weigh 1; when it is full, the socket stops reading.
TcpLink::TcpLink(TcpSocketFactory& sockets, Scheduler& scheduler, Operator& op, OperationLog& log,
                 ConsoleView& console, TcpSheetView& sheet, const LinkSettings& settings,
                 const WindowFlags& windows, size_t bufferCapacity)
    : sockets_(sockets), scheduler_(scheduler), op_(op), log_(log), console_(console), sheet_(sheet),
      settings_(settings), windows_(windows),
      router_(TcpReplyRouter::Host{*this, console, log, windows, [this] { restoreSheetButtons(); }}, bufferCapacity),
      gate_(
          scheduler, [this](Event& e) { deliver(e); },
          [](const Event& e) { return std::holds_alternative<Bytes>(e) ? std::get<Bytes>(e).data.size() : 1; }) {
  gate_.onFull = [this](bool full) {
    if (socket_) socket_->setReading(!full);
  };
  sheet_.setButtons(ButtonsFor(SheetState::Idle));
}

TcpLink::~TcpLink() {
  gate_.reset();
  if (socket_) {
    socket_->onConnected = nullptr;
    socket_->onBytes = nullptr;
    socket_->onClosed = nullptr;
    socket_->onReceiveFailed = nullptr;
    socket_->close();
  }
}

// Derived from phase_ on each call. linkReady and loggedIn are not the same set: ChallengeAwaited
// sets only loggedIn, LoggingIn only linkReady, and VerdictAwaited neither. onBytes() and
// doDisconnect() go by linkReady.
TcpLinkState TcpLink::state() const {
  TcpLinkState s;
  s.connected = connected_;
  s.linkReady = phase_ == TcpPhase::LoggingIn || phase_ == TcpPhase::Ready || phase_ == TcpPhase::LogoutSent;
  s.loggedIn = phase_ == TcpPhase::ChallengeAwaited || phase_ == TcpPhase::Ready || phase_ == TcpPhase::LogoutSent;
  s.logoutPending = phase_ == TcpPhase::LogoutSent;
  s.noLoginMode = noLoginMode_;
  s.outstanding = router_.outstanding();
  return s;
}

void TcpLink::show(const char* utf8Text) { console_.showConsole(sj(utf8Text)); }
void TcpLink::logLine(const char* utf8Text) { log_.line(sj(utf8Text)); }

// A message box runs a nested event loop: nothing reaches the link until it is answered.
void TcpLink::message(const std::string& text, const std::string& caption, Icon icon) {
  gate_.whileAsking([&] { op_.message(text, caption, icon); });
}

void TcpLink::mainControls(const MainControls& c) {
  console_.setCommandControls(CommandControlsFor(c.commandControls));
  console_.setStopEnabled(c.stop);
  console_.setEventMonitorEnabled(c.eventMonitor);
}

void TcpLink::idleButtons() {
  sheet_.setButtons(ButtonsFor(SheetState::Idle));
  mainControls(CommandsOff);
}

void TcpLink::restoreSheetButtons() {
  SheetButtons b = sheet_.buttons();
  if (noLoginMode_) {
    b.connect = b.login = b.logout = false;
    b.disconnect = true;
  } else {
    b.login = false;
    b.logout = true;
  }
  sheet_.setButtons(b);
}

void TcpLink::stopLoginWatchdog() {
  loginWatchdog_.stop();
  sheet_.setWatchdogTimer(false);
}

// Wraps a request as an event, so a click made during a pause or an open box waits in the gate
// instead of cutting into a running sequence.
void TcpLink::whenFree(std::function<void()> action) { gate_.feed(Click{std::move(action)}); }

void TcpLink::deliver(Event& e) {
  // A click belongs to no socket and must run without one, since connect() itself comes this way;
  // it is handled before the socket check.
  if (auto* click = std::get_if<Click>(&e)) {
    if (click->action) click->action();
    return;
  }
  const unsigned id = std::visit(
      [](const auto& ev) -> unsigned {
        if constexpr (std::is_same_v<std::decay_t<decltype(ev)>, Click>)
          return 0;
        else
          return ev.id;
      },
      e);
  if (!socket_ || id != socketId_) return;  // an event of a socket already closed
  if (auto* c = std::get_if<Connected>(&e))
    onConnectResult(c->error);
  else if (auto* b = std::get_if<Bytes>(&e))
    onBytes(b->data);
  else if (std::holds_alternative<Closed>(e))
    onClosed();
  else if (auto* f = std::get_if<Failed>(&e))
    onReceiveFailed(f->reason);
}

void TcpLink::connect(const std::string& host, int port, bool noLogin) {
  whenFree([this, host, port, noLogin] { doConnect(host, port, noLogin); });
}

void TcpLink::doConnect(const std::string& host, int port, bool noLogin) {
  noLoginMode_ = noLogin;
  loginOutcome_ = LoginOutcome::None;
  SheetButtons b = sheet_.buttons();
  b.connect = false;
  b.noLoginBox = false;
  b.disconnect = true;
  sheet_.setButtons(b);
  closeSocket();
  socket_ = sockets_.create();
  if (!socket_) {
    message(sj("ソケット作成失敗"), "", Icon::None);
    return;
  }
  // The callbacks carry this number: after a reconnect raises it from 1 to 2, a held event of
  // socket 1 no longer matches and deliver() drops it.
  const unsigned id = ++socketId_;
  socket_->onConnected = [this, id](int error) { gate_.feed(Connected{id, error}); };
  socket_->onBytes = [this, id](std::string_view chunk) { gate_.feed(Bytes{id, std::string(chunk)}); };
  socket_->onClosed = [this, id] { gate_.feed(Closed{id}); };
  socket_->onReceiveFailed = [this, id](const std::string& reason) { gate_.feed(Failed{id, reason}); };
  phase_ = TcpPhase::Connecting;
  if (!socket_->connectTo(host, port)) {
    message(sj("サーバへの接続に失敗しました。"), "Error", Icon::Error);
    closeSocket();
    phase_ = TcpPhase::Idle;
    logLine("TCP接続: 接続失敗\r\n");
  }
  // The pause holds the gate for a second, so a connection result arriving within it is handled
  // after this log line.
  gate_.pause(1000ms, [this] { logLine("TCP接続: 接続ボタンが押されました\r\n"); });
}

void TcpLink::closeSocket() {
  if (!socket_) return;
  socket_->onConnected = nullptr;
  socket_->onBytes = nullptr;
  socket_->onClosed = nullptr;
  socket_->onReceiveFailed = nullptr;
  socket_->close();
  socket_.reset();
}

// The 200 ms leave the shutdown time to take effect before the close. after runs once socket_ is
// empty, and works the same if there was none to begin with.
void TcpLink::shutdownThenClose(std::function<void()> after) {
  if (socket_) socket_->shutdown();
  gate_.pause(200ms, [this, after = std::move(after)] {
    closeSocket();
    if (after) after();
  });
}

void TcpLink::toIdle() {
  phase_ = TcpPhase::Idle;
  connected_ = false;
}

// Without login the link is Ready at once, under the code ReadyNoLogin and with an empty buffer;
// otherwise it stays Connected until doLogin() moves it on.
void TcpLink::onConnectResult(int error) {
  if (error != 0) {
    message(sj("接続できません"), "ZADezi", Icon::None);
    shutdownThenClose([this] {
      toIdle();
      idleButtons();
      logLine("TCP接続: エラー (接続できません)\r\n");
    });
    return;
  }
  connected_ = true;
  if (!noLoginMode_) {
    phase_ = TcpPhase::Connected;
    sheet_.setButtons(ButtonsFor(SheetState::ConnectedForLogin));
  } else {
    phase_ = TcpPhase::Ready;
    router_.setOutstanding(code::ReadyNoLogin);
    router_.buffer().clear();
    mainControls(CommandsReady);
    sheet_.setButtons(ButtonsFor(SheetState::ReadyWithoutLogin));
  }
  show("接続しました。");
  logLine("TCP接続: 接続しました\r\n");
}

void TcpLink::sendFailed(const char* logUtf8) {
  message(sj("コマンドの送信に失敗しました。"), "Error", Icon::Error);
  closeSocket();
  logLine(logUtf8);
}

bool TcpLink::send(std::string_view text) { return socket_ && socket_->write(text); }

void TcpLink::login() {
  whenFree([this] { doLogin(); });
}

void TcpLink::doLogin() {
  SheetButtons b = sheet_.buttons();
  b.login = false;
  b.disconnect = false;
  sheet_.setButtons(b);
  loginWatchdog_.start();
  sheet_.setWatchdogTimer(true);
  // Whatever came before the attempt (a late reply to an earlier LOGOUT) is not the challenge.
  router_.buffer().clear();
  const bool sent = send("LOGIN\r\n");
  router_.setOutstanding(code::Login);
  if (sent) {
    phase_ = TcpPhase::ChallengeAwaited;
    loginOutcome_ = LoginOutcome::Pending;
    logLine("TCP接続: LOGIN 送信\r\n");
  } else {
    loginOutcome_ = LoginOutcome::Failed;
    sendFailed("TCP接続: 送信失敗 (LOGIN)\r\n");
  }
}

void TcpLink::logout() {
  whenFree([this] { doLogout(); });
}

// Only a send from Ready waits for the answer as LogoutSent; replyPath() then decides by the next
// chunk.
void TcpLink::doLogout() {
  if (send("LOGOUT\r\n")) {
    if (phase_ == TcpPhase::Ready) phase_ = TcpPhase::LogoutSent;
  } else {
    sendFailed("TCP接続: 送信失敗 (LOGOUT)\r\n");
  }
}

void TcpLink::disconnect() {
  whenFree([this] { doDisconnect(); });
}

// Without linkReady it closes with no LOGOUT. Otherwise 500 ms pass, LOGOUT goes out, then 500 ms
// and the 200 ms of shutdownThenClose() follow, so the socket closes after 1,200 ms and the idle
// buttons come 500 ms later, at 1,700 ms.
void TcpLink::doDisconnect() {
  auto close = [this] {
    shutdownThenClose([this] {
      if (hooks_.disconnected) hooks_.disconnected();
      show("切断しました。");
      logLine("TCP接続: 切断しました\r\n");
      toIdle();
      gate_.pause(500ms, [this] { idleButtons(); });
    });
  };
  if (!state().linkReady) {
    close();
    return;
  }
  gate_.pause(500ms, [this, close] {
    phase_ = TcpPhase::LogoutSent;
    if (send("LOGOUT\r\n"))
      logLine("TCP接続: LOGOUT 送信\r\n");
    else
      sendFailed("TCP接続: 送信失敗 (LOGOUT)\r\n");
    gate_.pause(500ms, close);
  });
}

// Only RQDAT has a second line, the first three characters of the record number: "0123" gives
// "012". An empty string means a single line.
void TcpLink::sendConsole(const std::string& word, CommandCode c, const std::string& recordNumber) {
  sendCommand(word, c, c == code::Rqdat ? recordNumber.substr(0, 3) : std::string());
}

void TcpLink::sendCommand(const std::string& word, CommandCode c, const std::string& secondLine,
                          std::chrono::milliseconds gap) {
  whenFree([this, word, c, secondLine, gap] { doSendCommand(word, c, secondLine, gap); });
}

void TcpLink::doSendCommand(const std::string& word, CommandCode c, const std::string& secondLine,
                            std::chrono::milliseconds gap) {
  // The code changes with the send, after what a pause held has been handled under the old one.
  router_.setOutstanding(c);
  SheetButtons b = sheet_.buttons();
  b.connect = b.login = b.logout = false;
  b.disconnect = true;
  sheet_.setButtons(b);
  auto failed = [this] {
    message(sj("コマンドの送信に失敗しました。"), "Error", Icon::Error);
    closeSocket();
    logLine("メイン: コマンドの送信に失敗しました\r\n");
  };
  if (!send(RequestLine(word))) {
    failed();
    return;
  }
  // commandSent fires when the first line is out, before the gap. The second line follows from the
  // pause, so a reply to the first is held until it is sent.
  if (hooks_.commandSent) hooks_.commandSent(c);
  if (!secondLine.empty()) {
    gate_.pause(gap, [this, secondLine, failed] {
      if (!send(RequestLine(secondLine))) failed();
    });
  }
}

// Runs at once rather than through whenFree(), and resets the gate before closing so that no
// waiting step carries on against a closed link.
void TcpLink::shutdown() {
  gate_.reset();
  if (connected_ && socket_) {
    socket_->shutdown();
    closeSocket();
    if (settings_.logRaw) logLine("メイン:(終了処理) TCP開放\r\n");
  }
  closeSocket();
  toIdle();
}

void TcpLink::onWatchdogTick() {
  if (gate_.closed()) return;  // a pause holds the window's timer too
  if (!loginWatchdog_.tick()) return;
  sheet_.setWatchdogTimer(false);
  // A login already decided keeps its outcome. The socket stays open here; Disconnect is turned on
  // so the operator can end the connection.
  if (loginOutcome_ == LoginOutcome::Pending) loginOutcome_ = LoginOutcome::TimedOut;
  message(sj("タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。"), "Error", Icon::Error);
  SheetButtons b = sheet_.buttons();
  b.disconnect = true;
  sheet_.setButtons(b);
}

void TcpLink::onReceiveFailed(const std::string&) {
  message(sj("受信失敗"), "", Icon::None);
  closeSocket();
}

// State and buttons are idle before the box opens, so whatever runs under it sees the connection
// as gone. A login still pending ends as Failed; one already decided keeps its outcome.
void TcpLink::onClosed() {
  if (socket_) socket_->shutdown();
  gate_.pause(200ms, [this] {
    closeSocket();
    toIdle();
    idleButtons();
    if (loginOutcome_ == LoginOutcome::Pending) loginOutcome_ = LoginOutcome::Failed;
    message(sj("TCP接続:ネットワークが切断されました。"), "FD_CLOSE", Icon::Information);
    if (windows_.dataManagementOpen && hooks_.dataReplyTimeoutClosed) hooks_.dataReplyTimeoutClosed();
    logLine("TCP接続: ネットワークが切断されました\r\n");
    router_.buffer().clear();
  });
}

void TcpLink::onBytes(std::string_view chunk) {
  loginWatchdog_.dataArrived();
  watched_.each([](ReplyWatchdog* w) { w->dataArrived(); });
  if (!router_.append(chunk)) {
    // The overflow is logged once; the flag is released only when the buffer has been emptied, so
    // a run of chunks into a full buffer leaves one line.
    if (!overflowLogged_) logLine("TCP接続: 受信バッファが一杯です。受信済みのデータを破棄しました\r\n");
    overflowLogged_ = true;
  }
  if (settings_.logRaw) log_.raw(chunk);
  if (hooks_.chunkReceived) hooks_.chunkReceived(chunk);
  if (state().linkReady)
    replyPath();
  else if (phase_ == TcpPhase::ChallengeAwaited)
    challengePath();
  else
    loginResultPath();
  if (router_.buffer().empty()) overflowLogged_ = false;
}

// A NAK here does not end the attempt: the phase stays and the watchdog goes on, so a later chunk
// can still bring the challenge.
void TcpLink::challengePath() {
  ReplyBuffer& buffer = router_.buffer();
  if (buffer.holdsLineStart("NAK")) {
    buffer.clear();
    return;
  }
  // The challenge may come in pieces: after 10 bytes this waits, and 6 more complete the 16.
  if (buffer.size() < 16) return;
  console_.showConsole(buffer.text());
  std::string response = LoginChallengeResponse(std::string_view(buffer.text()).substr(0, 16), settings_.loginKey);
  gate_.pause(1500ms, [this, response = std::move(response)] {
    logLine("TCP接続: パスワード送信 \r\n");
    if (!send(response + "\r\n")) {
      loginOutcome_ = LoginOutcome::Failed;
      message(sj("パスワードの送信に失敗しました。"), "Error", Icon::Error);
      closeSocket();
      logLine("TCP接続: エラー (パスワードの送信に失敗しました)\r\n");
    }
    // The challenge must not remain in front of the verdict. Chunks arriving during the pause are
    // still in the gate, so this cannot remove an early ACK.
    router_.buffer().clear();
    phase_ = TcpPhase::VerdictAwaited;
  });
}

// With neither word in the buffer it is kept, so one split over two chunks, such as "AC" and "K",
// is found on the second.
void TcpLink::loginResultPath() {
  ReplyBuffer& buffer = router_.buffer();
  if (buffer.holdsLineStart("ACK")) {
    stopLoginWatchdog();
    phase_ = TcpPhase::LoggingIn;
    // The login's exchange is over: a notification that comes next is not inside a reply.
    router_.setOutstanding(code::None);
    buffer.clear();
    gate_.pause(1500ms, [this] {
      mainControls(CommandsReady);
      SheetButtons b = sheet_.buttons();
      b.login = false;
      b.logout = true;
      sheet_.setButtons(b);
      show("ログインしました。");
      phase_ = TcpPhase::Ready;
      loginOutcome_ = LoginOutcome::LoggedIn;
      b.disconnect = true;
      sheet_.setButtons(b);
      logLine("TCP接続: ログインしました\r\n");
    });
  } else if (buffer.holdsLineStart("NAK")) {
    show("ログインに失敗しました");
    stopLoginWatchdog();
    loginOutcome_ = LoginOutcome::Refused;
    gate_.pause(3000ms, [this] { backToLoggedOut(nullptr, "TCP接続: ログイン失敗\r\n"); });
  }
}

// After a refused login or a logout: connected, not logged in, Login offered again.
void TcpLink::backToLoggedOut(const char* consoleUtf8, const char* logUtf8) {
  SheetButtons b = sheet_.buttons();
  b.login = true;
  b.logout = false;
  sheet_.setButtons(b);
  // connected_ decides, so the same steps serve a link that is gone, which goes to Idle.
  phase_ = connected_ ? TcpPhase::Connected : TcpPhase::Idle;
  router_.setOutstanding(code::None);
  router_.buffer().clear();
  mainControls(CommandsOff);
  if (consoleUtf8) show(consoleUtf8);
  b.disconnect = true;
  sheet_.setButtons(b);
  logLine(logUtf8);
}

// The first chunk after LOGOUT decides: ACK at the start of a line leads to backToLoggedOut()
// after 3 s and is not routed; anything else counts as an ordinary reply and the link stays Ready.
void TcpLink::replyPath() {
  if (phase_ == TcpPhase::LogoutSent) {
    phase_ = TcpPhase::Ready;
    if (router_.buffer().holdsLineStart("ACK")) {
      gate_.pause(3000ms, [this] { backToLoggedOut("ログアウトしました。", "TCP接続: ログアウトしました\r\n"); });
      return;
    }
  }
  router_.route();
}

}  // namespace zadezi
