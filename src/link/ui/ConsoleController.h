#pragma once
// The main window's command console: Send and Stop over the link of the chosen tab, the COM
// sheet's list of running exchanges and the per-port one-second timers.
#include "app/AppState.h"
#include "link/LinkSettings.h"
#include "link/LinkViews.h"
#include "link/SerialConsole.h"
#include "link/UnitLinks.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace zadezi {

class ComSheet;
class TcpSheet;

// The main window's parts the console works with.
struct ConsoleWidgets {
  QPlainTextEdit* output = nullptr;
  QComboBox* command = nullptr;
  QComboBox* fileNo = nullptr;
  QPushButton* send = nullptr;
  QPushButton* stop = nullptr;
  QPushButton* eventMonitor = nullptr;
  QPushButton* settings = nullptr;
  // All of CommandControls together.
  std::function<void(bool)> setCommandControls;
};

class ConsoleController : public QObject, private ConsoleView, private PortListView {
  Q_OBJECT
 public:
  ConsoleController(AppContext& app, UnitLinks& links, ConsoleWidgets widgets, ComSheet& comSheet,
                    TcpSheet& tcpSheet, QObject* parent = nullptr);
  ~ConsoleController() override;

  void send();
  void stop();
  // The settings button and shutdown: every running COM exchange is asked to end; at program
  // exit each release is logged when LOGSV is 1.
  void stopSerialExchanges(bool atExit = false);
  // 設定 on the モデム tab: a console exchange over the call ends first, so the settings window
  // finds the call's port free.
  void stopModemExchange();
  const SerialConsole& serial() const { return *serial_; }
  // The console text that is about to be shown (the widget is updated once per event-loop pass).
  QString pendingText() const { return pending_; }

 private:
  // ConsoleView
  void showConsole(std::string_view text) override;
  void setCommandControls(CommandControls state) override;
  void setStopEnabled(bool enabled) override;
  void setEventMonitorEnabled(bool enabled) override;
  void exchangeFinished(int slot) override;
  // PortListView
  void insertRow(int row, const std::string& port, const std::string& state, int slotNumber) override;
  void removeRow(int row) override;
  void setPortTimer(int slot, bool running) override;

  void flushConsole();

  // What the serial console asks of the window. The end of its exchange re-enables the controls
  // by the chosen tab: on COM all of them; on TCP/IP the commands only while that link is ready;
  // on the modem tab nothing (that tab's controls follow the modem line).
  class SerialView final : public ConsoleView {
   public:
    explicit SerialView(ConsoleController& c) : c_(c) {}
    void showConsole(std::string_view text) override { c_.showConsole(text); }
    void setCommandControls(CommandControls state) override;
    void setStopEnabled(bool enabled) override;
    void setEventMonitorEnabled(bool enabled) override;
    void exchangeFinished(int slot) override { c_.exchangeFinished(slot); }

   private:
    ConsoleController& c_;
  };

  AppContext& app_;
  UnitLinks& links_;
  ConsoleWidgets w_;
  // The sheets may go first when the main window is destroyed.
  QPointer<ComSheet> comSheet_;
  QPointer<TcpSheet> tcpSheet_;
  SerialView serialView_{*this};
  std::unique_ptr<SerialConsole> serial_;
  std::array<std::unique_ptr<QTimer>, PortSlotCount> portTimers_;
  QString pending_;
  bool flushQueued_ = false;
};

}  // namespace zadezi
