#pragma once
// The main window: the three connection sheets, the command console's controls, the buttons that
// open the other windows, the menu, exit confirmation and the shutdown order.
#include "app/AppState.h"
#include "app/MainRules.h"
#include "app/ProgramLog.h"

#include <QMainWindow>

#include <functional>
#include <memory>

namespace Ui { class MainWindow; }
class QComboBox;
class QDialog;
class QPlainTextEdit;
class QPushButton;

namespace zadezi {

class UnitLinks;
class ComSheet;
class TcpSheet;
class ModemSheet;
class ConsoleController;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Runs a modal dialog; tests replace it to answer the dialog instead of blocking.
  using DialogRunner = std::function<int(QDialog&)>;

  // links: the one owner of the links, built by main() (or a test) before the window.
  MainWindow(AppContext& app, ProgramLog& programLog, UnitLinks& links, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Initialisation in its fixed order; returns false when it stopped early.
  bool initialise();

  // Controls the subsystems work with.
  QPlainTextEdit* consoleOutput() const;
  QComboBox* commandCombo() const;
  QComboBox* fileNoCombo() const;
  QPushButton* sendButton() const;
  QPushButton* stopButton() const;
  QPushButton* eventMonitorButton() const;
  ComSheet* comSheet() const { return comSheet_; }
  TcpSheet* tcpSheet() const { return tcpSheet_; }
  ModemSheet* modemSheet() const { return modemSheet_; }
  ConsoleController* console() const { return console_; }

  // Send, 設定, command combo, file No. combo and データ管理, together.
  void setCommandControlsEnabled(bool enabled);
  // Re-applies the enabling of the current tab (after a link state change).
  void applyTabControls();

  // Enables a menu item by its id for 1, greys it for any other value.
  void enableMenuItem(int id, int value);

  void setDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }
  // Runs the exit confirmation for a trigger; true when the program is to end.
  bool confirmExit(ExitTrigger trigger);
  bool shutDown() const { return shutDown_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void onTabChanged(int index);
  void onExitCommand();
  void onSendClicked();
  void onStopClicked();
  void openSettings();
  void openDataManagement();
  void openEventMonitor();
  void openProgramSettings();
  void startFilterProgram();
  void shutdown();
  void notYetAvailable(const char* what);

  AppContext& app_;
  ProgramLog& programLog_;
  UnitLinks& links_;
  std::unique_ptr<Ui::MainWindow> ui_;
  ComSheet* comSheet_ = nullptr;
  TcpSheet* tcpSheet_ = nullptr;
  ModemSheet* modemSheet_ = nullptr;
  ConsoleController* console_ = nullptr;
  DialogRunner runDialog_;
  bool shutDown_ = false;
};

}  // namespace zadezi
