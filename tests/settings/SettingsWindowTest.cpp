// The settings window as the operator meets it: the three sheets, the enabling by firmware
// generation, the relay rules, the up-down buddies, the defaults, and what the sheet hands the
// encoder after every control was edited.
#include "Fakes.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ProgramLog.h"
#include "app/ui/Controls.h"
#include "LinkFakes.h"
#include "link/UnitLinks.h"
#include "program/MainWindow.h"
#include "settings/ui/SettingsWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::settings;

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Members are built in the order they are declared, and app is handed dir, log, op and scheduler,
// so it has to stay below them. A window opened in a test is a local there and is destroyed before
// state and app.
class SettingsWindowTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  test::FakeScheduler scheduler;
  AppContext app{dir.path(), log, op, scheduler};
  SettingsState state;

  // The generation has to be in app.settings before the window is built, because tests check
  // labels and enabling straight after. The open flag is set by hand, since no main window does it
  // here.
  std::unique_ptr<SettingsWindow> open(int qxv) {
    app.settings.qxv = qxv;
    app.settings.com = 2;
    app.windows.settingsOpen = true;
    auto w = std::make_unique<SettingsWindow>(app, state);
    w->show();
    return w;
  }
  // A missing control is reported with its id and sheet and null is still returned, since
  // ASSERT_NE cannot be used in a function that returns a value.
  template <typename T = QWidget>
  T* on(SettingsWindow& w, int sheet, int id) {
    T* c = findControl<T>(w.sheet(sheet), id);
    EXPECT_NE(c, nullptr) << "control " << id << " on sheet " << sheet;
    return c;
  }
  // The answer is queued before the click, because the question is asked and answered while
  // click() runs.
  void loadDefaults(SettingsWindow& w) {
    op.answers.push_back(true);
    on<QPushButton>(w, 1, 1036)->click();
  }
  static void setText(QLineEdit* e, const QString& t) {
    e->setFocus();
    e->setText(t);
  }
};

TEST_F(SettingsWindowTest, OpensWithItsSheetsAndLabels) {
  auto w = open(1);
  EXPECT_EQ(w->windowTitle(), u("設定"));
  auto* tabs = findControl<QTabWidget>(w.get(), 1000);
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), u("出荷初期設定"));
  EXPECT_EQ(tabs->tabText(1), u("地震計設定"));
  EXPECT_EQ(tabs->tabText(2), u("その他設定"));
  // The stored port counts from zero, so com = 2 is shown as COM3.
  EXPECT_EQ(findControl<QLabel>(w.get(), 1045)->text(), "COM3");
  EXPECT_EQ(findControl<QLabel>(w.get(), 1046)->text(), "1.30");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"設定表示\r\n"}));
  EXPECT_FALSE(on<QPushButton>(*w, 1, 1032)->isEnabled());  // nothing on the sheet to send yet
  EXPECT_FALSE(on<QWidget>(*w, 2, 1031)->isVisible());      // the password group is hidden
  EXPECT_EQ(on<QLineEdit>(*w, 2, 1004)->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsWindowTest, EnablingAndLabelsByGeneration) {
  {
    // The first window lives in its own block, so it is closed and destroyed before one of
    // generation 2 is built on the same app and state.
    auto w = open(0);
    EXPECT_EQ(findControl<QLabel>(w.get(), 1046)->text(), "1.20");
    EXPECT_FALSE(on(*w, 1, 1069)->isEnabled());
    for (int id : {1071, 1072, 1074, 1075}) EXPECT_FALSE(on(*w, 1, id)->isEnabled()) << id;
    EXPECT_EQ(on<QLabel>(*w, 1, 1105)->text(), u("TCP/IP接続機能："));
    w->close();
  }
  auto w = open(2);
  EXPECT_EQ(findControl<QLabel>(w.get(), 1046)->text(), "2.00");
  loadDefaults(*w);
  // 1072 depends on its relay function as well as on the generation. The defaults leave the
  // function off, so 1058 is switched on before the enabling is checked.
  on<QComboBox>(*w, 1, 1058)->setCurrentIndex(1);
  EXPECT_TRUE(on(*w, 1, 1069)->isEnabled());
  EXPECT_TRUE(on(*w, 1, 1071)->isEnabled());
  EXPECT_TRUE(on(*w, 1, 1072)->isEnabled());
  EXPECT_EQ(on<QLabel>(*w, 1, 1105)->text(), u("TCP/IPサーバ機能"));
  EXPECT_EQ(on<QLabel>(*w, 1, 1106)->text(), u("TCP/IPクライアント機能"));
  EXPECT_EQ(on<QLabel>(*w, 1, 1107)->text(), u("分"));
  EXPECT_EQ(on<QLabel>(*w, 1, 1108)->text(), u("秒後"));
  EXPECT_EQ(findControl<QGroupBox>(w->sheet(1), 1109)->title(), u("TCP/IPクライアント情報"));
}

