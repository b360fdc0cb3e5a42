/*
 * Runs the event monitor dialog: it starts and stops the four receive channels and passes what
 * they receive to core_, which hands back lines, messages and notices to show. COM comes through
 * ComReceiver, UDP and the TCP server through socket callbacks, and the TCP client through a
 * handler and hooks on the existing link. The flags comOn_, udpOn_ and tcpClientOn_ and the
 * buttons follow the running channel. Everything that calls back into the window is detached in
 * done(), which has to run once before the window is gone.
 */
#include "EventMonitorWindow.h"

#include "app/Cp932.h"
#include "app/Files.h"
#include "app/TextUtil.h"
#include "app/ui/Controls.h"
#include "link/TcpLink.h"
#include "monitor/MessageTextBox.h"
#include "monitor/PushedWaveformSave.h"
#include "ui_UD_DUDP.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace zadezi {
namespace {

constexpr size_t kLogSaveLimit = 36383;  // what the save reads of the text box

int portField(const QLineEdit* edit) { return ReadSaturatedInt(toCp932(edit->text())); }

// Closes a connection the way the unit expects: shut down both ways, 200 ms later close.
void closeGently(std::unique_ptr<TcpSocket> socket) {
  if (!socket) return;
  // The callbacks go first, so neither the shutdown nor the wait can call back into a window that
  // has dropped this connection.
  socket->onBytes = nullptr;
  socket->onClosed = nullptr;
  socket->onReceiveFailed = nullptr;
  socket->shutdown();
  // Shared ownership lets the timer's lambda hold the socket and still be copyable; the socket is
  // released with the lambda.
  std::shared_ptr<TcpSocket> held(std::move(socket));
  // No context object is given, so the close still happens when the window is destroyed during the
  // 200 ms.
  QTimer::singleShot(200, [held] { held->close(); });
}

}  // namespace

// Stands between the window link and the window, because the link's run can outlast the window.
// With window_ null, chunks and failures are ignored and only onFinished still has work to do.
class EventMonitorWindow::ComReceiver final : public WindowLinkClient {
 public:
  explicit ComReceiver(EventMonitorWindow* w) : window_(w) {}
  // The window goes: with the run still ending, this stays (held here) until onFinished.
  static void orphan(std::unique_ptr<ComReceiver> r, bool running) {
    r->window_ = nullptr;
    // If nothing is running, no onFinished is awaited and the receiver is destroyed on return.
    if (running) orphans().push_back(std::move(r));
  }
  void onChunk(std::string_view chunk) override {
    if (window_) window_->onComChunk(chunk);
  }
  void onTimeout(WindowTimeout) override {}
  void onLineFailed(const std::string&) override {
    if (window_) window_->onComLineFailed();
  }
  void onFinished() override {
    if (!window_) {
      // This destroys the receiver itself, so nothing of it may be touched afterwards.
      std::erase_if(orphans(), [this](const auto& r) { return r.get() == this; });
      return;
    }
    window_->comEnded();
  }

 private:
  static std::vector<std::unique_ptr<ComReceiver>>& orphans() {
    // Static, because the list has to outlive the window that put a receiver into it.
    static std::vector<std::unique_ptr<ComReceiver>> held;
    return held;
  }
  EventMonitorWindow* window_;
};

