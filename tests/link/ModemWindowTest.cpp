// The modem sheet as real widgets in the real main window, against the simulated unit's modem.
#include "Fakes.h"
#include "Sim.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ProgramLog.h"
#include "app/QtScheduler.h"
#include "link/ModemSettings.h"
#include "link/UnitLinks.h"
#include "link/qt/QtLinks.h"
#include "link/ui/ModemDialogs.h"
#include "link/ui/ModemSheet.h"
#include "app/ui/Controls.h"
#include "program/MainWindow.h"
#include "records/ui/DataManagementWindow.h"
#include "settings/ui/SettingsWindow.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::test;

namespace {

// A simulator whose modem has the number 0312345678. Only a call to that number is expected to
// reach a unit, which lets one process serve both the failed and the successful call. As the
// constructor cannot report a failure, ready must be asserted before pty goes into conf.ini.
struct ModemSimProcess {
  ModemSimProcess() {
    process.setProgram(QString::fromStdString(binaryDir() + "/bin/quaxel-sim"));
    process.setArguments({"--modem-pty", "--fast", "--modem-number", "0312345678"});
    process.start();
    process.waitForStarted(5000);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && !ready) {
      // A line already buffered is read without waiting. Otherwise this waits at most 500 ms and
      // goes round again, so that the 10 s limit is tested even when the child prints nothing.
      if (!process.canReadLine() && !process.waitForReadyRead(500)) continue;
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        // The six characters dropped are "MODEM " with its blank, so "MODEM /dev/pts/7" leaves
        // "/dev/pts/7".
        if (line.startsWith("MODEM ")) pty = line.mid(6).toStdString();
        if (line == "READY") ready = true;
      }
    }
  }
  ~ModemSimProcess() {
    process.write("quit\n");
    // A child that ignores "quit" for 3 s is killed. The wait after it lets the killed process
    // finish before QProcess is destroyed, and returns at once if the child had already exited.
    if (!process.waitForFinished(3000)) process.kill();
    process.waitForFinished(3000);
  }
  QProcess process;
  bool ready = false;
  std::string pty;
};

// The main window with real links and a real clock but a scripted operator. The members are
// declared in the order they are needed: log, op and clock exist before context, and context
// before links and window.
struct Program {
  Program(const std::filesystem::path& dir) : context(dir, log, op, clock), links(context, QtLinkFactories()) {
    window = std::make_unique<MainWindow>(context, log, links);
    window->initialise();
    window->show();
    // Stands in for running a dialog modally: it fills in the dialog and returns the result the
    // sheet would get from a user. The device chooser and the configuration dialog are accepted,
    // and any other dialog is rejected, so an unexpected one cannot block the test.
    modem().setDialogRunner([this](QDialog& d) {
      if (auto* chooser = qobject_cast<ModemChooser*>(&d)) {
        chooserRows = chooser->rows()->count();
        chooser->okButton()->click();
        return int(QDialog::Accepted);
      }
      if (auto* config = qobject_cast<ModemConfigDialog*>(&d)) {
        config->initEdit()->setText("ATE0V1&D2");
        config->timeoutSpin()->setValue(30);
        return int(QDialog::Accepted);
      }
      return int(QDialog::Rejected);
    });
  }
  ~Program() {
    // A yes is queued before the window goes, so that a question asked while it is destroyed finds
    // an answer. The explicit reset makes this happen while all the other members still exist.
    op.answers.push_back(true);
    window.reset();
  }
  ModemSheet& modem() const { return *window->modemSheet(); }
  // Finds the action by its controlId property and not by its text. The result is null when no
  // action carries 40005, and the tests use it without a check.
  QAction* modemMenu() const {
    for (QAction* a : window->findChildren<QAction*>())
      if (a->property("controlId").toInt() == 40005) return a;
    return nullptr;
  }
  // "SXM" for Send, Stop, 地震発生情報; "D" ダイヤル, "H" 切断; lower case when disabled.
  std::string buttons() const {
    // The letters keep a fixed order, so one string comparison checks all five buttons at once:
    // "sxmDh" means that only dialling is possible, "SXMdH" that a call is up and no longer
    // dialled.
    std::string s;
    s += window->sendButton()->isEnabled() ? 'S' : 's';
    s += window->stopButton()->isEnabled() ? 'X' : 'x';
    s += window->eventMonitorButton()->isEnabled() ? 'M' : 'm';
    s += modem().dialButton()->isEnabled() ? 'D' : 'd';
    s += modem().hangUpButton()->isEnabled() ? 'H' : 'h';
    return s;
  }
  QString console() const { return window->consoleOutput()->toPlainText(); }
  Recorder rec;
  QtScheduler clock;
  FakeOperator op{&rec};
  ProgramLog log;
  AppContext context;
  UnitLinks links;
  std::unique_ptr<MainWindow> window;
  // Stays -1 until the device chooser has been opened, which tells "never shown" from "shown with
  // no rows".
  int chooserRows = -1;
};

}  // namespace

