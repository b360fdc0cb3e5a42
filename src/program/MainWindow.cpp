/*
 * Builds the three connection tabs and the console, passes button and menu clicks on to them,
 * opens the other windows as modal dialogs and ends the program. The sheets and the console exist
 * only once initialise() has run; until then their pointers are null, so code that can be reached
 * earlier tests them. The selected tab sets app_.connectionKind, and applyTabControls() turns that
 * and the link states into enabled or greyed buttons. The exit command, the close box and a
 * termination signal all end in shutdown(), which does its work once.
 */
#include "MainWindow.h"

#include "app/ui/ProgramSettingsDialog.h"
#include "app/Cp932.h"
#include "app/TextUtil.h"
#include "link/ui/ComSheet.h"
#include "link/ui/ConsoleController.h"
#include "link/ui/ModemSheet.h"
#include "link/ui/TcpSheet.h"
#include "link/UnitLinks.h"
#include "monitor/ui/EventMonitorWindow.h"
#include "records/ui/DataManagementWindow.h"
#include "settings/ui/SettingsWindow.h"
#include "ui_UD_MAINDLG.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QShortcut>

#include <csignal>
#include <cstdio>
#include <filesystem>

namespace zadezi {

// Sets up the form only. runDialog_ starts as a plain blocking exec(), and settingsState_ is
// created once here so that each settings window opened later works on the same state.
MainWindow::MainWindow(AppContext& app, ProgramLog& programLog, UnitLinks& links, QWidget* parent)
    : QMainWindow(parent),
      app_(app),
      programLog_(programLog),
      links_(links),
      ui_(std::make_unique<Ui::MainWindow>()),
      runDialog_([](QDialog& d) { return d.exec(); }),
      settingsState_(std::make_unique<settings::SettingsState>()) {
  ui_->setupUi(this);
  ui_->hiddenButton1->hide();
}

// A window deleted without a confirmed exit still goes through the shutdown steps, while ui_ and
// the child sheets they use are alive.
MainWindow::~MainWindow() {
  if (!shutDown_) shutdown();
}

bool MainWindow::initialise() {
  setWindowTitle("DOVededi");

  // Settings, then the console's preset lists.
  const std::string workDir = pathToCp932(app_.workingDirectory).substr(0, 1023);
  // workDir holds at most 1023 bytes of CP932 text, so the settings reader gets a longer path
  // shortened.
  app_.settings = readProgramSettings(app_.ini, workDir);
  for (const auto& preset : commandPresets()) ui_->commandCombo->addItem(QString::fromStdString(preset));
  // Index and number differ by one: index 0 is file 1, index 62 is file 63.
  for (int i = 1; i <= 63; ++i) ui_->fileNoCombo->addItem(QString::number(i));
  ui_->commandCombo->setCurrentIndex(0);
  ui_->fileNoCombo->setCurrentIndex(0);

  app_.windows = WindowFlags{};

  // The day's operation log; a second instance runs without one.
  const auto logFolder = app_.workingDirectory / kLogFolderName;
  if (!IsDirectory(logFolder)) {
    // With an error_code a failed creation throws nothing, and start-up goes on to open the log.
    std::error_code ec;
    std::filesystem::create_directory(logFolder, ec);
  }
  const auto logFile = logFilePath(app_.workingDirectory, QDate::currentDate());
  if (!programLog_.open(logFile)) {
    const std::string text = pathToCp932(logFile) + sj(" は開けません。");
    // The same box either way; the detail (and standard error) tells the two causes apart.
    const std::string reason = programLog_.heldElsewhere()
                                   ? sj("別のZADeziがこのログファイルを使用しています。")
                                   : sj("システムのエラー: ") + toCp932(QString::fromLocal8Bit(programLog_.failure().c_str()));
    std::fprintf(stderr, "%s %s\n", utf8(text).c_str(), utf8(reason).c_str());
    app_.op.messageWithDetail(text, "FOpen_API", Icon::Error, reason);
  }
  // A conf.ini that exists but cannot be read: the run goes on defaults and the file is kept.
  if (const auto why = app_.ini.unreadable()) {
    const std::string text = sj("conf.ini を読み込めません。既定値で動作し、conf.ini は変更しません。");
    app_.log.line(sj("メイン: conf.ini を読み込めません (") + *why + ")\r\n");
    app_.op.messageWithDetail(text, "ZADezi", Icon::Warning, pathToCp932(app_.ini.path()) + "\r\n" + *why);
  }

  // Qt's parent-child ownership deletes the sheets and the console with this window, so the
  // members are plain pointers that own nothing.
  comSheet_ = new ComSheet(app_, this);
  links_.refreshSettings();
  tcpSheet_ = new TcpSheet(app_, links_, this);
  modemSheet_ = new ModemSheet(app_, this);
  // The tab order is fixed: onTabChanged() casts the tab index straight to ConnectionKind, so
  // moving or inserting a tab means changing that enum as well.
  ui_->connectionTabs->addTab(comSheet_, "COM");
  ui_->connectionTabs->addTab(tcpSheet_, "TCP/IP");
  ui_->connectionTabs->addTab(modemSheet_, QString::fromUtf8("モデム"));
  // The console gets just the widgets it works with and a callback that switches the command
  // controls as a group.
  console_ = new ConsoleController(
      app_, links_,
      ConsoleWidgets{ui_->consoleOutput, ui_->commandCombo, ui_->fileNoCombo, ui_->sendButton, ui_->stopButton,
                     ui_->eventMonitorButton, ui_->settingsButton,
                     [this](bool enabled) { setCommandControlsEnabled(enabled); }},
      *comSheet_, *tcpSheet_, this);
  comSheet_->fillPorts(app_.settings.com);
  // A negative index means that no port is selected. The stored number is then kept instead of
  // being replaced by the negative value, so the warning below can name it.
  app_.settings.com = comSheet_->currentComIndex() < 0 ? app_.settings.com : comSheet_->currentComIndex();
  if (comSheet_->currentComIndex() < 0) {
    // A saved index the chooser cannot show leaves no port chosen: say so, and let the operator
    // pick one on the COM sheet.
    app_.op.message(sj("保存されているCOMポートの番号 (") + std::to_string(app_.settings.com) +
                        sj(") はCOM1～COM20の範囲外です。\r\nCOMシートでポートを選択してください。"),
                    "ZADezi", Icon::Warning);
  }
  app_.connectionKind = ConnectionKind::Com;
  ui_->connectionTabs->setCurrentIndex(0);
  // currentChanged is not connected yet, so the setCurrentIndex() above does not reach
  // onTabChanged(); the kind and the buttons are set by hand.
  applyTabControls();

  connect(ui_->connectionTabs, &QTabWidget::currentChanged, this, &MainWindow::onTabChanged);
  connect(tcpSheet_, &TcpSheet::commandsReadyChanged, this, [this] { applyTabControls(); });
  // The line comes from modemSheet_, which is deleted with this window while links_ lives on, so
  // shutdown() withdraws it with setModem(nullptr).
  links_.setModem(&modemSheet_->line());
  connect(modemSheet_, &ModemSheet::connectedChanged, this, [this] { applyTabControls(); });
  connect(ui_->exitButton, &QPushButton::clicked, this, &MainWindow::onExitCommand);
  connect(ui_->exitAction, &QAction::triggered, this, &MainWindow::onExitCommand);
  connect(ui_->sendButton, &QPushButton::clicked, this, &MainWindow::onSendClicked);
  connect(ui_->stopButton, &QPushButton::clicked, this, &MainWindow::onStopClicked);
  connect(ui_->settingsButton, &QPushButton::clicked, this, &MainWindow::openSettings);
  connect(ui_->dataManagementButton, &QPushButton::clicked, this, &MainWindow::openDataManagement);
  connect(ui_->eventMonitorButton, &QPushButton::clicked, this, &MainWindow::openEventMonitor);
  connect(ui_->programSettingsAction, &QAction::triggered, this, &MainWindow::openProgramSettings);
  connect(ui_->filterAction, &QAction::triggered, this, &MainWindow::startFilterProgram);
  connect(ui_->modemAction, &QAction::triggered, this, [this] { modemSheet_->configure(); });
  connect(modemSheet_, &ModemSheet::modemMenuEnabled, this, [this](bool on) { enableMenuItem(40005, on ? 1 : 0); });
  connect(modemSheet_, &ModemSheet::statusText, this, [this](const QString& text) {
    ui_->consoleOutput->setPlainText(text);
  });
  // Esc closes the window like its close box, with the same question.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, &QWidget::close);

  app_.log.line(sj("プログラム起動 // Ver.") + kProgramVersion + "\r\n");
  return true;
}

QPlainTextEdit* MainWindow::consoleOutput() const { return ui_->consoleOutput; }
QComboBox* MainWindow::commandCombo() const { return ui_->commandCombo; }
QComboBox* MainWindow::fileNoCombo() const { return ui_->fileNoCombo; }
QPushButton* MainWindow::sendButton() const { return ui_->sendButton; }
QPushButton* MainWindow::stopButton() const { return ui_->stopButton; }
QPushButton* MainWindow::eventMonitorButton() const { return ui_->eventMonitorButton; }

void MainWindow::setCommandControlsEnabled(bool enabled) {
  // The casts give the braced list a single element type, which the compiler could not deduce from
  // button and combo box pointers together.
  for (QWidget* w : {static_cast<QWidget*>(ui_->sendButton), static_cast<QWidget*>(ui_->settingsButton),
                     static_cast<QWidget*>(ui_->commandCombo), static_cast<QWidget*>(ui_->fileNoCombo),
                     static_cast<QWidget*>(ui_->dataManagementButton)})
    w->setEnabled(enabled);
}

// tabControls() decides from the tab and the link states. A sheet that does not exist yet counts
// as not ready or not connected.
void MainWindow::applyTabControls() {
  const TabControls t = tabControls(app_.connectionKind, tcpSheet_ && tcpSheet_->commandsReady(),
                                    modemSheet_ && modemSheet_->isConnected());
  setCommandControlsEnabled(t.commandControls);
  ui_->stopButton->setEnabled(t.stop);
  ui_->eventMonitorButton->setEnabled(t.eventMonitor);
}

// The id is read from each action's controlId property. An action without that property reads as
// 0, so id 0 would match all of those; an id that matches nothing changes nothing.
void MainWindow::enableMenuItem(int id, int value) {
  for (QAction* action : findChildren<QAction*>())
    if (action->property("controlId").toInt() == id) action->setEnabled(value == 1);
}

void MainWindow::onTabChanged(int index) {
  // Qt reports -1 when no tab is current; that is treated as tab 0, the COM sheet.
  app_.connectionKind = static_cast<ConnectionKind>(index < 0 ? 0 : index);
  applyTabControls();
}

// exitQuestion() picks the text from the trigger and from whether TCP/IP is connected. A refused
// exit only shows its text and returns false, with no choice offered; otherwise the operator's
// answer is the result.
bool MainWindow::confirmExit(ExitTrigger trigger) {
  const ExitQuestion q = exitQuestion(trigger, tcpSheet_ && tcpSheet_->isConnected());
  if (q.refused) {
    app_.op.message(q.text, q.caption, Icon::None);
    return false;
  }
  return app_.op.ask(q.text, q.caption, Icon::Question);
}

void MainWindow::onExitCommand() {
  if (!confirmExit(ExitTrigger::ExitCommand)) return;
  shutdown();
  hide();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // After shutdown() a further close event is accepted at once, with no second question and no
  // second run of the steps.
  if (shutDown_) {
    event->accept();
    return;
  }
  if (!confirmExit(ExitTrigger::WindowClose)) {
    event->ignore();
    return;
  }
  shutdown();
  event->accept();
}

// Ends the program without the exit question. The log line must come before shutdown(), which
// closes the log.
void MainWindow::endOnSignal(int signalNumber) {
  if (shutDown_) return;
  const char* name = signalNumber == SIGTERM ? "SIGTERM" : signalNumber == SIGINT ? "SIGINT"
                     : signalNumber == SIGHUP ? "SIGHUP" : "?";
  app_.log.line(sj("メイン: 終了シグナルを受信しました (") + name + ")\r\n");
  shutdown();
  hide();
  // Before the event loop runs (a box shown during start-up) quitting ends no box: close them.
  while (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
    box->reject();
    // Rejecting a box can uncover another one beneath it, which the next pass handles. A box that
    // is still active after reject() would keep the loop running forever, so the loop gives up
    // there.
    if (QApplication::activeModalWidget() == box) break;
  }
}

void MainWindow::onSendClicked() {
  if (console_) console_->send();
}

void MainWindow::onStopClicked() {
  if (console_) console_->stop();
}

void MainWindow::openSettings() {
  // A console exchange on the line must end before the settings window talks to the unit.
  if (app_.connectionKind != ConnectionKind::Modem && console_) console_->stopSerialExchanges();
  if (app_.connectionKind == ConnectionKind::Modem && console_) console_->stopModemExchange();
  app_.windows.settingsOpen = true;
  // The window is a local object, so a runner set through setDialogRunner() must have finished
  // with the dialog by the time it returns.
  settings::SettingsWindow window(app_, *settingsState_, &links_, this);
  runDialog_(window);
}

void MainWindow::openDataManagement() {
  app_.windows.dataManagementOpen = true;
  records::DataManagementWindow window(app_, links_, this);
  runDialog_(window);
}

void MainWindow::openEventMonitor() {
  app_.windows.eventMonitorOpen = true;
  EventMonitorWindow window(app_, links_, this);
  runDialog_(window);
}

void MainWindow::notYetAvailable(const char* what) {
  app_.op.message(sj(what) + sj(" はこの版ではまだ使用できません。"), "ZADezi", Icon::Information);
}

void MainWindow::openProgramSettings() {
  app_.log.line(sj("メニュー: 動作設定が選択されました\r\n"));
  ProgramSettingsDialog dialog(app_, this);
  runDialog_(dialog);
}

void MainWindow::startFilterProgram() {
  app_.log.line(sj("メニュー: フィルタが選択されました\r\n"));
  const auto program = filterProgramPath(app_.workingDirectory);
  // The CP932 text is only for the log line; the process itself is started from the path's own
  // bytes through decodeName().
  const std::string commandLine = pathToCp932(program);
  // No arguments, no waiting: the filter runs on its own.
  bool started = QProcess::startDetached(QFile::decodeName(program.c_str()), {},
                                         QFile::decodeName(app_.workingDirectory.c_str()));
  app_.log.line(sj(started ? "メニュー: 外部プログラムを起動しました " : "メニュー: 外部プログラムを起動できませんでした ") +
                commandLine + "\r\n");
}

void MainWindow::shutdown() {
  if (shutDown_) return;
  // Set before any other step, so that a call arriving during the shutdown returns at once.
  shutDown_ = true;
  // The address and port are read from the sheet's fields, so this comes before the sheet is shut
  // down. If initialise() never ran there is no sheet, and nothing is written.
  if (tcpSheet_) writeMainExitSettings(app_.ini, tcpSheet_->ipText(), tcpSheet_->portNumber(), app_.settings);
  if (comSheet_) comSheet_->hide();
  if (tcpSheet_) tcpSheet_->hide();
  if (modemSheet_) modemSheet_->hide();
  if (console_) console_->stopSerialExchanges(true);
  if (modemSheet_) modemSheet_->shutdown();
  links_.setModem(nullptr);
  if (tcpSheet_) tcpSheet_->shutdown();
  app_.log.line(sj("プログラム終了 //\r\n"));
  programLog_.close();
  // quit() only asks the event loop to end and then returns, so the caller's remaining lines, such
  // as hide(), still run.
  QCoreApplication::quit();
}

}  // namespace zadezi