EventMonitorWindow::EventMonitorWindow(AppContext& app, UnitLinks& links, QWidget* parent)
    : QDialog(parent),
      app_(app),
      links_(links),
      ui_(std::make_unique<Ui::EventMonitorDialog>()),
      core_(settings_, app.log, *this) {
  ui_->setupUi(this);
  ui_->autoLogCombo->hide();
  ui_->autoLogComboLabel->hide();
  const ProgramSettings& s = app_.settings;
  settings_.displayMode = s.logDisp;
  settings_.holdSeconds = holdSecondsForIndex(s.logTime);
  settings_.rcvTime = s.rcvTime;
  settings_.sp0 = s.sp0;
  settings_.detailedLog = s.detailedLog();

  core_.open();
  const EventMonitorPorts ports = readEventMonitorPorts(app_.ini);
  for (int i = 1; i <= kComPortCount; ++i) ui_->comCombo->addItem(QString("COM%1").arg(i));
  // A stored port outside the list selects nothing, and startCom then refuses to open because the
  // index is below 0.
  ui_->comCombo->setCurrentIndex(ports.com >= 0 && ports.com < kComPortCount ? ports.com : -1);
  ui_->displayModeCombo->addItems({QString::fromUtf8("最大値"), QString::fromUtf8("最新")});
  ui_->displayModeCombo->setCurrentIndex(s.logDisp >= 0 && s.logDisp < 2 ? s.logDisp : -1);
  for (const char* item : {"1分", "10分", "30分", "60分", "常に保持"}) ui_->holdTimeCombo->addItem(QString::fromUtf8(item));
  ui_->holdTimeCombo->setCurrentIndex(s.logTime >= 0 && s.logTime < 5 ? s.logTime : -1);
  for (int i = 1; i <= 10; ++i) ui_->intervalCombo->addItem(QString::number(i));
  // The setting counts from 1 and the combo from 0: a stored 3 selects index 2, and the handler
  // below adds the 1 again.
  ui_->intervalCombo->setCurrentIndex(s.rcvTime >= 1 && s.rcvTime <= 10 ? s.rcvTime - 1 : -1);
  ui_->udpPortEdit->setText(QString::number(ports.udpPort));
  ui_->tcpServerPortEdit->setText(QString::number(ports.tcpServerPort));

  stoppedButtons();
  ui_->comStopButton->setEnabled(false);
  ui_->udpStopButton->setEnabled(false);
  ui_->triggerButton->setEnabled(false);
  ui_->tcpStopButton->setEnabled(false);
  ui_->serverStopButton->setEnabled(false);
  ui_->tcpServerPortEdit->setEnabled(v200());

  largeFont_ = QFont(QString::fromUtf8("ＭＳ ゴシック"));
  largeFont_.setPixelSize(90);
  largeFont_.setBold(true);
  ui_->largeClass->setFont(largeFont_);

  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { core_.TimerTick(); });
  connect(ui_->comStartButton, &QPushButton::clicked, this, &EventMonitorWindow::startCom);
  connect(ui_->comStopButton, &QPushButton::clicked, this, &EventMonitorWindow::stopCom);
  connect(ui_->tcpStartButton, &QPushButton::clicked, this, &EventMonitorWindow::startTcpClient);
  connect(ui_->tcpStopButton, &QPushButton::clicked, this, &EventMonitorWindow::stopTcpClient);
  connect(ui_->udpStartButton, &QPushButton::clicked, this, &EventMonitorWindow::startUdp);
  connect(ui_->udpStopButton, &QPushButton::clicked, this, &EventMonitorWindow::stopUdp);
  connect(ui_->serverStartButton, &QPushButton::clicked, this, &EventMonitorWindow::startServer);
  connect(ui_->serverStopButton, &QPushButton::clicked, this, &EventMonitorWindow::stopServer);
  connect(ui_->resetButton, &QPushButton::clicked, this, &EventMonitorWindow::resetClicked);
  connect(ui_->saveLogButton, &QPushButton::clicked, this, &EventMonitorWindow::saveLog);
  connect(ui_->triggerButton, &QPushButton::clicked, this, &EventMonitorWindow::remoteTrigger);
  connect(ui_->closeButton, &QPushButton::clicked, this, [this] {
    logLine("地震発生情報: 終了ボタンが押されました\r\n");
    done(0);
  });
  // activated comes only from the user's choice, not from setCurrentIndex, so filling the combos
  // above does not write to the settings.
  connect(ui_->comCombo, &QComboBox::activated, this, [this](int i) { app_.settings.com = i; });
  connect(ui_->displayModeCombo, &QComboBox::activated, this, [this](int i) {
    app_.settings.logDisp = i;
    settings_.displayMode = i;
  });
  connect(ui_->intervalCombo, &QComboBox::activated, this, [this](int i) {
    app_.settings.rcvTime = i + 1;
    settings_.rcvTime = i + 1;
  });
  connect(ui_->autoLogCombo, &QComboBox::activated, this, [this](int i) { app_.settings.dispLog = i; });
  connect(ui_->holdTimeCombo, &QComboBox::activated, this, [this](int i) {
    app_.settings.logTime = i;
    settings_.holdSeconds = holdSecondsForIndex(i);
    // Choosing a hold time starts the timer even with no channel running; if it already runs, this
    // changes nothing.
    startTimer();
  });

  core_.onWaveform = [this](const PushedWaveform& w) {
    // The folder is read when a record arrives, so a changed data path applies to the next record.
    SavePushedWaveform(pathFromCp932(app_.settings.dataPath), w, app_.log);
  };
  registerOnLink();
  logLine("地震発生情報表示\r\n");
}

