// The settings window in the real program against quaxel-sim over TCP/IP with the challenge
// login: read, edit every field, write, read back, for each firmware generation; the clock set
// and read back; the password change; the reset and the restart; a window closed mid-exchange.
#include "../link/Sim.h"
#include "Fakes.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ProgramLog.h"
#include "app/QtScheduler.h"
#include "app/ui/Controls.h"
#include "link/UnitLinks.h"
#include "link/qt/QtLinks.h"
#include "link/ui/TcpSheet.h"
#include "program/MainWindow.h"
#include "settings/ui/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::settings;
using test::readFile;
using test::Sim;
using test::TempDir;
using test::waitUntil;
using test::writeFile;

namespace {

QString u(const char* utf8Text) { return QString::fromUtf8(utf8Text); }

// Runs the real main window in a directory of its own, with a fake operator in place of message
// boxes. The constructor writes conf.ini before the window is created and initialised, and an
// empty pty leaves COM1 without a device for tests that use only TCP/IP.
struct Program {
  Program(const std::filesystem::path& dir, int qxv, const std::string& pty = {})
      : context(dir, log, op, clock), links(context, QtLinkFactories()) {
    writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=" + dir.string() + "\r\nLOGSV=1\r\nQXV=" + std::to_string(qxv) +
                                    "\r\n[PORTS]\r\nCOM1=" + pty + "\r\n");
    window = std::make_unique<MainWindow>(context, log, links);
    window->initialise();
    window->show();
  }
  ~Program() {
    // Closes a live connection through the window's own button and gives it up to five seconds to
    // end, so the window is not torn down while still connected.
    if (window && window->tcpSheet()->link().isConnected()) {
      window->tcpSheet()->disconnectButton()->click();
      waitUntil([&] { return !window->tcpSheet()->link().isConnected(); }, 5000);
    }
    // Leaves a Yes ready for a question asked while the window closes.
    op.answers.push_back(true);
    // The window goes first, while the links, context and log it was given still exist.
    window.reset();
  }
  // Connects and logs in on the TCP/IP sheet.
  bool login(int port) {
    findControl<QTabWidget>(window.get(), 1013)->setCurrentIndex(1);
    TcpSheet& tcp = *window->tcpSheet();
    tcp.ipEdit()->setText("127.0.0.1");
    tcp.portEdit()->setText(QString::number(port));
    tcp.noLoginCheck()->setChecked(false);
    tcp.connectButton()->click();
    // Each button becomes enabled only when the step before it has succeeded, so waiting for it is
    // how the test follows the connection and then the login. False means that one of the two did
    // not happen in time.
    if (!waitUntil([&] { return tcp.loginButton()->isEnabled(); })) return false;
    tcp.loginButton()->click();
    return waitUntil([&] { return tcp.logoutButton()->isEnabled(); });
  }
  // Opens the settings window from 設定 and lets the test work it.
  void withSettings(const std::function<void(SettingsWindow&)>& work) {
    // Takes the place of the modal loop: the click below opens the window, the runner shows it,
    // runs the work and closes it, and control comes back here. The lambda refers to work by
    // reference, so it is only good during this call.
    window->setDialogRunner([&](QDialog& d) {
      auto* w = dynamic_cast<SettingsWindow*>(&d);
      EXPECT_NE(w, nullptr);
      if (w) {
        w->show();
        work(*w);
        w->done(0);
      }
      return 0;
    });
    findControl<QPushButton>(window.get(), 1011)->click();
  }
  // The log file is in CP932; it is converted so that tests can search it with UTF-8 literals.
  std::string logText() const { return utf8(readFile(logFilePath(context.workingDirectory, QDate::currentDate()))); }

  // The order of these members matters. They are built from top to bottom, and the operator,
  // context, links and window each take references to members above them; destruction runs the
  // other way.
  test::Recorder rec;
  QtScheduler clock;
  test::FakeOperator op{&rec};
  ProgramLog log;
  AppContext context;
  UnitLinks links;
  std::unique_ptr<MainWindow> window;
};

// Finds a control by its number on one sheet of the settings window. Sheets count from 0, so index
// 1 is sheet 2. The default type serves callers that need only a plain widget.
template <typename T = QWidget>
T* on(SettingsWindow& w, int sheet, int id) {
  return findControl<T>(w.sheet(sheet), id);
}

// The status is held in CP932, so the expected text is converted before comparing. The match is
// exact, and a status that is replaced too quickly can be missed.
bool statusBecomes(SettingsWindow& w, const char* utf8Text, int ms = 20000) {
  return waitUntil([&] { return w.status() == sj(utf8Text); }, ms);
}

