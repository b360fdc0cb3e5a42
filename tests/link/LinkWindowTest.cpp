// The console and the TCP/IP and COM sheets as real widgets in the real main window, against the
// simulated unit.
#include "Fakes.h"
#include "Sim.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ProgramLog.h"
#include "app/QtScheduler.h"
#include "app/ui/Controls.h"
#include "link/qt/QtLinks.h"
#include "link/UnitLinks.h"
#include "program/MainWindow.h"
#include "link/ui/ComSheet.h"
#include "link/ui/ConsoleController.h"
#include "link/ui/TcpSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <fstream>

using namespace zadezi;
using namespace zadezi::test;

namespace {

// Wraps a UTF-8 literal as a QString, so Japanese texts compare as characters and not as bytes.
QString u(const char* utf8Text) { return QString::fromUtf8(utf8Text); }

// Runs the real main window over real Qt links, with only the operator faked. Members are built in
// the order they are declared, whatever the initialiser list says: the context takes the log,
// operator and clock, and the links take the context, so those must stay above what uses them. The
// window comes last because it refers to all the rest, and it is created in the constructor body.
struct Program {
  explicit Program(const std::filesystem::path& dir) : context(dir, log, op, clock), links(context, QtLinkFactories()) {
    window = std::make_unique<MainWindow>(context, log, links);
    window->initialise();
    window->show();
  }
  ~Program() {
    // A yes is queued first, so a question put to the operator while the window goes down finds an
    // answer. The window is then destroyed while the links and the context still exist. If a test
    // has already reset the window, the second reset does nothing.
    op.answers.push_back(true);
    window.reset();
  }
  Recorder rec;
  QtScheduler clock;
  FakeOperator op{&rec};
  ProgramLog log;
  AppContext context;
  UnitLinks links;
  std::unique_ptr<MainWindow> window;

  // The tests compare this text as a whole, so a status message must replace what the console
  // showed before and not be added to it. Line ends read back as a bare \n here.
  QString console() const { return window->consoleOutput()->toPlainText(); }
  TcpSheet& tcp() const { return *window->tcpSheet(); }
  // "CLODB" upper case for enabled: Connect, Login, Logout, Disconnect, the no-login box.
  std::string sheetButtons() const {
    std::string s;
    s += tcp().connectButton()->isEnabled() ? 'C' : 'c';
    s += tcp().loginButton()->isEnabled() ? 'L' : 'l';
    s += tcp().logoutButton()->isEnabled() ? 'O' : 'o';
    s += tcp().disconnectButton()->isEnabled() ? 'D' : 'd';
    s += tcp().noLoginCheck()->isEnabled() ? 'B' : 'b';
    return s;
  }
  // "SXM" for Send, Stop, 地震発生情報.
  std::string mainButtons() const {
    std::string s;
    s += window->sendButton()->isEnabled() ? 'S' : 's';
    s += window->stopButton()->isEnabled() ? 'X' : 'x';
    s += window->eventMonitorButton()->isEnabled() ? 'M' : 'm';
    return s;
  }
};

}  // namespace