EventMonitorWindow::~EventMonitorWindow() {
  // A window destroyed without having been closed goes through the same end, so its callbacks are
  // detached and its settings written.
  if (!closed_) done(0);
}

bool EventMonitorWindow::v200() const { return app_.settings.firmware() == FirmwareGeneration::V200; }
bool EventMonitorWindow::linkConnected() const { return links_.tcp().isConnected(); }
// The client channel uses the link that is already open, so it needs a connected link in no-login
// mode that is ready, and it is not offered for V200.
bool EventMonitorWindow::tcpClientOffered() const {
  if (v200() || !linkConnected()) return false;
  const TcpLinkState& s = links_.tcp().state();
  return s.noLoginMode && s.linkReady;
}

void EventMonitorWindow::logLine(const char* utf8Text) { app_.log.line(sj(utf8Text)); }

// 0 means that the channel is not running.
int EventMonitorWindow::udpPort() const { return udp_ ? udp_->localPort() : 0; }
int EventMonitorWindow::serverPort() const { return server_ ? server_->localPort() : 0; }

// The start buttons of a window where no channel runs.
void EventMonitorWindow::stoppedButtons() {
  ui_->udpStartButton->setEnabled(true);
  ui_->comStartButton->setEnabled(true);
  ui_->tcpStartButton->setEnabled(tcpClientOffered());
  ui_->serverStartButton->setEnabled(v200());
  if (!v200()) ui_->serverStopButton->setEnabled(false);
}

void EventMonitorWindow::showLine(int control, const std::string& cp932) {
  // A control number that has no label here is ignored.
  if (auto* label = findControl<QLabel>(this, control)) label->setText(fromCp932(cp932));
}

// Laying out 400 lines costs far more than taking a message in: under a flood the text box is
// redrawn at most ten times a second (the value lines are shown at once).
void EventMonitorWindow::showMessages(const std::string&) {
  // The text passed in is not used: the redraw reads the whole text from core_, so any number of
  // messages before it need only one redraw.
  if (refreshPending_) return;
  refreshPending_ = true;
  // A redraw 30 ms ago makes this one wait 70 ms; after 100 ms or more, or before the first one,
  // it comes as soon as the event loop turns.
  const qint64 since = lastRefresh_.isValid() ? lastRefresh_.elapsed() : 1000;
  QTimer::singleShot(since >= 100 ? 0 : static_cast<int>(100 - since), this, [this] { refreshMessages(); });
}

void EventMonitorWindow::refreshMessages() {
  refreshPending_ = false;
  lastRefresh_.start();
  ui_->messageBox->setPlainText(fromCp932(core_.messages()));
  // New text is at the end on UDP and the TCP server, at the top elsewhere.
  QScrollBar* bar = ui_->messageBox->verticalScrollBar();
  bar->setValue(udpOn_ || server_ ? bar->maximum() : 0);
}

void EventMonitorWindow::notice(const std::string& text, const std::string& caption, Icon icon) {
  (void)icon;
  // Notices are queued and shown from the event loop, one after another, so the code that reports
  // one is not held up by a message box.
  notices_.emplace_back(text, caption);
  // More than one entry means that a timer is already set, and a notice that comes in while one is
  // showing is picked up by the running loop.
  if (noticeShowing_ || notices_.size() > 1) return;
  QTimer::singleShot(0, this, [this] {
    while (!notices_.empty() && !closed_) {
      noticeShowing_ = true;
      // Copies, so the texts do not depend on the queue while the message is showing. The entry is
      // removed only afterwards.
      auto [t, c] = notices_.front();
      app_.op.message(t, c, Icon::None);
      notices_.pop_front();
      noticeShowing_ = false;
    }
    // Reached with entries left only when the window has closed; those are not shown any more.
    notices_.clear();
  });
}