void press(SettingsWindow& w, int sheet, int id) {
  auto* b = on<QPushButton>(w, sheet, id);
  ASSERT_NE(b, nullptr);
  // Enabled by force, as click() does nothing on a disabled button. The test thus reaches the
  // command even where the window has switched the button off.
  b->setEnabled(true);
  b->click();
}

// Every control of sheet 2 gets a new value, as an operator would type and pick them.
void editEverything(SettingsWindow& w) {
  // Both helpers work on index 1, sheet 2. Several values are typed short on purpose, because the
  // encoder is expected to pad them: 12 goes out as 012, 4000 as 04000 and 80.5 as 0080.5.
  auto edit = [&](int id, const char* text) { on<QLineEdit>(w, 1, id)->setText(u(text)); };
  auto pick = [&](int id, int index) { on<QComboBox>(w, 1, id)->setCurrentIndex(index); };
  edit(1003, "12");
  edit(1004, "7");
  edit(1005, "ST0042");
  edit(1006, "35.6812");
  edit(1007, "139.7671");
  // The hour and minute boxes are joined in the sent line: 01 and 15 become 01:15, and 02 and 30
  // further down become 02:30.
  edit(1022, "01");
  edit(1025, "15");
  pick(1063, 4);
  edit(1043, "10.1.2.3");
  edit(1044, "255.255.0.0");
  edit(1045, "10.1.0.1");
  edit(1014, "4000");
  edit(1018, "02");
  edit(1020, "30");
  edit(1046, "10.1.2.99");
  edit(1016, "6000");
  for (int id : {1058, 1059, 1060}) pick(id, 1);
  pick(1065, 1);
  edit(1019, "80.5");
  pick(1066, 2);
  // Above what the field can hold: it is sent, and read back, as 9999.9.
  edit(1021, "12345");
  pick(1067, 3);
  edit(1023, "5.5");
  pick(1072, 1);
  edit(1024, "2.5");
  pick(1049, 1);
  // A combo's index is not always what is sent: index 3 here goes out as 40.
  pick(1068, 3);
  edit(1070, "60");
  edit(1028, "ATZ");
  // The line break does not survive the send; the two parts come back joined as 観測点東京.
  on<QPlainTextEdit>(w, 1, 1029)->setPlainText(u("観測点\n東京"));
  for (int id : {1033, 1052, 1053, 1056, 1057, 1061, 1062, 1071}) pick(id, 1);
  pick(1069, 3);
}

struct Path {
  int qxv;
  bool tcp;
};

class SettingsEndToEnd : public ::testing::TestWithParam<Path> {};