TEST_F(SettingsWindowTest, RelayAndOneShotRules) {
  auto w = open(2);
  loadDefaults(*w);
  // The default line has every relay function off: trigger, condition and one-shot disabled.
  for (int id : {1065, 1019, 1072, 1066, 1021, 1074, 1067, 1023, 1075, 1024}) EXPECT_FALSE(on(*w, 1, id)->isEnabled()) << id;
  on<QComboBox>(*w, 1, 1059)->setCurrentIndex(1);
  for (int id : {1066, 1021, 1074}) EXPECT_TRUE(on(*w, 1, id)->isEnabled()) << id;
  EXPECT_FALSE(on(*w, 1, 1065)->isEnabled());
  EXPECT_FALSE(on(*w, 1, 1024)->isEnabled());
  // 1024 is not released by the relay function alone; a one-shot selection such as 1074 must also
  // be on.
  on<QComboBox>(*w, 1, 1074)->setCurrentIndex(1);
  EXPECT_TRUE(on(*w, 1, 1024)->isEnabled());
  on<QComboBox>(*w, 1, 1059)->setCurrentIndex(0);
  for (int id : {1066, 1021, 1074}) EXPECT_FALSE(on(*w, 1, id)->isEnabled()) << id;
}

TEST_F(SettingsWindowTest, StartConditionClampedOnFocusLoss) {
  auto w = open(1);
  auto* edit = on<QLineEdit>(*w, 1, 1003);
  // Text with no number in it counts as too low: 0, -5 and abc all become 1, while 42 and 999 stay
  // as typed.
  for (auto [typed, shown] : {std::pair{"0", "1"}, {"-5", "1"}, {"abc", "1"}, {"999", "999"}, {"42", "42"}}) {
    edit->setText(typed);
    // The event is sent straight to the edit, because a real focus change reaches a widget only
    // while its window is active, which a test run cannot count on.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(edit, &out);
    EXPECT_EQ(edit->text(), shown) << typed;
  }
  EXPECT_EQ(edit->maxLength(), 3);
  // The length limit also cuts text set by the program, so 1500 becomes 150 and no number above
  // 999 gets in.
  edit->setText("1500");
  EXPECT_EQ(edit->text(), "150");
}

TEST_F(SettingsWindowTest, EditLimitsAndUpDownBuddies) {
  auto w = open(1);
  const std::pair<int, int> limits[] = {{1003, 3}, {1004, 3}, {1005, 6}, {1006, 7}, {1007, 8}, {1014, 5},
                                        {1016, 5}, {1019, 6}, {1021, 6}, {1023, 6}, {1024, 3}};
  for (auto [id, limit] : limits) EXPECT_EQ(on<QLineEdit>(*w, 1, id)->maxLength(), limit) << id;
  EXPECT_EQ(w->sheet(1)->findChildren<QSpinBox*>().size(), 5);
  struct Expect {
    const char* upDown;
    int buddy, min, max;
    const char* at7;
  };
  // at7 is how the value 7 is written to the edit: plain for the battery, padded to two digits for
  // the other four.
  for (const Expect& e : {Expect{"batteryUpDown", 1070, 1, 100, "7"}, Expect{"dummyHoursUpDown", 1022, 0, 99, "07"},
                          Expect{"dummyMinutesUpDown", 1025, 0, 59, "07"},
                          Expect{"disconnectFirstUpDown", 1018, 0, 99, "07"},
                          Expect{"disconnectSecondUpDown", 1020, 0, 59, "07"}}) {
    SCOPED_TRACE(e.upDown);
    QLineEdit* buddy = on<QLineEdit>(*w, 1, e.buddy);
    auto* spin = w->sheet(1)->findChild<QSpinBox*>(e.upDown);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), e.min);
    EXPECT_EQ(spin->maximum(), e.max);
    spin->setValue(7);
    EXPECT_EQ(buddy->text(), e.at7);
    // The edit is changed while the up-down still holds 7. Stepping up must give 13; 8 would mean
    // it counted from its own old value.
    buddy->setText("12");  // the up-down starts from the edit's number
    spin->stepUp();
    EXPECT_EQ(buddy->text().toInt(), 13);
  }
  auto* remark = on<QPlainTextEdit>(*w, 1, 1029);
  // This character is one QChar but two bytes in CP932, so the cut from 250 to 200 shows that the
  // limit counts characters and not bytes.
  remark->setPlainText(QString(250, QChar(0x9707)));  // 震
  EXPECT_EQ(remark->toPlainText().size(), 200);
}

