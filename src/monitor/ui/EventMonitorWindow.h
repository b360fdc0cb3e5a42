#pragma once
// The event monitor window (UD_DUDP): the value lines and the large class display, the message
// text box, the four receive channels' buttons, the hold settings, the log save and the remote
// trigger. What it decides lives in EventMonitor; this class moves bytes, clicks and ticks.
#include "app/AppState.h"
#include "link/TcpServer.h"
#include "link/TcpSocket.h"
#include "link/UdpSocket.h"
#include "link/UnitLinks.h"
#include "link/WindowLink.h"
#include "monitor/EventMonitor.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include <deque>
#include <memory>

namespace Ui {
class EventMonitorDialog;
}

namespace zadezi {

// links: the program's one owner of the links (the COM channel runs on its WindowLink, the TCP
// client channel on its TCP/IP link).
class EventMonitorWindow : public QDialog, private EventMonitorView {
  Q_OBJECT
 public:
  EventMonitorWindow(AppContext& app, UnitLinks& links, QWidget* parent = nullptr);
  ~EventMonitorWindow() override;

  Ui::EventMonitorDialog& ui() { return *ui_; }
  EventMonitor& core() { return core_; }
  // The bound UDP port / listening port while the channel runs, else 0.
  int udpPort() const;
  int serverPort() const;
  bool timerRunning() const { return timer_.isActive(); }

 public slots:
  void done(int result) override;

 private:
  // EventMonitorView
  void showLine(int control, const std::string& cp932) override;
  void showMessages(const std::string& cp932) override;
  void notice(const std::string& text, const std::string& caption, Icon icon) override;
  // The COM receiver: the WindowLink's client. It outlives the window when the window closes
  // during a run, until the link reports the run's end.
  class ComReceiver;
  friend class ComReceiver;
  void onComChunk(std::string_view chunk);
  void onComLineFailed();

  void startCom();
  void stopCom();
  void comEnded();
  void startTcpClient();
  void stopTcpClient();
  void registerOnLink();
  void startUdp();
  void stopUdp();
  void startServer();
  void stopServer();
  void closeAccepted();
  void resetClicked();
  void saveLog();
  void remoteTrigger();
  void startTimer();
  void stopTimer();
  void stoppedButtons();
  bool tcpClientOffered() const;
  bool linkConnected() const;
  bool v200() const;
  void logLine(const char* utf8Text);
  void writeSettings();
  void refreshMessages();

  AppContext& app_;
  UnitLinks& links_;
  std::unique_ptr<Ui::EventMonitorDialog> ui_;
  MonitorSettings settings_;
  EventMonitor core_;
  QTimer timer_;
  QFont largeFont_;
  std::unique_ptr<UdpSocket> udp_;
  std::unique_ptr<TcpServer> server_;
  std::unique_ptr<TcpSocket> accepted_;
  bool triggerPending_ = false;
  std::unique_ptr<ComReceiver> com_;
  Registration replies_;  // the TCP client's handler on the link's reply router
  // The link's chunk hook holds this weakly: once the window is gone it is no longer its.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::function<void(std::string_view)> previousChunkHook_;
  std::function<void()> previousDisconnectHook_;
  bool udpOn_ = false;
  bool comOn_ = false;
  bool tcpClientOn_ = false;
  bool closed_ = false;
  // Message boxes wait until the handling that raised them has returned.
  std::deque<std::pair<std::string, std::string>> notices_;
  bool noticeShowing_ = false;
  // The text box is refreshed once per turn of the event loop, however many messages came.
  bool refreshPending_ = false;
  QElapsedTimer lastRefresh_;
};

}  // namespace zadezi