void EventMonitorWindow::startTimer() {
  // A running timer is left alone, and with it the hold that began at its start.
  if (timer_.isActive()) return;
  timer_.start();
  core_.startHold();
  if (settings_.detailedLog) logLine("地震発生情報: タイマーを起動しました\r\n");
}

void EventMonitorWindow::stopTimer() { timer_.stop(); }

void EventMonitorWindow::startCom() {
  logLine("地震発生情報: COM接続ボタンが押されました\r\n");
  const int index = ui_->comCombo->currentIndex();
  const std::string name = toCp932(ui_->comCombo->currentText()).substr(0, 13);
  WindowLink& line = links_.window();
  // The window link carries one run at a time. After a stop it can still be busy until the
  // receiver has ended, and a start is refused until then.
  if (index < 0 || line.busy()) {
    app_.op.message(sj("ポートのオープンに失敗しました。"), "Error", Icon::Error);
    return;
  }
  const std::string device = app_.settings.devicePath(index);
  // The receiver reads 12 bytes at a time and its rules are written for such pieces; the chunks
  // come unframed.
  line.setRaw(true);
  // The receiver is kept for later starts, since the link holds a reference to it while a run goes
  // on.
  if (!com_) com_ = std::make_unique<ComReceiver>(this);
  const SerialOpenResult::Status opened = line.open(device, app_.settings.portTemplate, *com_, MonitorReadSize);
  if (opened != SerialOpenResult::Opened) {
    app_.op.message(sj(opened == SerialOpenResult::OpenFailed ? "ポートのオープンに失敗しました。"
                                                               : "ポートの初期化に失敗しました。"),
                    "Error", Icon::Error);
    app_.log.line(SerialFailureLogLine(sj("地震発生情報: "), name, device, line.openFailure()));
    return;
  }
  core_.comStarted();
  // Set only after a successful open; until then onComChunk drops whatever it is given.
  comOn_ = true;
  startTimer();
  // Only one of these channels may be started at a time, so the other start buttons are locked
  // until COM ends.
  for (QPushButton* b : {ui_->comStartButton, ui_->udpStartButton, ui_->udpStopButton, ui_->tcpStartButton,
                         ui_->serverStartButton})
    b->setEnabled(false);
  ui_->comStopButton->setEnabled(true);
  if (app_.settings.firmware() != FirmwareGeneration::V120) ui_->triggerButton->setEnabled(true);
  logLine("地震発生情報: 接続 (COM)\r\n");
}

void EventMonitorWindow::onComChunk(std::string_view chunk) {
  // Chunks can still come between the stop request and onFinished; they are dropped here.
  if (comOn_) core_.onComPiece(chunk);
}

void EventMonitorWindow::onComLineFailed() {
  links_.window().message("ERROR: ReadFile", "ERROR", Icon::Error);
  comOn_ = false;
  stopTimer();
  links_.window().stop();  // the end comes as onFinished: COM受信開始 back
}

void EventMonitorWindow::stopCom() {
  logLine("地震発生情報: COM接続停止ボタンが押されました\r\n");
  stopTimer();
  // Cleared before the stop, so nothing that arrives while the run is ending reaches core_.
  comOn_ = false;
  links_.window().stop();
  // The event state is shared by the channels, so it is left alone while UDP still receives.
  if (!udpOn_) core_.clearEventActive();
  ui_->udpStartButton->setEnabled(true);
  if (app_.settings.firmware() != FirmwareGeneration::V120) ui_->triggerButton->setEnabled(false);
  ui_->tcpStartButton->setEnabled(tcpClientOffered());
  ui_->serverStartButton->setEnabled(v200());
  logLine("地震発生情報: 停止 (COM)\r\n");
  // COM受信開始 comes back once the receiver has ended (onFinished).
}

// Reached through ComReceiver::onFinished, after a stop as well as after a line failure. Only here
// does the COM start button come back, because an earlier press would find the link busy.
void EventMonitorWindow::comEnded() {
  comOn_ = false;
  stoppedButtons();
  ui_->comStopButton->setEnabled(false);
  ui_->triggerButton->setEnabled(false);
}