TEST_P(SettingsEndToEnd, ReadEditWriteReadBack) {
  const int qxv = GetParam().qxv;
  const bool tcp = GetParam().tcp;
  Sim sim({tcp ? "--tcp" : "--pty", tcp ? "0" : "--fast", "--login", "--fast", "--qxv", QString::number(qxv), "--station",
           "ST0001"});
  ASSERT_TRUE(sim.ready);
  TempDir dir;
  // The program and the simulator get the same generation number, since the form of the record
  // depends on it.
  Program p(dir.path(), qxv, sim.pty);
  if (tcp) {
    ASSERT_TRUE(p.login(sim.tcpPort));
  }
  const std::string path = tcp ? "TCP" : "COM";
  std::string readBack;
  p.withSettings([&](SettingsWindow& w) {
    findControl<QTabWidget>(&w, 1000)->setCurrentIndex(1);
    press(w, 1, 1031);
    ASSERT_TRUE(statusBecomes(w, "読込み完了"));
    EXPECT_EQ(on<QLineEdit>(w, 1, 1005)->text(), "ST0001");
    editEverything(w);
    // The answer must be queued before the press, because the question comes up during the click.
    p.op.answers = {true};  // 設定を送信しますか？
    press(w, 1, 1032);
    ASSERT_TRUE(statusBecomes(w, "設定完了"));
    // Focus can only be checked while the window is active, which a desktop may not grant to a
    // test.
    EXPECT_TRUE(on<QPushButton>(w, 1, 1032)->hasFocus() || !w.isActiveWindow());
    if (qxv == 2) {
      // Only generation 2 restarts after a write, and the window shows its wait box for that.
      EXPECT_EQ(p.rec.only("waitbox"), (std::vector<std::string>{"waitbox 0"}));
      // A condition that is always false turns waitUntil into a plain wait of 3.5 seconds.
      waitUntil([] { return false; }, 3500);  // the unit restarts to take the new settings
    }
    // Read back what the unit now holds: it must be what the sheet sent.
    on<QLineEdit>(w, 1, 1005)->setText("");
    press(w, 1, 1031);
    ASSERT_TRUE(statusBecomes(w, "読込み完了"));
    EXPECT_EQ(on<QLineEdit>(w, 1, 1005)->text(), "ST0042");
    EXPECT_EQ(on<QLineEdit>(w, 1, 1021)->text(), "9999.9");
    EXPECT_EQ(on<QPlainTextEdit>(w, 1, 1029)->toPlainText(), u("観測点東京"));
    EXPECT_EQ(on<QComboBox>(w, 1, 1069)->currentIndex(), 3);
    // This setting exists only in generation 2; for the others the combo falls back to 0 although
    // 1 was picked.
    EXPECT_EQ(on<QComboBox>(w, 1, 1072)->currentIndex(), qxv == 2 ? 1 : 0);
    // Starts at field 1: field 0 is the serial number, which the unit reports but which is not
    // part of the line sent.
    for (int i = 1; i < kFieldCount; ++i) readBack += (i > 1 ? "," : "") + w.record().fields[static_cast<size_t>(i)];
  });
  const std::string log = p.logText();
  // Generation 2 has a further leading digit in the options, and generation 0 writes the interval
  // as 4.9 where the others write 005.
  const std::string options = qxv == 2 ? "3BFFF" : "BFFF";
  const std::string interval = qxv == 0 ? "4.9" : "005";
  const std::string body = "012,007,ST0042,35.6812,139.7671," + options + ",01:15," + interval +
                           ",010.001.002.003,255.255.000.000,010.001.000.001,04000,010.001.002.099,06000,02:30,1,0080.5,"
                           "2,9999.9,3,0005.5,2.5,1,40,060,ATZ,観測点東京";
  EXPECT_NE(log.find("設定: WSALL 送信 (" + path + ") " + body + "\r\n"), std::string::npos) << log;
  // The two paths pad the word differently: one space over TCP/IP, three over the serial line.
  EXPECT_NE(log.find(tcp ? "設定: ETR 受信 (WSALL)\r\n" : "設定: ETR   受信 (WSALL)\r\n"), std::string::npos);
  // The record read back is field for field what was sent.
  EXPECT_EQ(utf8(readBack), body);
  // The write also has to leave the program's own setting in step with the sheet.
  EXPECT_EQ(p.context.settings.rcvTime, 5);
}

INSTANTIATE_TEST_SUITE_P(EachGenerationAndPath, SettingsEndToEnd,
                         ::testing::Values(Path{0, true}, Path{1, true}, Path{2, true}, Path{0, false}, Path{1, false},
                                           Path{2, false}));

}  // namespace

