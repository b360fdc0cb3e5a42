// The main window and the program settings dialog as real widgets, with the scripted operator.
#include "Fakes.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ui/Controls.h"
#include "link/qt/QtLinks.h"
#include "link/UnitLinks.h"
#include "program/MainWindow.h"
#include "app/ui/ProgramSettingsDialog.h"
#include "app/ui/WaitBox.h"
#include "link/ui/ComSheet.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zadezi;
using test::readFile;
using test::writeFile;

namespace {

// Starts the program's window in a temporary folder, works its controls by their numeric ids and
// compares three outcomes: the widgets' state, the text of conf.ini and the day's log. Program
// holds everything one start needs, and answers to questions are queued before the action that
// asks them. The settings dialog is opened through the menu with a runner that hands it to the
// test, so no test waits for a person. Starts that share a folder also share its conf.ini and log,
// which is how appending and a second instance are tried.
QString u(const char* utf8Text) { return QString::fromUtf8(utf8Text); }

// One start of the program in a temporary working directory.
struct Program {
  explicit Program(const std::filesystem::path& dir)
      : context(dir, log, op, clock),
        links(context, QtLinkFactories()),
        window(std::make_unique<MainWindow>(context, log, links)) {}
  // Members are built in this order, whatever the constructor lists: op needs rec, context needs
  // log, op and clock, and the window needs context and links. Destruction runs backwards, so the
  // window goes first, while all it was given still exists. Keep the order when adding a member.
  test::Recorder rec;
  test::FakeScheduler clock;
  test::FakeOperator op{&rec};
  ProgramLog log;
  AppContext context;
  UnitLinks links;
  std::unique_ptr<MainWindow> window;

  // Reads the log from disk at each call and converts it to UTF-8, so the tests can search it with
  // plain literals.
  std::string logText() const {
    return utf8(readFile(logFilePath(context.workingDirectory, QDate::currentDate())));
  }
  void exit() {
    // The answer has to be queued before the click, because the question is asked while click() is
    // still running.
    op.answers.push_back(true);
    findControl<QPushButton>(window.get(), 1102)->click();
  }
};

}  // namespace

TEST(MainWindow, FirstStartWithoutConfIni) {
  test::TempDir dir;
  Program p(dir.path());
  ASSERT_TRUE(p.window->initialise());
  MainWindow& w = *p.window;

  EXPECT_EQ(w.windowTitle(), "DOVededi");
  auto* tabs = findControl<QTabWidget>(&w, 1013);
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "COM");
  EXPECT_EQ(tabs->tabText(1), "TCP/IP");
  EXPECT_EQ(tabs->tabText(2), u("モデム"));
  EXPECT_EQ(tabs->currentIndex(), 0);

  auto* commands = findControl<QComboBox>(&w, 1008);
  ASSERT_EQ(commands->count(), 19);
  EXPECT_EQ(commands->currentIndex(), 0);
  EXPECT_EQ(commands->itemText(0), u("RQINF  地震情報読出し"));
  EXPECT_EQ(commands->itemText(4), u("RINIT    出荷初期値読出し"));
  // The last of the 19 entries is a single blank, not an empty string.
  EXPECT_EQ(commands->itemText(18), " ");
  auto* fileNo = findControl<QComboBox>(&w, 1010);
  ASSERT_EQ(fileNo->count(), 63);
  EXPECT_EQ(fileNo->itemText(0), "1");
  EXPECT_EQ(fileNo->itemText(62), "63");

  auto* com = findControl<QComboBox>(w.comSheet(), 1033);
  ASSERT_EQ(com->count(), 20);
  EXPECT_EQ(com->currentText(), "COM1");
  EXPECT_EQ(w.comSheet()->findChild<QLabel*>("devicePathLabel")->text(), "/dev/ttyS0");
  auto* list = findControl<QTreeWidget>(w.comSheet(), 1016);
  EXPECT_EQ(list->headerItem()->text(0), u("COMポート"));
  EXPECT_EQ(list->headerItem()->text(1), u("状態"));
  EXPECT_EQ(list->headerItem()->text(2), u("接続ID"));

  EXPECT_EQ(p.context.settings.portTemplate.speed, 57600);
  EXPECT_FALSE(p.context.settings.portTemplate.evenParity);
  // Without a conf.ini the start writes one, with the working directory as the data path and no
  // other key yet.
  EXPECT_EQ(readFile(dir / "conf.ini"), "[PGCONF]\r\nDATAPATH=" + dir.path().string() + "\r\n");
  EXPECT_TRUE(p.rec.lines.empty()) << p.rec.joined();  // no message box on a normal start
  EXPECT_NE(p.logText().find("プログラム起動 // Ver.1.2.17\r\n"), std::string::npos);
}