void EventMonitorWindow::registerOnLink() {
  // The hooks below are copied when someone else chains onto them, so a copy can outlive the
  // window. done() resets alive_, after which such a copy skips the window and only calls the
  // previous hook.
  std::weak_ptr<int> alive = alive_;
  // The handler leaves with its token when the window goes.
  replies_ = links_.tcp().router().add([this](ReplyWord word, CommandCode c, TcpLink& link) {
    // NotMine leaves the reply to the link's other handlers, so a closed monitor does not take
    // replies away from them.
    if (closed_ || !app_.windows.eventMonitorOpen) return HandlerResult::NotMine;
    if (!((word == ReplyWord::Etr && c == code::Notifications) || word == ReplyWord::EqEnd))
      return HandlerResult::NotMine;
    // Messages in the order they came; what has not completed stays with the link.
    std::string text = link.buffer().text();
    // Complete messages are taken out of text, and the rest goes back into the link's buffer,
    // where the next bytes are added to it. Without the assign the same messages would be
    // delivered again.
    core_.onTcpClientText(text);
    link.buffer().assign(text);
    link.restoreSheetButtons();
    return HandlerResult::StepDone;
  });
  // Disconnecting the TCP/IP link also closes the server channel's accepted connection.
  previousDisconnectHook_ = links_.tcp().hooks().disconnected;
  // The previous hook is captured by value, so the chain does not need the window's member once
  // the window is gone.
  links_.tcp().hooks().disconnected = [this, alive, previous = previousDisconnectHook_] {
    if (!alive.expired() && !closed_) closeAccepted();
    if (previous) previous();
  };
  previousChunkHook_ = links_.tcp().hooks().chunkReceived;
  links_.tcp().hooks().chunkReceived = [this, alive, previous = previousChunkHook_](std::string_view chunk) {
    if (!alive.expired() && !closed_) core_.onTcpClientChunk();
    if (previous) previous(chunk);
  };
}

void EventMonitorWindow::startTcpClient() {
  logLine("地震発生情報: TCP接続ボタンが押されました\r\n");
  core_.state().eventCount = 0;
  // No connection is opened here: the link is up already, and marking notifications as the
  // outstanding command is what turns it over to the monitor.
  links_.tcp().setOutstanding(code::Notifications);
  for (QPushButton* b : {ui_->tcpStartButton, ui_->comStartButton, ui_->udpStartButton}) b->setEnabled(false);
  ui_->tcpStopButton->setEnabled(true);
  ui_->triggerButton->setEnabled(true);
  tcpClientOn_ = true;
  core_.setTcpClientReception(true);
  startTimer();
}

void EventMonitorWindow::stopTcpClient() {
  links_.tcp().setOutstanding(code::ReadyNoLogin);
  tcpClientOn_ = false;
  core_.setTcpClientReception(false);
  ui_->triggerButton->setEnabled(false);
  ui_->tcpStopButton->setEnabled(false);
  for (QPushButton* b : {ui_->tcpStartButton, ui_->comStartButton, ui_->udpStartButton}) b->setEnabled(true);
  // Overrides the loop above for this one button, since the link may have been disconnected in the
  // meantime.
  ui_->tcpStartButton->setEnabled(tcpClientOffered());
  stopTimer();
}

void EventMonitorWindow::startUdp() {
  logLine("地震発生情報: UDP接続ボタンが押されました\r\n");
  core_.state().eventCount = 0;
  // Drops an unfinished message from an earlier run, which would otherwise be joined to the first
  // new bytes.
  core_.clearStream();
  const int port = portField(ui_->udpPortEdit);
  // Held locally until the bind succeeds, so a failed start just releases the socket and leaves
  // udp_ and the buttons as they were.
  auto udp = links_.udp().create();
  if (!udp) {
    app_.op.message(sj("UDPソケット作成失敗"), "ERROR", Icon::Error);
    logLine("地震発生情報: UDPソケット作成失敗 (UDP)\r\n");
    return;
  }
  // Port 0 would bind a port of the system's choosing, where no unit sends.
  if (port < 1 || port > 65535 || !udp->bind(port)) {
    app_.op.message(sj("UDP受信ポート番号の指定に失敗(bind)"), "", Icon::None);
    logLine("地震発生情報: 接続失敗 (UDP)\r\n");
    return;
  }
  udp->onDatagram = [this](std::string_view datagram) { core_.onStreamBytes(datagram); };
  udp->onCut = [this](size_t kept, size_t size) { core_.onDatagramCut(kept, size); };
  udp_ = std::move(udp);
  udpOn_ = true;
  startTimer();
  ui_->triggerButton->setEnabled(linkConnected());
  for (QPushButton* b : {ui_->udpStartButton, ui_->comStartButton, ui_->tcpStartButton, ui_->serverStartButton})
    b->setEnabled(false);
  ui_->udpStopButton->setEnabled(true);
  logLine("地震発生情報: 接続 (UDP)\r\n");
}