// Walks one TCP link through its whole life and checks the button states at each stage. States
// read straight after a click, with no wait between, are those the click handler sets itself;
// states after a waitUntil depend on the unit's answer.
TEST(LinkWindow, ConnectLoginSendLogoutDisconnectOnTheTcpSheet) {
  Sim sim({"--tcp", "0", "--login", "--fast", "--records", "3"});
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  Program p(dir.path());
  findControl<QTabWidget>(p.window.get(), 1013)->setCurrentIndex(1);
  // "sxM" means Send and Stop are off and 地震発生情報 is on: on this tab Send needs a login, while the
  // event monitor needs no link.
  EXPECT_EQ(p.mainButtons(), "sxM");
  EXPECT_EQ(p.sheetButtons(), "ClodB");

  p.tcp().ipEdit()->setText("127.0.0.1");
  p.tcp().portEdit()->setText(QString::number(sim.tcpPort));
  p.tcp().noLoginCheck()->setChecked(false);
  p.tcp().connectButton()->click();
  // With the attempt under way only Disconnect is left, which lets the operator give up. The
  // no-login box is locked too, and comes back only after the disconnect.
  EXPECT_EQ(p.sheetButtons(), "cloDb");
  ASSERT_TRUE(waitUntil([&] { return p.tcp().loginButton()->isEnabled(); }));
  EXPECT_EQ(p.sheetButtons(), "cLoDb");
  // The button and the console text are waited for separately, since one may change before the
  // other.
  EXPECT_TRUE(waitUntil([&] { return p.console() == u("接続しました。"); }));
  EXPECT_EQ(p.mainButtons(), "sxM");

  // Exit is refused while connected.
  findControl<QPushButton>(p.window.get(), 1102)->click();
  EXPECT_EQ(p.op.shown.back(), "TCP接続中です。切断後に終了してください。");

  p.tcp().loginButton()->click();
  // While the login is being answered even Disconnect is off, unlike during the connection attempt
  // or a running command.
  EXPECT_EQ(p.sheetButtons(), "clodb");
  ASSERT_TRUE(waitUntil([&] { return p.tcp().logoutButton()->isEnabled(); }));
  EXPECT_TRUE(waitUntil([&] { return p.console() == u("ログインしました。"); }));
  EXPECT_EQ(p.sheetButtons(), "clODb");
  EXPECT_EQ(p.mainButtons(), "SxM");

  p.window->commandCombo()->setCurrentIndex(0);  // "RQINF  地震情報読出し"
  p.window->sendButton()->click();
  // A running command takes Logout away but leaves Disconnect. "clODb" comes back when the
  // exchange has ended.
  EXPECT_EQ(p.sheetButtons(), "cloDb");
  ASSERT_TRUE(waitUntil([&] { return p.console().startsWith("Serial No.,"); }));
  EXPECT_TRUE(p.console().contains("Data No,1,2,3\n"));
  // The terminator ends the exchange but is not shown to the operator.
  EXPECT_FALSE(p.console().contains("ETR"));
  EXPECT_EQ(p.sheetButtons(), "clODb");
  EXPECT_EQ(p.mainButtons(), "SxM");

  p.tcp().logoutButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.console() == u("ログアウトしました。"); }));
  // Logging out keeps the connection: the sheet is back at the state it had before the login, and
  // Send is off again.
  EXPECT_EQ(p.sheetButtons(), "cLoDb");
  EXPECT_EQ(p.mainButtons(), "sxM");

  p.tcp().disconnectButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.tcp().connectButton()->isEnabled(); }));
  EXPECT_EQ(p.console(), u("切断しました。"));
  EXPECT_EQ(p.sheetButtons(), "ClodB");
  EXPECT_FALSE(p.tcp().isConnected());
  // Comparing the whole list, and not just its last entry, also proves that no other message
  // appeared during the run.
  EXPECT_EQ(p.op.shown, std::vector<std::string>{"TCP接続中です。切断後に終了してください。"});
}

TEST(LinkWindow, SendOnTheComSheet) {
  Sim sim({"--pty", "--fast", "--records", "2"});
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  // COM in DLGINF counts from zero, so 2 selects COM3, which PORTS maps to the simulated unit's
  // device. COM4, at index 3, is mapped to a device that does not exist and serves the failure
  // case below.
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=" + dir.path().string() + "\r\n[DLGINF]\r\nCOM=2\r\n[PORTS]\r\nCOM3=" +
                                  sim.pty + "\r\nCOM4=/dev/ttyNoSuchPort42\r\n");
  Program p(dir.path());
  ASSERT_EQ(p.window->comSheet()->currentComIndex(), 2);
  p.window->commandCombo()->setCurrentIndex(6);  // "RSETI   設定情報読出し"
  p.window->sendButton()->click();
  EXPECT_FALSE(p.window->sendButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return p.window->sendButton()->isEnabled(); }));
  // Send can come back while the console is still empty or shows the 受信中... placeholder, so the
  // reply text needs a wait of its own.
  EXPECT_TRUE(waitUntil([&] { return !p.console().isEmpty() && p.console() != u("受信中..."); }));
  EXPECT_FALSE(p.console().contains("ACK"));
  EXPECT_FALSE(p.console().contains("ETR"));
  // A port is listed only while it is held open, so an empty list shows that the exchange released
  // it.
  EXPECT_EQ(p.window->comSheet()->portList()->topLevelItemCount(), 0);
  // On the COM tab Stop stays enabled even with no exchange running, unlike on the TCP/IP tab
  // above.
  EXPECT_EQ(p.mainButtons(), "SXM");
  EXPECT_TRUE(p.op.shown.empty());

  // A port that does not exist: the message, and Send at once enabled again.
  p.window->comSheet()->portCombo()->setCurrentIndex(3);
  p.window->sendButton()->click();
  // There is no wait here: the failed open must be reported, and Send given back, before the click
  // returns.
  EXPECT_EQ(p.op.shown, std::vector<std::string>{"ポートのオープンに失敗しました。"});
  EXPECT_TRUE(p.window->sendButton()->isEnabled());
}