TEST(ModemWindow, DialFromTheBookHangUpAndAFailedCallLeavesDialUsable) {
  ModemSimProcess sim;
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  // The section name ties the time-out to the device SIM. Five seconds let the unanswered call
  // fail well inside the 15 s the test waits for it.
  writeFile(dir / "conf.ini", "[MODEMS]\r\nSIM=" + sim.pty + "\r\n[MODEM:SIM]\r\nTIMEOUT=5\r\n");
  writeFile(dir / "QX_dial.dat", sj("DNUM=2\n0399999999_留守_ISDN\n0312345678_ダム管理棟_アナログ\n"));
  Program p(dir.path());
  p.window->findChild<QTabWidget*>()->setCurrentIndex(2);
  EXPECT_EQ(p.buttons(), "sxmDh");
  // Two entries from the file and the row for a new one.
  EXPECT_EQ(p.modem().phoneBookCombo()->count(), 3);
  EXPECT_EQ(p.modem().numberEdit()->text(), "0399999999");

  // Nobody answers the first number: the call stays until 切断, and ダイヤル is back after it.
  p.modem().dialButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.modem().line().state() == HayesModemLine::State::Disconnected; }, 15000));
  EXPECT_EQ(p.chooserRows, 1);
  EXPECT_EQ(p.buttons(), "sxmdH");
  p.modem().hangUpButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.buttons() == "sxmDh"; }));
  EXPECT_EQ(p.console(), QString::fromUtf8("モデム通信: 切断しました。"));

  // The second entry of the book is a unit.
  p.modem().phoneBookCombo()->setCurrentIndex(1);
  // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so the
  // signal is sent by hand to make the sheet load the entry into its fields.
  emit p.modem().phoneBookCombo()->activated(1);
  EXPECT_EQ(p.modem().placeEdit()->text(), QString::fromUtf8("ダム管理棟"));
  p.modem().dialButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.modem().isConnected(); }, 15000));
  EXPECT_EQ(p.buttons(), "SXMdH");
  EXPECT_FALSE(p.modemMenu()->isEnabled());
  ASSERT_EQ(p.links.modem(), &p.modem().line());  // the other windows reach the call here
  EXPECT_TRUE(p.links.modem()->dataPort());
  EXPECT_EQ(p.console(), QString::fromUtf8("モデム通信: 接続しました。"));

  // The console over the call (slot 20): the controls stay enabled, the call stays up.
  p.window->commandCombo()->setCurrentIndex(0);  // "RQINF  地震情報読出し"
  p.window->sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.console().contains("Data No,1,2,3,4,5"); }, 15000)) << p.console().toStdString();
  EXPECT_TRUE(p.console().startsWith("Serial No.,123456")) << p.console().toStdString();
  ASSERT_TRUE(waitUntil([&] { return !p.modem().line().inUse(); }));
  EXPECT_EQ(p.buttons(), "SXMdH");
  EXPECT_TRUE(p.modem().isConnected());

  // データ管理 and 設定 on the モデム tab: the list and the settings record come over the call,
  // which stays up, and the port goes back to the line after each.
  int rows = -1;
  std::string settingsStatus;
  // Each window is driven from inside the click that opens it: shown, told to read, waited for and
  // closed. The click returns only after that, so rows and settingsStatus can be compared directly
  // after it.
  p.window->setDialogRunner([&](QDialog& d) {
    if (auto* w = dynamic_cast<records::DataManagementWindow*>(&d)) {
      w->show();
      findControl<QPushButton>(w, 1032)->click();
      // Both conditions are needed: a valid list alone could still have its session running when
      // the window is closed.
      waitUntil([&] { return w->listValid() && !w->session().running(); }, 20000);
      rows = w->table().records();
      w->done(0);
    }
    if (auto* w = dynamic_cast<settings::SettingsWindow*>(&d)) {
      w->show();
      findControl<QPushButton>(w->sheet(1), 1031)->click();
      waitUntil([&] { return w->status() == sj("読込み完了"); }, 20000);
      settingsStatus = utf8(w->status());
      w->done(0);
    }
    return 0;
  });
  findControl<QPushButton>(p.window.get(), 1012)->click();
  EXPECT_EQ(rows, 5);
  ASSERT_TRUE(waitUntil([&] { return !p.modem().line().inUse(); }));
  // A console exchange still waiting on the call ends when 設定 is pressed.
  sim.process.write("fault RQINF:silent:times=1\n");
  sim.process.waitForBytesWritten(1000);
  p.window->commandCombo()->setCurrentIndex(0);
  p.window->sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.modem().line().inUse(); }));
  // The condition is never true, so this is a plain 400 ms wait and its result is not checked.
  waitUntil([] { return false; }, 400);  // the word has gone out; the unit stays silent
  ASSERT_TRUE(p.modem().line().inUse());
  findControl<QPushButton>(p.window.get(), 1011)->click();
  EXPECT_EQ(settingsStatus, "読込み完了");
  ASSERT_TRUE(waitUntil([&] { return !p.modem().line().inUse(); }));
  EXPECT_TRUE(p.modem().isConnected());
  // Holds for the whole test so far: neither the failed call nor the interrupted exchange may have
  // put up a message box.
  EXPECT_TRUE(p.op.shown.empty()) << p.rec.joined();

  p.modem().hangUpButton()->click();
  // Checked directly after the click with no wait, so the button has to be disabled within the
  // click itself.
  EXPECT_FALSE(p.modem().hangUpButton()->isEnabled());  // not pressed twice while it hangs up
  ASSERT_TRUE(waitUntil([&] { return p.buttons() == "sxmDh"; }, 15000));
  EXPECT_TRUE(p.modemMenu()->isEnabled());
  EXPECT_EQ(p.console(), QString::fromUtf8("モデム通信: 切断しました。"));
}