void EventMonitorWindow::stopUdp() {
  logLine("地震発生情報: UDP停止ボタンが押されました\r\n");
  if (udp_) {
    // Detached before the close, so the socket cannot deliver to core_ while it is going away.
    udp_->onDatagram = nullptr;
    udp_->onCut = nullptr;
    udp_->close();
    udp_.reset();
  }
  stopTimer();
  udpOn_ = false;
  stoppedButtons();
  ui_->udpStopButton->setEnabled(false);
  ui_->triggerButton->setEnabled(false);
  // The counterpart of the check in stopCom: the event state goes only when COM is not receiving
  // either.
  if (!comOn_) core_.clearEventActive();
  logLine("地震発生情報: 停止 (UDP)\r\n");
}

void EventMonitorWindow::startServer() {
  // The server channel is refused while the TCP/IP link is connected; the user has to disconnect
  // it first.
  if (linkConnected()) {
    app_.op.message(sj("TCP/IP接続されています。\r\n切断してください。"), "Error", Icon::Error);
    return;
  }
  const int port = portField(ui_->tcpServerPortEdit);
  core_.clearStream();
  core_.state().eventCount = 0;
  auto server = links_.tcpServers().create();
  // Both failures show the specific reason first and then the general message. server_ is not set
  // yet, so the listener is released on return.
  auto failed = [this](const char* first) {
    app_.op.message(sj(first), "", Icon::None);
    app_.op.message(sj("TCP接続に失敗しました。"), "Error", Icon::Error);
  };
  if (!server) return failed("ソケット作成失敗");
  if (port < 1 || port > 65535 || !server->listen(port, 1)) return failed("受信ポート番号の指定に失敗(bind)");
  server->onAccepted = [this](std::unique_ptr<TcpSocket> peer) {
    closeAccepted();  // a new connection replaces the old one
    peer->onBytes = [this](std::string_view bytes) { core_.onStreamBytes(bytes); };
    // Put off to the next turn of the event loop, because closeAccepted clears the peer's
    // callbacks and would otherwise destroy this one while it runs. With the window as context,
    // the call is dropped if the window goes first.
    peer->onClosed = [this] { QTimer::singleShot(0, this, [this] { closeAccepted(); }); };
    peer->onReceiveFailed = [this](const std::string&) {};  // the connection stays until it closes
    accepted_ = std::move(peer);
  };
  server_ = std::move(server);
  startTimer();
  for (QPushButton* b : {ui_->udpStartButton, ui_->comStartButton, ui_->serverStartButton}) b->setEnabled(false);
  ui_->serverStopButton->setEnabled(true);
}

// The move leaves accepted_ empty, so calling this again, or with no connection, does nothing.
void EventMonitorWindow::closeAccepted() { closeGently(std::move(accepted_)); }

void EventMonitorWindow::stopServer() {
  // The connection goes before the listener; it has its own 200 ms close, which does not need
  // server_.
  closeAccepted();
  if (server_) {
    server_->onAccepted = nullptr;
    server_->close();
    server_.reset();
  }
  stopTimer();
  for (QPushButton* b : {ui_->udpStartButton, ui_->comStartButton}) b->setEnabled(true);
  ui_->serverStartButton->setEnabled(v200());
  ui_->serverStopButton->setEnabled(false);
}

void EventMonitorWindow::resetClicked() {
  logLine("地震発生情報: ログをリセットボタンが押されました\r\n");
  core_.ResetDisplay();
  // The hold time starts anew, so what arrives after the reset gets its full time.
  core_.startHold();
}