TEST_F(SettingsWindowTest, DefaultsAndTheResetButton) {
  auto w = open(1);
  // Refused first: with the answer no the edits stay empty, and the log gets the cancel line
  // between the two button lines.
  op.answers.push_back(false);
  on<QPushButton>(*w, 1, 1036)->click();
  EXPECT_EQ(on<QLineEdit>(*w, 1, 1005)->text(), "");
  loadDefaults(*w);
  EXPECT_EQ(on<QLineEdit>(*w, 1, 1005)->text(), "xxx000");
  EXPECT_EQ(on<QLineEdit>(*w, 1, 1022)->text(), "00");
  EXPECT_EQ(on<QLineEdit>(*w, 1, 1025)->text(), "30");
  EXPECT_EQ(on<QLineEdit>(*w, 1, 1043)->text(), "192.168.0.10");
  EXPECT_EQ(on<QComboBox>(*w, 1, 1068)->currentText(), "90");
  EXPECT_EQ(on<QComboBox>(*w, 1, 1054)->currentText(), u("1:許可"));
  EXPECT_EQ(on<QComboBox>(*w, 1, 1069)->currentText(), "57600 bps");
  EXPECT_EQ(on<QPlainTextEdit>(*w, 1, 1029)->toPlainText(), u("コメントテスト"));
  EXPECT_TRUE(on<QPushButton>(*w, 1, 1032)->isEnabled());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"設定表示\r\n", "設定: デフォルトに戻すボタンが押されました\r\n",
                                                 "設定: キャンセルボタンが押されました\r\n",
                                                 "設定: デフォルトに戻すボタンが押されました\r\n",
                                                 "設定: RSETI 内容表示\r\n"}));
  EXPECT_EQ(rec.only("ask"), (std::vector<std::string>(2, "ask \"初期設定値を読み出しますか？\" [確認] Question")));
  auto* tabs = findControl<QTabWidget>(w.get(), 1000);
  tabs->setCurrentIndex(2);
  // Defaults loaded into the sheet do not count as read from a unit, so the reset stays locked.
  EXPECT_FALSE(on(*w, 2, 1041)->isEnabled());
  // A record shown from the unit allows the reset.
  ParseSettingsReply("123456" + DefaultLine(1), false, state.record);
  w->showRecord(false);
  tabs->setCurrentIndex(1);
  tabs->setCurrentIndex(2);
  EXPECT_TRUE(on(*w, 2, 1041)->isEnabled());
}

TEST_F(SettingsWindowTest, TabChangeEmptiesTheStatusAndBringsTheManufactureNumber) {
  // The fifth field, 654321, is the manufacture number; the fourth goes to edit 1006 unchanged.
  // The reply is in state before the window opens, and sheet 0 shows it without a further call.
  state.factory[0] = ParseFactoryReply("0512,0498,1023,190401093000,654321,01,7F");
  auto w = open(1);
  EXPECT_EQ(on<QLineEdit>(*w, 0, 1007)->text(), "654321");
  EXPECT_EQ(on<QLineEdit>(*w, 0, 1006)->text(), "190401093000");
  w->setStatus(sj("完了"));
  findControl<QTabWidget>(w.get(), 1000)->setCurrentIndex(1);
  EXPECT_EQ(w->status(), "");
  EXPECT_EQ(on<QLineEdit>(*w, 1, 1009)->text(), "654321");
}