TEST(MainWindow, TabsEnableTheirControls) {
  test::TempDir dir;
  Program p(dir.path());
  p.window->initialise();
  MainWindow& w = *p.window;
  auto* tabs = findControl<QTabWidget>(&w, 1013);
  auto enabled = [&](int id) { return findControl<QWidget>(&w, id)->isEnabled(); };

  tabs->setCurrentIndex(1);  // TCP/IP before login
  EXPECT_EQ(p.context.connectionKind, ConnectionKind::Tcp);
  // The id is streamed into each check because the loop would otherwise not tell which control
  // failed.
  for (int id : {1009, 1011, 1008, 1010, 1012, 1007}) EXPECT_FALSE(enabled(id)) << id;
  // Before login on TCP/IP 1021 stays usable, unlike on the unconnected modem tab below, where it
  // is disabled with the rest.
  EXPECT_TRUE(enabled(1021));

  tabs->setCurrentIndex(2);  // modem not connected
  for (int id : {1009, 1011, 1008, 1010, 1012, 1007, 1021}) EXPECT_FALSE(enabled(id)) << id;

  tabs->setCurrentIndex(0);
  EXPECT_EQ(p.context.connectionKind, ConnectionKind::Com);
  for (int id : {1009, 1011, 1008, 1010, 1012, 1007, 1021}) EXPECT_TRUE(enabled(id)) << id;
}

TEST(MainWindow, ExitAsksAndShutsDownInOrder) {
  test::TempDir dir;
  // The comment line, the foreign folder and RCVTIME are there to show that the exit writes leave
  // other content alone.
  writeFile(dir / "conf.ini", "; mine\r\n[PGCONF]\r\nDATAPATH=/data\r\nRCVTIME=3\r\n[DLGINF]\r\nCOM=4\r\n");
  Program p(dir.path());
  p.window->initialise();
  // COM in conf.ini counts from 0 while the port names count from 1, so COM=4 selects COM5.
  EXPECT_EQ(findControl<QComboBox>(p.window->comSheet(), 1033)->currentText(), "COM5");

  // No on the question keeps the program running.
  p.op.answers.push_back(false);
  findControl<QPushButton>(p.window.get(), 1102)->click();
  // A refused question must leave shutDown() false; it turns true only after the accepted exit
  // further down.
  EXPECT_FALSE(p.window->shutDown());
  p.op.answers.push_back(false);
  findControl<QAction>(p.window.get(), 40001)->trigger();
  EXPECT_FALSE(p.window->shutDown());
  // The window's close box asks the same question when no TCP/IP link is up.
  p.op.answers.push_back(false);
  p.window->close();
  EXPECT_FALSE(p.window->shutDown());
  // Button, menu item and close box lead to the same question, so three refusals record three
  // equal lines.
  EXPECT_EQ(p.rec.only("ask"), (std::vector<std::string>{
                                    "ask \"プログラムを終了しますか？\" [終了] Question",
                                    "ask \"プログラムを終了しますか？\" [終了] Question",
                                    "ask \"プログラムを終了しますか？\" [終了] Question"}));

  // Index 6 is COM7 in the list and must come back as COM=6 in the file.
  findControl<QComboBox>(p.window->comSheet(), 1033)->setCurrentIndex(6);
  p.exit();
  EXPECT_TRUE(p.window->shutDown());
  // COM is replaced where it stood, the missing IP and TCPPORT are added to the end of the
  // section, and the rest keeps its text and order.
  EXPECT_EQ(readFile(dir / "conf.ini"),
            "; mine\r\n[PGCONF]\r\nDATAPATH=/data\r\nRCVTIME=3\r\n[DLGINF]\r\nCOM=6\r\nIP=\r\nTCPPORT=0\r\n");
  const std::string log = p.logText();
  EXPECT_NE(log.find("プログラム起動 // Ver.1.2.17\r\n"), std::string::npos);
  EXPECT_TRUE(log.ends_with(" プログラム終了 //\r\n")) << log;
}