// The menu action leads through the chooser and the configuration dialog, both answered by the
// runner in Program. The ini file starts without a section for SIM, so the values found at the end
// can only come from the dialog.
TEST(ModemWindow, MenuConfigurationIsSavedInConfIni) {
  ModemSimProcess sim;
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  writeFile(dir / "conf.ini", "[MODEMS]\r\nSIM=" + sim.pty + "\r\n");
  Program p(dir.path());
  p.modemMenu()->trigger();
  ASSERT_TRUE(waitUntil([&] { return p.modem().line().configuredThroughMenu(); }, 10000));
  // Read from the file again and not from the sheet, so this proves that the values were written.
  const auto modems = ReadModemConfigs(IniFile(dir / "conf.ini"));
  ASSERT_EQ(modems.size(), 1u);
  EXPECT_EQ(modems[0].init, "ATE0V1&D2");
  EXPECT_EQ(modems[0].dialTimeoutSeconds, 30);
}

// Needs no simulator: the phone book works without a configured modem.
TEST(ModemWindow, PhoneBookSaveAndDeleteOnTheSheet) {
  TempDir dir;
  Program p(dir.path());
  EXPECT_EQ(readFile(dir / "QX_dial.dat"), "");  // created empty
  // An empty book still offers the row for a new entry, and that row is what the first save fills.
  ASSERT_EQ(p.modem().phoneBookCombo()->count(), 1);
  p.modem().numberEdit()->setText("0312345678");
  p.modem().placeEdit()->setText(QString::fromUtf8("ダム管理棟"));
  p.modem().lineTypeEdit()->setText("ISDN");
  p.op.answers = {true};
  p.modem().saveButton()->click();
  EXPECT_EQ(readFile(dir / "QX_dial.dat"), sj("DNUM=1\n0312345678_ダム管理棟_ISDN\n"));
  EXPECT_EQ(p.modem().phoneBookCombo()->itemText(0), QString::fromUtf8("0312345678 ダム管理棟 ISDN"));
  EXPECT_EQ(p.modem().phoneBookCombo()->currentIndex(), 0);

  // A "_" in a field would split the line when it is read back: refused, nothing written.
  p.modem().placeEdit()->setText(QString::fromUtf8("ダム_2F"));
  p.modem().saveButton()->click();
  // An assertion that ends the test, because back() on an empty list is undefined.
  ASSERT_FALSE(p.op.shown.empty());
  EXPECT_EQ(p.op.shown.back(), "設置場所に「_」は使用できません。\r\n保存しませんでした。");
  EXPECT_EQ(readFile(dir / "QX_dial.dat"), sj("DNUM=1\n0312345678_ダム管理棟_ISDN\n"));
  // The refused text stays in the field, so the operator can correct it.
  EXPECT_EQ(p.modem().placeEdit()->text(), QString::fromUtf8("ダム_2F"));

  // Assigning replaces the whole list, so an answer the refused save did not use cannot be taken
  // by the delete.
  p.op.answers = {true};
  p.modem().deleteButton()->click();
  EXPECT_EQ(readFile(dir / "QX_dial.dat"), "DNUM=0\n");
  EXPECT_EQ(p.modem().numberEdit()->text(), "");
}