void EventMonitorWindow::saveLog() {
  logLine("地震発生情報: ログ保存ボタンが押されました\r\n");
  const std::string& text = core_.messages();
  // Saves from the start of the text and does not split a double-byte character: if one would
  // begin on the last allowed byte, 36382 bytes are saved instead of 36383. A shorter text is
  // saved whole.
  const std::string_view saved = std::string_view(text).substr(0, cp932Boundary(text, kLogSaveLimit));
  const std::string name = FormatNow(3, app_.wallClock.now()) + "__EQ_LOG.txt";
  const auto path = pathFromCp932(app_.settings.dataPath) / name;
  if (!WriteFileAtomically(path, saved)) {
    app_.op.message(pathToCp932(path) + sj(" は開けません。"), "FOpen_API", Icon::Error);
  }
}

void EventMonitorWindow::remoteTrigger() {
  // A connected TCP/IP link takes precedence over COM, and there the trigger is sent only while
  // the client channel receives.
  if (linkConnected()) {
    if (tcpClientOn_) links_.tcp().send("RTTRG\r\n");
    return;
  }
  if (comOn_) {
    if (!links_.window().running()) {
      logLine("地震発生情報: 接続されていません (時刻修正 COM) \r\n");
      return;
    }
    // One trigger on the wire, however often the button is pressed during the pause.
    if (triggerPending_) return;
    triggerPending_ = true;
    // With the window as context, the write is dropped if the window is destroyed during the
    // pause.
    QTimer::singleShot(500, this, [this] {
      triggerPending_ = false;
      // COM may have been stopped in the half second, so both conditions are checked again before
      // the write.
      if (!comOn_ || !links_.window().running()) return;
      links_.window().writeLine("RTTRG");  // shows "ERROR: COM_Write_Port" itself
    });
    return;
  }
  // With neither the link nor COM in use there is nowhere to send, so the button is switched off.
  ui_->triggerButton->setEnabled(false);
}

void EventMonitorWindow::writeSettings() {
  EventMonitorPorts ports;
  // A negative entry is stored as 0, which startUdp and startServer refuse as a port.
  ports.udpPort = std::max(0, portField(ui_->udpPortEdit));
  ports.tcpServerPort = std::max(0, portField(ui_->tcpServerPortEdit));
  // Taken from the settings and not from the combo, whose index is -1 when nothing is selected.
  ports.com = app_.settings.com;
  writeEventMonitorSettings(app_.ini, ports, app_.settings);
}

void EventMonitorWindow::done(int result) {
  // A later call, such as the destructor's after a normal close, must not detach and write a
  // second time.
  if (closed_) {
    QDialog::done(result);
    return;
  }
  // Set first, so hooks, reply handler and notice loop already turn away while the rest is taken
  // down.
  closed_ = true;
  // The receiver stops before the settings are written.
  comOn_ = false;
  // Read before the stop, because it decides whether the receiver must be kept until onFinished or
  // can go at once.
  const bool running = links_.window().busy();
  if (running) links_.window().stop();
  if (com_) ComReceiver::orphan(std::move(com_), running);
  TcpLink& tcp = links_.tcp();
  // Only the monitor's own mark is taken back; another command that is outstanding by now stays as
  // it is.
  if (tcp.outstanding() == code::Notifications) tcp.setOutstanding(code::ReadyNoLogin);
  tcp.hooks().chunkReceived = previousChunkHook_;
  tcp.hooks().disconnected = previousDisconnectHook_;
  // Releasing the token removes the reply handler, which captures this window.
  replies_.reset();
  alive_.reset();
  if (udp_) {
    udp_->onDatagram = nullptr;
    udp_->onCut = nullptr;
    udp_->close();
    udp_.reset();
  }
  closeAccepted();
  if (server_) {
    server_->onAccepted = nullptr;
    server_->close();
    server_.reset();
  }
  // Reads the port fields, so it has to run while the controls still exist.
  writeSettings();
  timer_.stop();
  // Comes after all channels are detached, so no further loss can be added, and before the closing
  // log line.
  core_.flushLosses();
  logLine("地震発生情報終了\r\n");
  app_.windows.eventMonitorOpen = false;
  QDialog::done(result);
}

}  // namespace zadezi