namespace {

class SettingsSheet3EndToEnd : public ::testing::TestWithParam<bool> {};

// Sheet 3 against the unit: the clock set to the PC's and read back, the password changed without
// it reaching any log, the reset and the unit's restart.
TEST_P(SettingsSheet3EndToEnd, ClockPasswordAndReset) {
  const bool tcp = GetParam();
  TempDir dir;
  // The simulator records what it receives here, so the passwords can be looked for on both sides.
  const std::string rxLog = (dir / "rx.log").string();
  Sim sim({tcp ? "--tcp" : "--pty", tcp ? "0" : "--fast", "--fast", "--login", "--qxv", "2", "--password", "pw7788",
           "--rx-log", QString::fromStdString(rxLog)});
  ASSERT_TRUE(sim.ready);
  Program p(dir.path(), 2, sim.pty);
  if (tcp) {
    ASSERT_TRUE(p.login(sim.tcpPort));
  }
  p.withSettings([&](SettingsWindow& w) {
    auto* tabs = findControl<QTabWidget>(&w, 1000);
    tabs->setCurrentIndex(2);
    press(w, 2, 1020);  // PCの時刻に合わせる
    ASSERT_TRUE(statusBecomes(w, "完了"));
    // The status can change before the exchange is over, and a command started while one is
    // running is refused, so the test waits for the runner to be idle.
    ASSERT_TRUE(waitUntil([&] { return !w.exchanges().busy(); }));
    press(w, 2, 1032);  // 時刻表示
    ASSERT_TRUE(waitUntil([&] { return !w.exchanges().busy(); }));
    EXPECT_EQ(w.status(), sj("完了"));
    const QString shown = on<QLabel>(w, 2, 1080)->text();
    // The label shows a two-digit year, so the century is put in front before parsing.
    QDateTime unit = QDateTime::fromString("20" + shown, "yyyy/MM/dd HH:mm:ss");
    ASSERT_TRUE(unit.isValid()) << shown.toStdString();
    EXPECT_LE(std::abs(unit.secsTo(QDateTime::currentDateTime())), 1) << shown.toStdString();

    on<QLineEdit>(w, 2, 1005)->setText("pw7788");
    on<QLineEdit>(w, 2, 1004)->setText("Zq9Kx2");
    // The forced enable in press lets the test use this button although the layout hides it.
    press(w, 2, 1031);  // パスワード設定 (hidden in the layout)
    ASSERT_TRUE(waitUntil([&] { return !w.exchanges().busy(); }));
    EXPECT_NE(w.status().find("ETR"), std::string::npos) << utf8(w.status());

    // The reset needs the unit's ID code: read the record first.
    tabs->setCurrentIndex(1);
    press(w, 1, 1031);
    ASSERT_TRUE(statusBecomes(w, "読込み完了"));
    tabs->setCurrentIndex(2);
    // The button becomes available once the record, and with it the ID code, has been read.
    EXPECT_TRUE(on(w, 2, 1041)->isEnabled());
    p.op.answers = {true};
    press(w, 2, 1041);
    ASSERT_TRUE(statusBecomes(w, "システムリセットしました"));
    EXPECT_EQ(p.rec.only("waitbox").back(), "waitbox 1");
    ASSERT_TRUE(waitUntil([&] { return !w.exchanges().busy(); }));
    // The paths part here. The serial branch uses the restart to see a send time-out, while the
    // TCP/IP branch just waits 3.5 seconds for the unit to return.
    if (!tcp) {
      // Restarting, the unit hears nothing: the read ends with the send time-out.
      tabs->setCurrentIndex(1);
      press(w, 1, 1031);
      ASSERT_TRUE(waitUntil([&] { return !w.exchanges().busy(); }, 15000));
      EXPECT_NE(p.op.shown.back().find("タイムアウト(送信)"), std::string::npos);
      tabs->setCurrentIndex(2);
    } else {
      waitUntil([] { return false; }, 3500);
    }
    // Reading the clock shows that the unit answers again after its restart.
    press(w, 2, 1032);
    ASSERT_TRUE(waitUntil([&] { return !w.exchanges().busy(); }));
    EXPECT_EQ(w.status(), sj("完了"));
  });
  // The unit took the new password, and neither password is in any log.
  const std::string log = p.logText();
  const std::string rx = readFile(rxLog);
  // Without this, the search for passwords below would also pass if the command had not reached
  // the unit at all.
  EXPECT_NE(rx.find("WSLPW"), std::string::npos);
  for (const char* pw : {"pw7788", "Zq9Kx2"}) {
    EXPECT_EQ(log.find(pw), std::string::npos) << pw;
    EXPECT_EQ(rx.find(pw), std::string::npos) << pw;
  }
  // The ID code in the log is the one taken from the record read just before.
  EXPECT_NE(log.find(tcp ? "設定: SYSRS 送信 (TCP) ST0001\r\n" : "設定: SYSRS 送信 (COM) ST0001\r\n"), std::string::npos);
  if (tcp) {
    EXPECT_NE(log.find("設定: システムリセットしました (SYSRS)\r\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SettingsSheet3EndToEnd, ::testing::Values(true, false));

// The window closed while the unit is silent stops the exchange; opened again, it reads at once.
TEST_P(SettingsSheet3EndToEnd, WindowClosedMidExchangeAndReopened) {
  const bool tcp = GetParam();
  TempDir dir;
  // The simulator ignores the first RSETI only, so the first read hangs and the one after
  // reopening succeeds.
  Sim sim({tcp ? "--tcp" : "--pty", tcp ? "0" : "--fast", "--fast", "--fault", "RSETI:silent:times=1"});
  ASSERT_TRUE(sim.ready);
  Program p(dir.path(), 1, sim.pty);
  if (tcp) {
    ASSERT_TRUE(p.login(sim.tcpPort));
  }
  p.withSettings([&](SettingsWindow& w) {
    findControl<QTabWidget>(&w, 1000)->setCurrentIndex(1);
    press(w, 1, 1031);
    // Leaves time for the request to go out, so that the window closes while the exchange is
    // waiting for a reply.
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(w.exchanges().busy());
  });
  EXPECT_FALSE(p.context.windows.settingsOpen);
  waitUntil([] { return false; }, 300);
  // Closing must free the link as well as the window; a command still marked as outstanding would
  // hold up the next read.
  EXPECT_FALSE(p.links.window().busy());
  EXPECT_EQ(p.links.tcp().outstanding(), code::None);
  p.withSettings([&](SettingsWindow& w) {
    findControl<QTabWidget>(&w, 1000)->setCurrentIndex(1);
    press(w, 1, 1031);
    EXPECT_TRUE(statusBecomes(w, "読込み完了"));
  });
  EXPECT_TRUE(p.op.answers.empty());
}

}  // namespace