TEST(MainWindow, TwoStartsOnOneDayAppendAndASecondInstanceRunsWithoutALog) {
  test::TempDir dir;
  {
    // The inner block destroys the first program before the second starts, so the log is free to
    // be opened again.
    Program first(dir.path());
    first.window->initialise();
    first.exit();
  }
  Program second(dir.path());
  second.window->initialise();
  {
    Program third(dir.path());  // while the second holds the day's log
    third.window->initialise();
    const auto path = logFilePath(dir.path(), QDate::currentDate());
    // The third start shows exactly one message and goes on to run, since it can still be closed
    // with the usual question.
    EXPECT_EQ(third.rec.lines, (std::vector<std::string>{"message \"" + path.string() +
                                                         " は開けません。\" [FOpen_API] Error"}));
    third.op.answers.push_back(true);
    third.window->close();
  }
  second.exit();
  const std::string log = second.logText();
  size_t starts = 0, ends = 0;
  // Moving on by one after each hit keeps find() from returning the same place for ever.
  for (size_t at = 0; (at = log.find("プログラム起動 // Ver.1.2.17\r\n", at)) != std::string::npos; ++at) ++starts;
  for (size_t at = 0; (at = log.find("プログラム終了 //\r\n", at)) != std::string::npos; ++at) ++ends;
  // Three programs ran, but the third had no log to write to, so two start lines and two end lines
  // are expected.
  EXPECT_EQ(starts, 2u);
  EXPECT_EQ(ends, 2u);
  // Each line is a stamp, a blank and the text.
  EXPECT_EQ(log[4], '/');
  // A stamp of 19 characters fills positions 0 to 18, which puts the blank at 19.
  EXPECT_EQ(log[19], ' ');
}