// RQIN is the start of the preset RQINF, so a combo box that completes its text would send the
// longer word. The test looks at both ends: the text in the field and the bytes the unit logged.
TEST(LinkWindow, TheCommandComboSendsExactlyWhatWasTyped) {
  TempDir dir;
  const std::string rxLog = (dir / "rx.log").string();
  Sim sim({"--pty", "--fast", "--records", "2", "--rx-log", QString::fromStdString(rxLog)});
  ASSERT_TRUE(sim.ready);
  writeFile(dir / "conf.ini", "[DLGINF]\r\nCOM=2\r\n[PORTS]\r\nCOM3=" + sim.pty + "\r\n");
  Program p(dir.path());
  QComboBox* combo = p.window->commandCombo();
  // The preset list is copied before typing, to show afterwards that no entry was added, removed
  // or changed.
  const QStringList presets = [&] {
    QStringList l;
    for (int i = 0; i < combo->count(); ++i) l << combo->itemText(i);
    return l;
  }();
  for (const char* typed : {"RQIN", "RT"}) {
    SCOPED_TRACE(typed);
    combo->setFocus();
    combo->lineEdit()->clear();
    // Real key events are used because setting the text directly would pass by any completion that
    // reacts to typing.
    QTest::keyClicks(combo->lineEdit(), typed);
    EXPECT_EQ(combo->currentText().toStdString(), typed);
    // By default Return in an editable QComboBox inserts the text as a new item. The count must
    // stay at 19.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(combo->count(), 19);
    p.window->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return p.window->sendButton()->isEnabled(); }, 60000));
  }
  QStringList after;
  for (int i = 0; i < combo->count(); ++i) after << combo->itemText(i);
  EXPECT_EQ(after.join("|").toStdString(), presets.join("|").toStdString());
  // What reached the unit: the two words as typed, nothing completed.
  std::ifstream in(rxLog);
  // The log writes line ends as visible backslash escapes, so each entry stays on one line. Taking
  // the part after the last space turns a line ending in " RQIN\r\n" into the word with its
  // escapes. As every line containing RQIN or RT is collected, the comparison also fails if a word
  // was sent twice or completed.
  std::vector<std::string> words;
  for (std::string l; std::getline(in, l);)
    if (l.find("RQIN") != std::string::npos || l.find("RT") != std::string::npos) words.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(words, (std::vector<std::string>{"RQIN\\r\\n", "RT\\r\\n"}));
}

TEST(LinkWindow, TheAddressFieldConnectsByHostName) {
  Sim sim({"--tcp", "0", "--login", "--fast", "--records", "1"});
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  Program p(dir.path());
  findControl<QTabWidget>(p.window.get(), 1013)->setCurrentIndex(1);
  p.tcp().ipEdit()->setText("localhost");
  // Reading the text back shows that the field accepts letters and not only a dotted address.
  EXPECT_EQ(p.tcp().ipEdit()->text(), "localhost");
  p.tcp().portEdit()->setText(QString::number(sim.tcpPort));
  p.tcp().noLoginCheck()->setChecked(false);
  p.tcp().connectButton()->click();
  // The name is looked up without blocking the window: the click returns at once.
  EXPECT_EQ(p.sheetButtons(), "cloDb");
  // The limit is raised to 60 s because the time taken by the name lookup is up to the system.
  ASSERT_TRUE(waitUntil([&] { return p.console() == u("接続しました。"); }, 60000));
  EXPECT_TRUE(p.tcp().isConnected());
  p.tcp().disconnectButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.tcp().connectButton()->isEnabled(); }));

  // Text that is neither an address nor a host name is refused as before.
  p.tcp().ipEdit()->setText("no such host!");
  p.tcp().connectButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !p.op.shown.empty(); }));
  EXPECT_EQ(p.op.shown, std::vector<std::string>{"サーバへの接続に失敗しました。"});
}

