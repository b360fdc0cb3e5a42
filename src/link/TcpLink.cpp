#include "TcpLink.h"

#include "LoginChallenge.h"
#include "app/Cp932.h"

#include <cstdio>

namespace zadezi {

using namespace std::chrono_literals;

bool ReplyWatchdog::tick() {
  if (counting) ++counter;
  if (counter <= 15) return false;
  counter = 0;
  return true;
}

namespace {
// Socket events pass the input gate as tagged text: tag, socket id, payload.
enum : char { EvConnected = 'C', EvBytes = 'B', EvClosed = 'X', EvFailed = 'F', EvClick = 'K' };

std::string event(char tag, unsigned id, std::string_view payload = {}) {
  char head[10];
  std::snprintf(head, sizeof head, "%c%08X", tag, id);
  std::string e(head, 9);
  e += payload;
  return e;
}
}  // namespace

TcpLink::TcpLink(TcpSocketFactory& sockets, Scheduler& scheduler, Operator& op, OperationLog& log,
                 ConsoleView& console, TcpSheetView& sheet, const LinkSettings& settings,
                 const WindowFlags& windows, size_t bufferCapacity)
    : sockets_(sockets), scheduler_(scheduler), op_(op), log_(log), console_(console), sheet_(sheet),
      settings_(settings), windows_(windows), buffer_(bufferCapacity),
      gate_(scheduler, [this](std::string_view e) { deliver(e); }) {
  setSheet(true, false, false, false, true);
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

void TcpLink::show(const char* utf8Text) { console_.showConsole(sj(utf8Text)); }
void TcpLink::logLine(const char* utf8Text) { log_.line(sj(utf8Text)); }

void TcpLink::setSheet(bool connect, bool login, bool logout, bool disconnect, bool box) {
  sheet_.setButtons(SheetButtons{connect, login, logout, disconnect, box});
}

void TcpLink::mainControls(bool commandControls, bool stop, bool eventMonitor) {
  console_.setCommandControlsEnabled(commandControls);
  console_.setStopEnabled(stop);
  console_.setEventMonitorEnabled(eventMonitor);
}

void TcpLink::idleButtons() {
  setSheet(true, false, false, false, true);
  mainControls(false, false, true);
}

void TcpLink::restoreSheetButtons() {
  SheetButtons b = sheet_.buttons();
  if (state_.noLoginMode) {
    b.connect = b.login = b.logout = false;
    b.disconnect = true;
  } else {
    b.login = false;
    b.logout = true;
  }
  sheet_.setButtons(b);
}

void TcpLink::connect(const std::string& host, int port, bool noLogin) {
  whenFree([this, host, port, noLogin] { doConnect(host, port, noLogin); });
}

void TcpLink::doConnect(const std::string& host, int port, bool noLogin) {
  state_.noLoginMode = noLogin;
  SheetButtons b = sheet_.buttons();
  b.connect = false;
  b.noLoginBox = false;
  b.disconnect = true;
  sheet_.setButtons(b);
  closeSocket();
  socket_ = sockets_.create();
  if (!socket_) {
    op_.message(sj("ソケット作成失敗"), "", Icon::None);
    return;
  }
  const unsigned id = ++socketId_;
  socket_->onConnected = [this, id](int error) { gate_.feed(event(EvConnected, id, std::to_string(error))); };
  socket_->onBytes = [this, id](std::string_view chunk) { gate_.feed(event(EvBytes, id, chunk)); };
  socket_->onClosed = [this, id] { gate_.feed(event(EvClosed, id)); };
  socket_->onReceiveFailed = [this, id](const std::string& reason) { gate_.feed(event(EvFailed, id, reason)); };
  if (!socket_->connectTo(host, port)) {
    op_.message(sj("サーバへの接続に失敗しました。"), "Error", Icon::Error);
    closeSocket();
    logLine("TCP接続: 接続失敗\r\n");
  }
  gate_.pause(1000ms, [this] { logLine("TCP接続: 接続ボタンが押されました\r\n"); });
}

void TcpLink::whenFree(std::function<void()> action) {
  clicks_.push_back(std::move(action));
  gate_.feed(event(EvClick, 0));
}

void TcpLink::deliver(std::string_view e) {
  if (e.size() < 9) return;
  if (e[0] == EvClick) {
    if (clicks_.empty()) return;
    auto action = std::move(clicks_.front());
    clicks_.pop_front();
    action();
    return;
  }
  const unsigned id = static_cast<unsigned>(std::stoul(std::string(e.substr(1, 8)), nullptr, 16));
  if (!socket_ || id != socketId_) return;  // an event of a socket already closed
  const std::string_view payload = e.substr(9);
  switch (e[0]) {
    case EvConnected: onConnectResult(std::stoi(std::string(payload))); break;
    case EvBytes: onBytes(payload); break;
    case EvClosed: onClosed(); break;
    case EvFailed: onReceiveFailed(std::string(payload)); break;
  }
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

void TcpLink::shutdownThenClose(std::function<void()> after) {
  if (socket_) socket_->shutdown();
  gate_.pause(200ms, [this, after = std::move(after)] {
    closeSocket();
    if (after) after();
  });
}

void TcpLink::onConnectResult(int error) {
  if (error != 0) {
    op_.message(sj("接続できません"), "ZADezi", Icon::None);
    shutdownThenClose([this] {
      state_.loggedIn = state_.logoutPending = state_.linkReady = false;
      idleButtons();
      logLine("TCP接続: エラー (接続できません)\r\n");
    });
    return;
  }
  state_.connected = true;
  if (!state_.noLoginMode) {
    setSheet(false, true, false, true, false);
  } else {
    state_.outstanding = code::ReadyNoLogin;
    state_.linkReady = true;
    state_.loggedIn = true;
    buffer_.clear();
    mainControls(true, false, true);
    setSheet(false, false, false, true, false);
  }
  show("接続しました。");
  logLine("TCP接続: 接続しました\r\n");
}

void TcpLink::sendFailed(const char* logUtf8) {
  op_.message(sj("コマンドの送信に失敗しました。"), "Error", Icon::Error);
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
  watchdog_.counting = true;
  watchdog_.counter = 0;
  watchdogTimer_ = true;
  sheet_.setWatchdogTimer(true);
  // Whatever came before the attempt (a late reply to an earlier LOGOUT) is not the challenge.
  buffer_.clear();
  const bool sent = send("LOGIN\r\n");
  state_.outstanding = code::Login;
  if (sent) {
    state_.loggedIn = true;
    logLine("TCP接続: LOGIN 送信\r\n");
  } else {
    sendFailed("TCP接続: 送信失敗 (LOGIN)\r\n");
  }
}

void TcpLink::logout() {
  whenFree([this] { doLogout(); });
}

void TcpLink::doLogout() {
  if (send("LOGOUT\r\n"))
    state_.logoutPending = true;
  else
    sendFailed("TCP接続: 送信失敗 (LOGOUT)\r\n");
}

void TcpLink::disconnect() {
  whenFree([this] { doDisconnect(); });
}

void TcpLink::doDisconnect() {
  auto close = [this] {
    shutdownThenClose([this] {
      if (hooks_.disconnected) hooks_.disconnected();
      show("切断しました。");
      logLine("TCP接続: 切断しました\r\n");
      state_.loggedIn = state_.logoutPending = state_.connected = state_.linkReady = false;
      gate_.pause(500ms, [this] { idleButtons(); });
    });
  };
  if (!state_.linkReady) {
    close();
    return;
  }
  gate_.pause(500ms, [this, close] {
    state_.logoutPending = true;
    if (send("LOGOUT\r\n"))
      logLine("TCP接続: LOGOUT 送信\r\n");
    else
      sendFailed("TCP接続: 送信失敗 (LOGOUT)\r\n");
    gate_.pause(500ms, close);
  });
}

void TcpLink::sendConsole(const std::string& word, CommandCode c, const std::string& recordNumber) {
  whenFree([this, word, c, recordNumber] { doSendConsole(word, c, recordNumber); });
}

void TcpLink::doSendConsole(const std::string& word, CommandCode c, const std::string& recordNumber) {
  // The code changes with the send, after what a pause held has been handled under the old one.
  state_.outstanding = c;
  SheetButtons b = sheet_.buttons();
  b.connect = b.login = b.logout = false;
  b.disconnect = true;
  sheet_.setButtons(b);
  auto failed = [this] {
    op_.message(sj("コマンドの送信に失敗しました。"), "Error", Icon::Error);
    closeSocket();
    logLine("メイン: コマンドの送信に失敗しました\r\n");
  };
  if (!send(RequestLine(word))) {
    failed();
    return;
  }
  if (c == code::Rqdat) {
    gate_.pause(700ms, [this, recordNumber, failed] {
      if (!send(RequestLine(recordNumber.substr(0, 3)))) failed();
    });
  }
}

void TcpLink::shutdown() {
  gate_.reset();
  clicks_.clear();
  if (state_.connected && socket_) {
    socket_->shutdown();
    closeSocket();
    if (settings_.logRaw) logLine("メイン:(終了処理) TCP開放\r\n");
  }
  closeSocket();
  state_.connected = state_.linkReady = state_.loggedIn = state_.logoutPending = false;
}

void TcpLink::onWatchdogTick() {
  if (!watchdogTimer_ || gate_.closed()) return;  // a pause holds the window's timer too
  if (!watchdog_.tick()) return;
  watchdogTimer_ = false;
  sheet_.setWatchdogTimer(false);
  op_.message(sj("タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。"), "Error", Icon::Error);
  SheetButtons b = sheet_.buttons();
  b.disconnect = true;
  sheet_.setButtons(b);
}

void TcpLink::onReceiveFailed(const std::string&) {
  op_.message(sj("受信失敗"), "", Icon::None);
  closeSocket();
}

void TcpLink::onClosed() {
  if (socket_) socket_->shutdown();
  gate_.pause(200ms, [this] {
    closeSocket();
    state_.loggedIn = state_.logoutPending = state_.connected = state_.linkReady = false;
    idleButtons();
    op_.message(sj("TCP接続:ネットワークが切断されました。"), "FD_CLOSE", Icon::Information);
    if (windows_.dataManagementOpen && hooks_.dataReplyTimeoutClosed) hooks_.dataReplyTimeoutClosed();
    logLine("TCP接続: ネットワークが切断されました\r\n");
    buffer_.clear();
  });
}

void TcpLink::onBytes(std::string_view chunk) {
  watchdog_.counter = 0;
  if (!buffer_.append(chunk)) {
    // Never more than the buffer holds: what was held goes, the newest data stays, so a
    // terminator that comes later is still seen.
    buffer_.clear();
    const size_t cap = buffer_.capacity();
    buffer_.append(chunk.substr(chunk.size() > cap ? chunk.size() - cap : 0));
    if (!overflowLogged_)
      logLine("TCP接続: 受信バッファが一杯です。受信済みのデータを破棄しました\r\n");
    overflowLogged_ = true;
  }
  if (settings_.logRaw) log_.raw(chunk);
  if (hooks_.chunkReceived) hooks_.chunkReceived(chunk);
  if (state_.linkReady)
    replyPath(chunk);
  else if (state_.loggedIn)
    challengePath();
  else
    loginResultPath();
  if (buffer_.empty()) overflowLogged_ = false;
}

void TcpLink::challengePath() {
  if (buffer_.contains("NAK")) {
    buffer_.clear();
    return;
  }
  if (buffer_.size() < 16) return;
  console_.showConsole(buffer_.text());
  std::string response = LoginChallengeResponse(std::string_view(buffer_.text()).substr(0, 16), settings_.loginKey);
  gate_.pause(1500ms, [this, response = std::move(response)] {
    logLine("TCP接続: パスワード送信 \r\n");
    if (!send(response + "\r\n")) {
      op_.message(sj("パスワードの送信に失敗しました。"), "Error", Icon::Error);
      closeSocket();
      logLine("TCP接続: エラー (パスワードの送信に失敗しました)\r\n");
    }
    buffer_.clear();
    state_.loggedIn = false;
    state_.linkReady = false;
  });
}

void TcpLink::loginResultPath() {
  if (buffer_.contains("ACK")) {
    watchdogTimer_ = false;
    sheet_.setWatchdogTimer(false);
    state_.linkReady = true;
    buffer_.clear();
    gate_.pause(1500ms, [this] {
      mainControls(true, false, true);
      SheetButtons b = sheet_.buttons();
      b.login = false;
      b.logout = true;
      sheet_.setButtons(b);
      show("ログインしました。");
      state_.loggedIn = true;
      b.disconnect = true;
      sheet_.setButtons(b);
      logLine("TCP接続: ログインしました\r\n");
    });
  } else if (buffer_.contains("NAK")) {
    show("ログインに失敗しました");
    watchdogTimer_ = false;
    sheet_.setWatchdogTimer(false);
    gate_.pause(3000ms, [this] { backToLoggedOut(nullptr, "TCP接続: ログイン失敗\r\n"); });
  }
}

// After a refused login or a logout: connected, not logged in, Login offered again.
void TcpLink::backToLoggedOut(const char* consoleUtf8, const char* logUtf8) {
  SheetButtons b = sheet_.buttons();
  b.login = true;
  b.logout = false;
  sheet_.setButtons(b);
  state_.linkReady = false;
  buffer_.clear();
  mainControls(false, false, true);
  state_.loggedIn = false;
  if (consoleUtf8) show(consoleUtf8);
  b.disconnect = true;
  sheet_.setButtons(b);
  logLine(logUtf8);
}

HandlerResult TcpLink::dispatch(ReplyWord word) {
  for (auto& handler : handlers_) {
    const HandlerResult r = handler(word, state_.outstanding, *this);
    if (r != HandlerResult::NotMine) return r;
  }
  return HandlerResult::NotMine;
}

void TcpLink::etrFallback() {
  switch (state_.outstanding) {
    case code::Rqinf:
    case code::Rqdat:
    case code::Rinit:
    case code::Rseti:
    case code::Wrtcl:
    case code::Chidever: {
      std::string payload = buffer_.text();
      TrimReply(payload);
      console_.showConsole(payload);
      break;
    }
    case code::Rrtcl:
      console_.showConsole(buffer_.text());
      break;
    case code::Notifications:
      if (!windows_.eventMonitorOpen) state_.outstanding = code::None;
      break;
    default:
      break;
  }
}

void TcpLink::replyPath(std::string_view) {
  if (state_.logoutPending) {
    state_.logoutPending = false;
    if (buffer_.contains("ACK")) {
      gate_.pause(3000ms, [this] { backToLoggedOut("ログアウトしました。", "TCP接続: ログアウトしました\r\n"); });
      return;
    }
  }

  if (buffer_.contains("ETR\r\n")) {
    if (state_.outstanding != code::Notifications && buffer_.contains("EQUAK")) {
      state_.outstanding = code::Notifications;
      buffer_.clear();  // the notification is dropped
    }
    const HandlerResult r = dispatch(ReplyWord::Etr);
    if (r == HandlerResult::NotMine) etrFallback();
    if (r != HandlerResult::StepDone) {
      buffer_.clear();
      restoreSheetButtons();
    }
  } else if (buffer_.contains("NAK")) {
    if (neitherWindowOpen()) show("NAK...");
    const HandlerResult r = dispatch(ReplyWord::Nak);
    // Settings writes and deletions have their own answer; every other refusal is logged here,
    // whoever else takes note of it (the data window stops its watchdog).
    if (state_.outstanding != code::Wsall && state_.outstanding != code::Wqclr)
      logLine("データ管理: NAK を受信しました (TCP)\r\n");
    if (r != HandlerResult::StepDone) buffer_.clear();
  } else if (buffer_.contains("ETW")) {
    const HandlerResult r = dispatch(ReplyWord::Etw);
    if (r == HandlerResult::NotMine && neitherWindowOpen()) console_.showConsole(buffer_.text());
    if (r != HandlerResult::StepDone) buffer_.clear();
  } else if (buffer_.contains("ACK")) {
    if (neitherWindowOpen()) console_.showConsole(buffer_.text());
    dispatch(ReplyWord::Ack);
  } else if (buffer_.contains("EQEND")) {
    if (!buffer_.contains("\nEND")) return;  // the summary is not complete yet
    const HandlerResult r = dispatch(ReplyWord::EqEnd);
    if (r == HandlerResult::NotMine && !windows_.eventMonitorOpen) buffer_.clear();
  } else if (buffer_.contains("\nEND")) {
    const HandlerResult r = dispatch(ReplyWord::End);
    if (r == HandlerResult::NotMine && !windows_.eventMonitorOpen) buffer_.clear();
  }
}

}  // namespace zadezi