TEST(MainWindow, FilterProgramIsStartedOrItsFailureLogged) {
  test::TempDir dir;
  Program p(dir.path());
  p.window->initialise();
  auto* filter = findControl<QAction>(p.window.get(), 40008);
  ASSERT_NE(filter, nullptr);
  // No qxzfilter exists in the folder yet, so this first choice must log the choice itself and
  // then the failed start with the full path.
  filter->trigger();
  const std::string path = (dir / "qxzfilter").string();
  EXPECT_NE(p.logText().find("メニュー: フィルタが選択されました\r\n"), std::string::npos);
  EXPECT_NE(p.logText().find("メニュー: 外部プログラムを起動できませんでした " + path + "\r\n"), std::string::npos);

  writeFile(dir / "ran", "");
  std::filesystem::remove(dir / "ran");
  // The script creates its mark beside itself by way of $0, so the result doesn't depend on the
  // directory it is started in.
  writeFile(dir / "qxzfilter", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  // Without the execute permission the file would exist but could not be started.
  std::filesystem::permissions(dir / "qxzfilter", std::filesystem::perms::owner_all);
  filter->trigger();
  EXPECT_NE(p.logText().find("メニュー: 外部プログラムを起動しました " + path + "\r\n"), std::string::npos);
  // The program only logs that it started the script and doesn't wait for it, so the mark may
  // appear later. The loop allows 200 waits of 10 ms, about two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(dir / "ran"); ++i) QThread::msleep(10);
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
  EXPECT_FALSE(findControl<QAction>(p.window.get(), 40004)->isEnabled());
}

TEST(MainWindow, MenuItemsAreEnabledOnlyByOne) {
  test::TempDir dir;
  Program p(dir.path());
  p.window->initialise();
  auto* modem = findControl<QAction>(p.window.get(), 40005);
  p.window->enableMenuItem(40005, 0);
  EXPECT_FALSE(modem->isEnabled());
  p.window->enableMenuItem(40005, 1);
  EXPECT_TRUE(modem->isEnabled());
  // The state is compared with 1 and not taken as true or false: 2 disables the item just enabled.
  p.window->enableMenuItem(40005, 2);
  EXPECT_FALSE(modem->isEnabled());
}

namespace {

// Opens the program settings dialog from the menu and lets the test work it.
void withProgramSettings(Program& p, const std::function<void(ProgramSettingsDialog&)>& work) {
  // The runner takes the place of the modal loop: it is called while trigger() runs, does the
  // test's work and returns the result the dialog was left with. The cast relies on 40003 opening
  // a ProgramSettingsDialog. The work is captured by reference, so a new runner is set for each
  // opening.
  p.window->setDialogRunner([&](QDialog& d) {
    work(static_cast<ProgramSettingsDialog&>(d));
    return d.result();
  });
  findControl<QAction>(p.window.get(), 40003)->trigger();
}

void choose(QWidget* dialog, int id, int index) {
  auto* combo = findControl<QComboBox>(dialog, id);
  combo->setCurrentIndex(index);
  // Setting the index from code doesn't emit activated(), which Qt sends only for a user's choice.
  // Emitting it here lets the dialog react as it would to the operator.
  emit combo->activated(index);
}

}  // namespace

TEST(ProgramSettingsDialog, OkAppliesAndWritesInOrder) {
  test::TempDir dir;
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/old\r\n");
  Program p(dir.path());
  p.window->initialise();
  withProgramSettings(p, [&](ProgramSettingsDialog& d) {
    EXPECT_EQ(d.windowTitle(), u("動作設定"));
    EXPECT_EQ(findControl<QLabel>(&d, 1098)->text(), "1.2.17");
    EXPECT_EQ(findControl<QLineEdit>(&d, 1003)->text(), "/old");
    EXPECT_EQ(findControl<QLineEdit>(&d, 1004)->text(), "1");
    auto* speed = findControl<QComboBox>(&d, 1010);
    EXPECT_EQ(speed->itemText(3), "9600 bps");
    choose(&d, 1008, 1);
    // Index 2 is 19200 bps, one step above the 9600 at index 3. The file stores the index
    // (BAUD=2), the settings hold the speed itself.
    choose(&d, 1010, 2);
    choose(&d, 1009, 1);
    choose(&d, 1007, 1);
    choose(&d, 1054, 2);
    findControl<QLineEdit>(&d, 1004)->setText("3");
    findControl<QLineEdit>(&d, 1003)->setText(u("/新しい"));
    // Control 1 accepts the dialog; control 2, used in the cancel test, rejects it.
    findControl<QPushButton>(&d, 1)->click();
  });
  const ProgramSettings& s = p.context.settings;
  EXPECT_TRUE(s.portTemplate.evenParity);
  EXPECT_EQ(s.portTemplate.speed, 19200);
  EXPECT_EQ(s.logSv, 1);
  EXPECT_EQ(s.rgt, 3);
  EXPECT_EQ(utf8(s.dataPath), "/新しい");
  // DATAPATH keeps its place and is written in the file's own encoding, hence sj(). The keys that
  // were missing follow in the order they are written, including QXV=1, which the test never
  // touched.
  EXPECT_EQ(readFile(dir / "conf.ini"), "[PGCONF]\r\nDATAPATH=" + sj("/新しい") +
                                            "\r\nPARITY=1\r\nLOGSV=1\r\nARFLG=1\r\nUGFLG=2\r\nBAUD=2\r\nQXV=1\r\nRGT=3\r\n");
  const std::string log = p.logText();
  auto opened = log.find("メニュー: 動作設定が選択されました\r\n");
  auto closed = log.find("動作設定: 設定を終了\r\n");
  EXPECT_NE(opened, std::string::npos);
  EXPECT_NE(closed, std::string::npos);
  EXPECT_LT(opened, closed);
}

TEST(ProgramSettingsDialog, Version120ForcesTheSpeed) {
  test::TempDir dir;
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/d\r\nBAUD=3\r\n");
  Program p(dir.path());
  p.window->initialise();
  withProgramSettings(p, [&](ProgramSettingsDialog& d) {
    auto* speed = findControl<QComboBox>(&d, 1010);
    EXPECT_TRUE(speed->isEnabled());
    // Index 0 of this chooser fixes the speed: the 9600 bps read from BAUD=3 gives way to 57600
    // and the speed list is locked.
    choose(&d, 1100, 0);
    EXPECT_EQ(speed->currentText(), "57600 bps");
    EXPECT_FALSE(speed->isEnabled());
    // Leaving index 0 unlocks the list but doesn't bring back the earlier speed.
    choose(&d, 1100, 2);  // usable again, still 57600
    EXPECT_TRUE(speed->isEnabled());
    EXPECT_EQ(speed->currentText(), "57600 bps");
    findControl<QPushButton>(&d, 1)->click();
  });
  EXPECT_EQ(p.context.settings.portTemplate.speed, 57600);
  EXPECT_EQ(p.context.settings.qxv, 2);

  // Opened again at 1.20, the speed chooser starts greyed.
  p.context.settings.qxv = 0;
  withProgramSettings(p, [&](ProgramSettingsDialog& d) {
    // No choice is made in this opening, so the lock has to come from the stored qxv when the
    // dialog is built.
    EXPECT_FALSE(findControl<QComboBox>(&d, 1010)->isEnabled());
    d.reject();
  });
}

TEST(ProgramSettingsDialog, CancelAndCloseBoxChangeNothing) {
  test::TempDir dir;
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/d\r\nBAUD=1\r\n");
  Program p(dir.path());
  p.window->initialise();
  // Taken after initialise(), so anything the start itself writes can't be mistaken for a change
  // by the dialog.
  const std::string before = readFile(dir / "conf.ini");
  const ProgramSettings settingsBefore = p.context.settings;
  for (bool closeBox : {false, true}) {
    withProgramSettings(p, [&](ProgramSettingsDialog& d) {
      // Every chooser and the folder field are altered first; otherwise an unchanged file would
      // prove nothing.
      for (int id : {1008, 1010, 1009, 1007}) choose(&d, id, 1);
      choose(&d, 1054, 2);
      choose(&d, 1100, 0);
      findControl<QLineEdit>(&d, 1003)->setText("/elsewhere");
      if (closeBox) d.close(); else findControl<QPushButton>(&d, 2)->click();
    });
    EXPECT_EQ(readFile(dir / "conf.ini"), before);
    EXPECT_EQ(p.context.settings.portTemplate.speed, settingsBefore.portTemplate.speed);
    EXPECT_EQ(p.context.settings.dataPath, settingsBefore.dataPath);
    EXPECT_EQ(p.context.settings.qxv, settingsBefore.qxv);
  }
}

TEST(ProgramSettingsDialog, FolderChooserFillsTheOutputField) {
  test::TempDir dir;
  Program p(dir.path());
  p.window->initialise();
  int asked = 0;
  // The injected chooser gives a folder on the first call and an empty string on the second, which
  // stands for a cancelled choice.
  ProgramSettingsDialog d(p.context, p.window.get(), [&](QWidget*) { return ++asked == 1 ? QString("/chosen") : QString(); });
  findControl<QPushButton>(&d, 1077)->click();
  EXPECT_EQ(findControl<QLineEdit>(&d, 1003)->text(), "/chosen");
  findControl<QPushButton>(&d, 1077)->click();  // cancelled: field kept
  EXPECT_EQ(findControl<QLineEdit>(&d, 1003)->text(), "/chosen");
}

TEST(WaitBox, ClosesItselfAfterFiveTicks) {
  WaitBox box(WaitBoxMode::SystemReset);
  EXPECT_EQ(findControl<QLabel>(&box, 1097)->text(), u("システムリセットしました。\nしばらくお待ちください。"));
  EXPECT_EQ(box.windowTitle(), u("情報"));
  box.show();
  // The ticks are called by hand, so the test needs no real time: four leave the box open and the
  // fifth closes it as accepted.
  for (int i = 0; i < 4; ++i) box.tick();
  EXPECT_TRUE(box.isVisible());
  box.tick();
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Accepted);
}