TEST(LinkWindow, AddressBookOnTheSheet) {
  TempDir dir;
  // The address book starts with the number of entries, then has one line each of address, port
  // and ID, in the program's Shift_JIS encoding.
  writeFile(dir / "QX_ip.dat", "DNUM=1\n192.168.1.5,24420," + sj("本社") + "\n");
  Program p(dir.path());
  // One saved entry plus the closing 新規 item gives 2. The first entry is loaded into the fields at
  // start.
  EXPECT_EQ(p.tcp().addressCombo()->count(), 2);
  EXPECT_EQ(p.tcp().addressCombo()->itemText(0), u("192.168.1.5 24420 本社"));
  EXPECT_EQ(p.tcp().addressCombo()->itemText(1), u("新規"));
  EXPECT_EQ(p.tcp().ipEdit()->text(), "192.168.1.5");
  EXPECT_EQ(p.tcp().idEdit()->text(), u("本社"));

  p.tcp().addressCombo()->setCurrentIndex(1);
  // QComboBox emits activated only for a choice made by the user, so after setting the index in
  // code the signal is sent by hand. Without it the sheet would not clear its fields for the new
  // entry.
  emit p.tcp().addressCombo()->activated(1);
  EXPECT_EQ(p.tcp().ipEdit()->text(), "");
  p.tcp().ipEdit()->setText("127.0.0.1");
  p.tcp().portEdit()->setText("24421");
  p.tcp().idEdit()->setText(u("試験"));
  // Answers yes to the question that saving asks.
  p.op.answers.push_back(true);
  findControl<QPushButton>(&p.tcp(), 1036)->click();
  // The new entry goes after the existing one and the count line is rewritten from 1 to 2. The
  // combo then holds two entries and 新規, with the first entry selected.
  EXPECT_EQ(readFile(dir / "QX_ip.dat"), "DNUM=2\n192.168.1.5,24420," + sj("本社") + "\n127.0.0.1,24421," + sj("試験") + "\n");
  EXPECT_EQ(p.tcp().addressCombo()->count(), 3);
  EXPECT_EQ(p.tcp().addressCombo()->currentIndex(), 0);

  // A comma in the ID would split the line when it is read back: refused, nothing written, the
  // fields kept for mending.
  const std::string saved = readFile(dir / "QX_ip.dat");
  // With two entries saved, 新規 has moved from index 1 to index 2.
  p.tcp().addressCombo()->setCurrentIndex(2);
  emit p.tcp().addressCombo()->activated(2);
  p.tcp().ipEdit()->setText("127.0.0.1");
  p.tcp().portEdit()->setText("33229");
  p.tcp().idEdit()->setText("dam, gate 2");
  findControl<QPushButton>(&p.tcp(), 1036)->click();
  // Stops the test here if nothing was shown, since back() on an empty vector is undefined.
  ASSERT_FALSE(p.op.shown.empty());
  EXPECT_EQ(p.op.shown.back(), "IDに「,」は使用できません。\r\n保存しませんでした。");
  EXPECT_EQ(readFile(dir / "QX_ip.dat"), saved);
  EXPECT_EQ(p.tcp().addressCombo()->count(), 3);
  EXPECT_EQ(p.tcp().idEdit()->text(), "dam, gate 2");
}