// Every control of sheet 2 changed through the widgets reaches the body the encoder builds.
TEST_F(SettingsWindowTest, EveryFieldFromTheSheetToTheBody) {
  auto w = open(2);
  loadDefaults(*w);
  auto edit = [&](int id, const char* text) { setText(on<QLineEdit>(*w, 1, id), u(text)); };
  auto pick = [&](int id, int index) { on<QComboBox>(*w, 1, id)->setCurrentIndex(index); };
  edit(1003, "12");
  edit(1004, "7");
  edit(1005, "ST0042");
  edit(1006, "35.6812");
  edit(1007, "139.7671");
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
  // The relay functions go on before their triggers, conditions and one-shots are edited, because
  // those controls are disabled until then and a disabled edit takes no focus.
  for (int id : {1058, 1059, 1060}) pick(id, 1);
  pick(1065, 1);
  edit(1019, "80.5");
  pick(1066, 2);
  // Too large on purpose: the condition is written as 0000.0, so 12345 comes out as 9999.9, while
  // 80.5 comes out as 0080.5.
  edit(1021, "12345");
  pick(1067, 3);
  edit(1023, "5.5");
  pick(1072, 1);
  edit(1024, "2.5");
  pick(1049, 1);
  pick(1068, 3);
  edit(1070, "60");
  edit(1028, "ATZ");
  // The line break must not reach the body, where the remark is the last field: it comes out as
  // 観測点東京.
  on<QPlainTextEdit>(*w, 1, 1029)->setPlainText(u("観測点\n東京"));
  for (int id : {1033, 1052, 1053, 1056, 1057, 1061, 1062, 1071}) pick(id, 1);
  pick(1069, 3);
  auto values = w->sheetValues();
  ASSERT_TRUE(values.has_value());
  // rcvTime goes in with the call and holds 5 afterwards, in step with the 005 that index 4 of
  // 1063 puts in the body.
  EncodeResult r = EncodeSettingsBody(*values, {2, false, false, false}, op, state.record, state.memory, app.settings.rcvTime);
  ASSERT_EQ(r.status, EncodeResult::Body);
  // Options: bits 0..13 and 15, 16, 17 set (the baud 9600 sets 2 and 15), bit 14 never.
  EXPECT_EQ(utf8(r.body),
            "012,007,ST0042,35.6812,139.7671,3BFFF,01:15,005,010.001.002.003,255.255.000.000,010.001.000.001,04000,"
            "010.001.002.099,06000,02:30,1,0080.5,2,9999.9,3,0005.5,2.5,1,40,060,ATZ,観測点東京");
  EXPECT_EQ(app.settings.rcvTime, 5);
  EXPECT_EQ(rec.only("message").size(), 1u);  // the modem was switched on: restart notice
}

TEST_F(SettingsWindowTest, CharactersOutsideCp932AreRefused) {
  auto w = open(1);
  loadDefaults(*w);
  // U+1F600 has no CP932 code. A silent replacement would send the unit a different remark, so the
  // whole sheet is refused with a message.
  on<QPlainTextEdit>(*w, 1, 1029)->setPlainText(u("emoji \U0001F600"));
  EXPECT_FALSE(w->sheetValues().has_value());
  ASSERT_EQ(rec.only("message").size(), 1u);
  EXPECT_EQ(rec.only("message")[0],
            "message \"備考情報にシフトJISで表せない文字があります。\\r\\n設定は送信されません。\" [Error] Error");
}

TEST_F(SettingsWindowTest, ClosingLogsAndClearsTheFlag) {
  app.settings.logSv = 1;
  auto w = open(1);
  bool closing = false;
  QObject::connect(w.get(), &SettingsWindow::closing, [&] { closing = true; });
  findControl<QPushButton>(w.get(), 1001)->click();
  EXPECT_TRUE(closing);
  // open() set the flag by hand, so it is the window itself that clears it on closing.
  EXPECT_FALSE(app.windows.settingsOpen);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"設定表示\r\n", "設定: 終了処理完了 (シート1)\r\n",
                                                 "設定: 終了処理完了 (シート2)\r\n", "設定: 終了処理完了 (シート3)\r\n",
                                                 "設定終了\r\n"}));
}

}  // namespace

// 設定 in the main window opens this window with the open flag set; the record outlives it.
TEST(SettingsFromMainWindow, OpensAndKeepsTheRecord) {
  test::TempDir dir;
  test::Recorder rec;
  test::FakeScheduler clock;
  test::FakeOperator op{&rec};
  test::FakeLog log{&rec};
  ProgramLog programLog;
  AppContext context(dir.path(), log, op, clock);
  test::FakeLinks fakes(&rec);
  UnitLinks links(context, fakes.take());
  MainWindow window(context, programLog, links);
  window.initialise();
  int opened = 0;
  // The runner takes the place of the modal loop: it works the dialog and returns its result, so
  // click() on the main window comes back without an operator.
  window.setDialogRunner([&](QDialog& d) {
    auto* w = dynamic_cast<SettingsWindow*>(&d);
    EXPECT_NE(w, nullptr);
    if (!w) return 0;
    EXPECT_TRUE(context.windows.settingsOpen);
    if (++opened == 1) {
      op.answers.push_back(true);
      findControl<QPushButton>(w->sheet(1), 1036)->click();  // 初期値読出し
    } else {
      EXPECT_EQ(findControl<QLineEdit>(w->sheet(1), 1009)->text(), "");
      EXPECT_EQ(findControl<QLineEdit>(w->sheet(1), 1005)->text(), "");  // shown only on a display command
    }
    findControl<QPushButton>(w, 1001)->click();
    return d.result();
  });
  auto* button = findControl<QPushButton>(&window, 1011);
  // click() does nothing on a disabled button, so the button is enabled by hand.
  button->setEnabled(true);
  button->click();
  EXPECT_FALSE(context.windows.settingsOpen);
  button->click();
  EXPECT_EQ(opened, 2);
  op.answers.push_back(true);
  window.close();
}