// A serial exchange that ends after the operator chose another tab re-enables only what that tab
// allows: on TCP/IP (not logged in) Stop and 地震発生情報 but not Send; on the modem tab nothing.
TEST(LinkWindow, SerialExchangeEndingOnAnotherTabKeepsThatTabsRule) {
  Sim sim({"--pty", "--fast", "--records", "2"});
  ASSERT_TRUE(sim.ready);
  // Each case is a tab index and the mainButtons() text expected once the exchange is over: 1 is
  // TCP/IP, 2 the modem tab.
  const std::vector<std::pair<int, std::string>> cases = {{1, "sXM"}, {2, "sxm"}};
  for (const auto& [tab, expected] : cases) {
    TempDir dir;
    writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=" + dir.path().string() + "\r\n[DLGINF]\r\nCOM=2\r\n[PORTS]\r\nCOM3=" +
                                    sim.pty + "\r\n");
    Program p(dir.path());
    p.window->commandCombo()->setCurrentIndex(6);  // "RSETI   設定情報読出し"
    p.window->sendButton()->click();
    // The tab changes before the event loop runs again, so the exchange cannot have ended yet. The
    // check that follows makes sure the case is really the one meant.
    findControl<QTabWidget>(p.window.get(), 1013)->setCurrentIndex(tab);
    ASSERT_TRUE(p.window->console()->serial().running(2));
    ASSERT_TRUE(waitUntil([&] { return !p.window->console()->serial().running(2); })) << tab;
    EXPECT_TRUE(waitUntil([&] { return !p.console().isEmpty() && !p.console().contains("ETR"); })) << tab;
    EXPECT_EQ(p.mainButtons(), expected) << tab;
    EXPECT_FALSE(findControl<QPushButton>(p.window.get(), 1012)->isEnabled()) << tab;
  }
}

// With LOGSV at 1 the release of a running COM exchange is logged at program exit only; 設定,
// pressed on the TCP/IP tab once that link is ready, stops the exchange without that line.
TEST(LinkWindow, ComReleaseIsLoggedAtExitNotBySettings) {
  // One simulated unit serves both links. The fault leaves RSETI unanswered, so the COM exchange
  // keeps running until something stops it.
  Sim sim({"--tcp", "0", "--pty", "--fast", "--records", "2", "--fault", "RSETI:silent"});
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=" + dir.path().string() + "\r\nLOGSV=1\r\n[DLGINF]\r\nCOM=2\r\n[PORTS]\r\nCOM3=" +
                                  sim.pty + "\r\n");
  Program p(dir.path());
  // Reads the log file anew on every call and converts it to UTF-8, so the search strings can be
  // written as they are here.
  const auto logText = [&] { return utf8(readFile(logFilePath(dir.path(), QDate::currentDate()))); };
  auto* tree = p.window->comSheet()->portList();
  auto* tabs = findControl<QTabWidget>(p.window.get(), 1013);
  auto* settingsButton = findControl<QPushButton>(p.window.get(), 1011);
  p.window->commandCombo()->setCurrentIndex(6);  // "RSETI   設定情報読出し": the unit stays silent
  p.window->sendButton()->click();
  // One item in the port list shows that the port is open and the exchange has started.
  ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 1; }));

  tabs->setCurrentIndex(1);
  p.tcp().ipEdit()->setText("127.0.0.1");
  p.tcp().portEdit()->setText(QString::number(sim.tcpPort));
  p.tcp().connectButton()->click();  // no login: ready at once
  ASSERT_TRUE(waitUntil([&] { return settingsButton->isEnabled(); }));
  // The runner takes the place of the modal dialog loop, which would otherwise wait for an
  // operator.
  p.window->setDialogRunner([](QDialog& d) {  // the settings window opens and is closed at once
    d.done(0);
    return 0;
  });
  settingsButton->click();
  // The exchange must have stopped by the time the click returns, while the port list may empty a
  // little later.
  EXPECT_FALSE(p.window->console()->serial().running(2));
  EXPECT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 0; }));
  EXPECT_EQ(logText().find("COM: 3 開放"), std::string::npos);

  // Starts a second silent exchange, so that destroying the window finds one running. This time
  // the release line must be in the log.
  tabs->setCurrentIndex(0);
  p.window->sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 1; }));
  p.window.reset();
  EXPECT_NE(logText().find("COM: 3 開放\r\n"), std::string::npos);
}
