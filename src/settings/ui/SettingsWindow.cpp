/*
 * Builds a three-tab dialog over a unit's settings and connects its buttons to the exchanges that
 * talk to the unit. A button calls press, which picks the TCP, serial or modem line from the
 * connection kind and starts the exchange; results come back through the show and set methods,
 * several of which copy the shared SettingsState onto the widgets. For a send, sheetValues goes
 * the other way and gathers the widgets into values for the encoder. Unit texts are held as CP932
 * and converted on the way to and from the widgets. A one-second timer drives the time-outs until
 * done ends the window.
 */
#include "SettingsWindow.h"

#include "app/Cp932.h"
#include "app/ui/Controls.h"
#include "link/UnitLinks.h"
#include "settings/SerialSettingsLine.h"
#include "settings/TcpSettingsLine.h"
#include "ui_UD_CONF.h"
#include "ui_UD_SHEET1.h"
#include "ui_UD_SHEET2.h"
#include "ui_UD_SHEET3.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

namespace zadezi::settings {
namespace {

// Counted in QString characters, not CP932 bytes: a kanji is one here and two bytes once
// converted.
constexpr int kRemarkLimit = 200;
// The relay tables run in parallel: entry n here, in kRelayOneShot and in the two arrays of
// applyRelayRules belongs to the same relay, so their order must stay in step.
constexpr int kRelayFunction[3] = {1058, 1059, 1060};
constexpr int kRelayOneShot[3] = {1072, 1074, 1075};
// These edits travel as IpAddress values: sheetValues files them under addresses instead of edits.
constexpr int kAddressControls[4] = {1043, 1044, 1045, 1046};

// Indexed by the qxv setting, which the constructor checks against 0 to 2 first.
const char* const kVersionNames[3] = {"1.20", "1.30", "2.00"};

// The up-down controls and their buddies: range, and whether the buddy shows two digits.
struct UpDown {
  // A pointer to member, because the table exists before any sheet does; setUpSheet2 resolves it
  // against its own sheet.
  QSpinBox* Ui::SheetRecord::*spin;
  int buddy;
  int min, max;
  bool twoDigits;
};
const UpDown kUpDowns[] = {
    {&Ui::SheetRecord::batteryUpDown, 1070, 1, 100, false},
    {&Ui::SheetRecord::dummyHoursUpDown, 1022, 0, 99, true},
    {&Ui::SheetRecord::dummyMinutesUpDown, 1025, 0, 59, true},
    {&Ui::SheetRecord::disconnectFirstUpDown, 1018, 0, 99, true},
    {&Ui::SheetRecord::disconnectSecondUpDown, 1020, 0, 59, true},
};

// Control id and the most characters its edit accepts.
const std::pair<int, int> kEditLimits[] = {{1003, 3}, {1004, 3}, {1005, 6}, {1006, 7}, {1007, 8}, {1010, 3},
                                           {1014, 5}, {1016, 5}, {1019, 6}, {1021, 6}, {1023, 6}, {1024, 3},
                                           {1028, 32}};

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

QString addressText(const IpAddress& a) { return QString("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]); }

IpAddress addressOf(const QString& text) {
  IpAddress a{};
  const QStringList parts = text.split('.');
  for (int i = 0; i < 4 && i < parts.size(); ++i) a[static_cast<size_t>(i)] = std::clamp(parts[i].toInt(), 0, 255);
  return a;
}

// Leaves the combo with no choice. Qt selects the first item added to an empty combo, so the index
// has to be reset after the items are in.
void fillCombo(QComboBox* combo, std::initializer_list<QString> items) {
  combo->clear();
  for (const auto& item : items) combo->addItem(item);
  combo->setCurrentIndex(-1);
}

}  // namespace

// Without links the three lines stay null, and press then only tells the user that it cannot
// communicate. The links pointer is captured by several callbacks, so the links must outlive the
// window.
SettingsWindow::SettingsWindow(AppContext& app, SettingsState& state, UnitLinks* links, QWidget* parent)
    : QDialog(parent),
      app_(app),
      state_(state),
      ui_(std::make_unique<Ui::SettingsDialog>()),
      sheet1_(std::make_unique<Ui::SheetFactory>()),
      sheet2_(std::make_unique<Ui::SheetRecord>()),
      sheet3_(std::make_unique<Ui::SheetOther>()) {
  ui_->setupUi(this);
  // Created without a parent; addTab below hands each page to the tab widget, which then owns it.
  for (int i = 0; i < 3; ++i) pages_[i] = new QWidget;
  sheet1_->setupUi(pages_[0]);
  sheet2_->setupUi(pages_[1]);
  sheet3_->setupUi(pages_[2]);
  ui_->tabs->addTab(pages_[0], q("出荷初期設定"));
  ui_->tabs->addTab(pages_[1], q("地震計設定"));
  ui_->tabs->addTab(pages_[2], q("その他設定"));
  ui_->tabs->setCurrentIndex(0);
  // Connected after the tabs are in, so adding them does not run onTabChanged on sheets that are
  // not set up yet.
  connect(ui_->tabs, &QTabWidget::currentChanged, this, &SettingsWindow::onTabChanged);
  connect(ui_->closeButton, &QPushButton::clicked, this, &SettingsWindow::closeWindow);

  // Made before the lines, since each of them keeps a reference to this runner.
  exchanges_ = std::make_unique<SettingsExchanges>(app_, state_, *this);
  if (links) {
    // Both answers are asked from the links at each call, so a connection gained or lost while the
    // window is open is noticed.
    exchanges_->setConnectionState([links] { return links->tcp().isConnected(); },
                                   [links] { return links->modem() && links->modem()->connected(); });
    tcpLine_ = std::make_unique<TcpSettingsLine>(links->tcp(), app_.scheduler, *exchanges_);
    // The device name is looked up through a callback, so it follows the COM setting at the time
    // of the call, not at construction.
    serialLine_ = std::make_unique<SerialSettingsLine>(
        links->window(), app_.op, [links, this] { return links->settings().deviceFor(app_.settings.com); },
        links->settings().port, *exchanges_);
    modemLine_ = std::make_unique<SerialSettingsLine>(links->window(), app_.op, [] { return std::string(); },
                                                      links->settings().port, *exchanges_);
    // The modem line works on the port of the running call. It gets nullptr when there is no modem
    // or the modem is not connected.
    modemLine_->borrowFrom([links]() -> SerialLink* {
      ModemLine* m = links->modem();
      return m && m->connected() ? m->lend(DataReadSize) : nullptr;
    });
  }
  WindowLink* window = links ? &links->window() : nullptr;
  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, [this, window] {
    exchanges_->onTick();
    if (window) window->onTick();
  });
  tick_.start();

  manufactureNumber_.clear();
  setUpSheet1();
  setUpSheet2();
  setUpSheet3();
  showFactory(false);

  // The setting counts from 0 and the label from 1: a value of 2 shows COM3. Outside 0 to 19 the
  // label keeps its designed text.
  if (app_.connectionKind == ConnectionKind::Com && app_.settings.com >= 0 && app_.settings.com < 20)
    ui_->portLabel->setText(QString("COM%1").arg(app_.settings.com + 1));
  const int qxv = app_.settings.qxv;
  ui_->versionLabel->setText(qxv >= 0 && qxv <= 2 ? kVersionNames[qxv] : "");
  logLine("設定表示\r\n");
}

SettingsWindow::~SettingsWindow() {
  // The line goes before the runner it reports to.
  tcpLine_.reset();
  // When abandon returns true the line has to outlive the window, so ownership is released first;
  // the reset that follows then finds a null pointer and deletes nothing.
  for (std::unique_ptr<SerialSettingsLine>* l : {&serialLine_, &modemLine_}) {
    if (*l && (*l)->abandon()) (void)l->release();  // it goes when the port is closed (or handed back)
    l->reset();
  }
}

void SettingsWindow::logLine(const char* utf8Text) { app_.log.line(sj(utf8Text)); }

// Gives nullptr for an index outside 0 to 2.
QWidget* SettingsWindow::sheet(int index) const { return index >= 0 && index < 3 ? pages_[index] : nullptr; }
int SettingsWindow::currentTab() const { return ui_->tabs->currentIndex(); }

void SettingsWindow::setStatus(const std::string& cp932Text) { ui_->statusLabel->setText(fromCp932(cp932Text)); }
std::string SettingsWindow::status() const { return toCp932(ui_->statusLabel->text()); }

// ---- Sheet 1

void SettingsWindow::setUpSheet1() {
  const int slot = app_.settings.com >= 0 && app_.settings.com < kFactorySlots ? app_.settings.com : 0;
  const FactoryInfo& f = state_.factory[static_cast<size_t>(slot)];
  const std::pair<QLineEdit*, const std::string*> shown[] = {
      {sheet1_->xCorrectionEdit, &f.xCorrection}, {sheet1_->yCorrectionEdit, &f.yCorrection},
      {sheet1_->zCorrectionEdit, &f.zCorrection}, {sheet1_->manufacturedEdit, &f.manufactured},
      {sheet1_->manufactureNumberEdit, &f.number}, {sheet1_->initialValueEdit, &f.initialValue},
      {sheet1_->csEdit, &f.cs}};
  for (auto [edit, text] : shown) edit->setText(fromCp932(*text));
  connect(sheet1_->readFactoryButton, &QPushButton::clicked, this, [this] { press(Exchange::Rinit); });
  connect(sheet1_->readVersionButton, &QPushButton::clicked, this, [this] { press(Exchange::Chidever); });
}

void SettingsWindow::showFactory(bool versionOnly) {
  if (!versionOnly) {
    const FactoryInfo& f = state_.factory[0];
    sheet1_->xCorrectionEdit->setText(fromCp932(f.xCorrection));
    sheet1_->yCorrectionEdit->setText(fromCp932(f.yCorrection));
    sheet1_->zCorrectionEdit->setText(fromCp932(f.zCorrection));
    sheet1_->manufacturedEdit->setText(fromCp932(f.manufactured));
    sheet1_->manufactureNumberEdit->setText(fromCp932(f.number));
    sheet1_->initialValueEdit->setText(fromCp932(f.initialValue));
    sheet1_->csEdit->setText(fromCp932(f.cs));
  }
  // Kept even when only the version is shown, because onTabChanged puts this number on sheet 2.
  manufactureNumber_ = state_.factory[0].number;
}

void SettingsWindow::showVersion(const std::string& cp932Text) { sheet1_->versionEdit->setText(fromCp932(cp932Text)); }

// ---- Sheet 2

void SettingsWindow::setUpSheet2() {
  QWidget* page = pages_[1];
  for (auto [id, limit] : kEditLimits)
    if (auto* e = findControl<QLineEdit>(page, id)) e->setMaxLength(limit);
  auto* remark = sheet2_->remarkEdit;
  // QPlainTextEdit has no length limit of its own, so the excess is cut after each change. The
  // blocker keeps setPlainText from re-entering this handler, and the cursor is moved because
  // setPlainText puts it back at the start.
  connect(remark, &QPlainTextEdit::textChanged, this, [remark] {
    const QString text = remark->toPlainText();
    if (text.size() <= kRemarkLimit) return;
    QSignalBlocker block(remark);
    remark->setPlainText(text.left(kRemarkLimit));
    remark->moveCursor(QTextCursor::End);
  });
  // Accepts unfinished addresses such as "192.168." so that the user can type them. It limits
  // digits, not values: 999 passes here and addressOf brings it down to 255.
  auto* addressValidator = new QRegularExpressionValidator(QRegularExpression(R"(\d{0,3}(\.\d{0,3}){0,3})"), this);
  for (int id : kAddressControls) findControl<QLineEdit>(page, id)->setValidator(addressValidator);

  for (const auto& u : kUpDowns) {
    QSpinBox* spin = (*sheet2_).*u.spin;
    QLineEdit* buddy = findControl<QLineEdit>(page, u.buddy);
    // Range and value are set before the signals are connected, so an empty buddy stays empty
    // instead of taking the minimum.
    spin->setRange(u.min, u.max);
    spin->setValue(std::clamp(buddy->text().toInt(), u.min, u.max));
    const bool two = u.twoDigits;
    // Arrow clicks rewrite the buddy's text: 5 becomes "05" in a two-digit field and "5" in the
    // battery field.
    connect(spin, &QSpinBox::valueChanged, buddy, [buddy, two](int v) {
      buddy->setText(two ? QString::asprintf("%02d", v) : QString::number(v));
    });
    // The way back, with the spin box silenced. Otherwise typing "5" would turn into "05" under
    // the user's cursor. The typed text itself is not clamped: "75" in a 0 to 59 field stays,
    // while the spin box holds 59.
    connect(buddy, &QLineEdit::textChanged, spin, [spin, u](const QString& t) {
      QSignalBlocker block(spin);
      spin->setValue(std::clamp(t.toInt(), u.min, u.max));
    });
  }
  // The range check waits for the focus to leave, see eventFilter.
  sheet2_->startConditionEdit->installEventFilter(this);

  QStringList seconds;
  for (int i = 1; i <= 10; ++i) seconds << QString::number(i);
  sheet2_->eventIntervalCombo->addItems(seconds);
  sheet2_->eventIntervalCombo->setCurrentIndex(-1);
  for (QComboBox* c : {sheet2_->relay1TriggerCombo, sheet2_->relay2TriggerCombo, sheet2_->relay3TriggerCombo})
    fillCombo(c, {q("0:未使用"), q("1:加速度(XYのみ)"), q("2:SI値(XYのみ)"), q("3:計測震度相当(XYのみ)")});
  fillCombo(sheet2_->eraseMethodCombo, {q("1:古いデータ順"), q("2:小さい震度順")});
  QStringList percents;
  // Index 0 stands for 10 and index 8 for 90.
  for (int i = 10; i <= 90; i += 10) percents << QString::number(i);
  sheet2_->eraseStartCombo->addItems(percents);
  sheet2_->eraseStartCombo->setCurrentIndex(-1);
  for (const auto& opt : OptionTable) fillCombo(findControl<QComboBox>(page, opt.control), {q(opt.item0), q(opt.item1)});
  auto* baud = findControl<QComboBox>(page, kBaudCombo);
  fillCombo(baud, {BaudItems[0], BaudItems[1], BaudItems[2], BaudItems[3]});

  const int qxv = app_.settings.qxv;
  baud->setEnabled(qxv != 0);
  // The last three are the one-shot combos, which applyRelayRules sets again from the relay's
  // function; 1071 gets its state only here.
  for (int id : {1071, 1072, 1074, 1075}) findControl<QComboBox>(page, id)->setEnabled(qxv == 2);
  // With this setting the same controls serve other functions, so only their captions change; the
  // control ids stay.
  if (qxv == 2) {
    findControl<QLabel>(page, 1105)->setText(q("TCP/IPサーバ機能"));
    findControl<QLabel>(page, 1106)->setText(q("TCP/IPクライアント機能"));
    findControl<QLabel>(page, 1107)->setText(q("分"));
    findControl<QLabel>(page, 1108)->setText(q("秒後"));
    sheet2_->udpGroup->setTitle(q("TCP/IPクライアント情報"));
  }
  sheet2_->serialEdit->setText(fromCp932(state_.record.fields[0]));
  // Nothing to send until a record is on the sheet.
  sheet2_->sendSettingsButton->setEnabled(false);

  // Connected after the setup above, so the rules follow later changes only; the direct call below
  // sets the first state.
  for (int id : kRelayFunction)
    connect(findControl<QComboBox>(page, id), &QComboBox::currentIndexChanged, this, [this] { applyRelayRules(); });
  for (int id : kRelayOneShot)
    connect(findControl<QComboBox>(page, id), &QComboBox::currentIndexChanged, this, [this] { applyRelayRules(); });
  applyRelayRules();

  connect(sheet2_->readSettingsButton, &QPushButton::clicked, this, [this] { press(Exchange::Rseti); });
  connect(sheet2_->sendSettingsButton, &QPushButton::clicked, this, [this] { press(Exchange::Wsall); });
  connect(sheet2_->defaultsButton, &QPushButton::clicked, this, &SettingsWindow::onDefaults);
  connect(sheet2_->closeSheetButton, &QPushButton::clicked, this, [this] { pages_[1]->hide(); });
}

// Brings the start condition into 1 to 999 when its edit loses the focus. Empty or non-numeric
// text reads as 0 and becomes "1", and "1000" becomes "999". The event still goes on to the base
// class, so the edit handles its focus change as usual.
bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sheet2_->startConditionEdit && event->type() == QEvent::FocusOut) {
    const int v = sheet2_->startConditionEdit->text().toInt();
    if (v < 1) sheet2_->startConditionEdit->setText("1");
    else if (v > 999) sheet2_->startConditionEdit->setText("999");
  }
  return QDialog::eventFilter(watched, event);
}

// Enables the controls that depend on each relay's function. Index 1 switches on the relay's
// trigger and condition, and with qxv 2 its one-shot combo too. Index 0 and -1 (nothing chosen)
// both count as off.
void SettingsWindow::applyRelayRules() {
  QWidget* page = pages_[1];
  const int triggers[3] = {1065, 1066, 1067};
  const int conditions[3] = {1019, 1021, 1023};
  bool anyOneShot = false;
  for (int n = 0; n < 3; ++n) {
    const bool on = findControl<QComboBox>(page, kRelayFunction[n])->currentIndex() == 1;
    findControl<QComboBox>(page, triggers[n])->setEnabled(on);
    findControl<QLineEdit>(page, conditions[n])->setEnabled(on);
    auto* oneShot = findControl<QComboBox>(page, kRelayOneShot[n]);
    oneShot->setEnabled(on && app_.settings.qxv == 2);
    if (oneShot->currentIndex() > 0) anyOneShot = true;
  }
  // One edit shared by the three relays: a single one-shot choice above index 0 is enough to open
  // it.
  findControl<QLineEdit>(page, 1024)->setEnabled(anyOneShot);
}

// DisplaySettings turns the record into values keyed by control id, and this method puts them on
// the sheet. Its notes are collected and shown in one message at the end, when the sheet is
// already filled.
void SettingsWindow::showRecord(bool fromDefaults) {
  QWidget* page = pages_[1];
  std::vector<std::string> notes;
  const SheetValues v = DisplaySettings(state_.record, app_.settings.qxv, state_.memory, app_.settings.rcvTime, &notes);
  for (const auto& [id, text] : v.edits) {
    // The remark is a QPlainTextEdit, so the QLineEdit lookup would not find it.
    if (id == 1029) sheet2_->remarkEdit->setPlainText(fromCp932(text));
    else if (auto* e = findControl<QLineEdit>(page, id)) e->setText(fromCp932(text));
  }
  for (const auto& [id, index] : v.combos)
    if (auto* c = findControl<QComboBox>(page, id)) c->setCurrentIndex(index);
  for (const auto& [id, address] : v.addresses) findControl<QLineEdit>(page, id)->setText(addressText(address));
  for (QPushButton* b : {sheet2_->readSettingsButton, sheet2_->sendSettingsButton, sheet2_->defaultsButton})
    b->setEnabled(true);
  // A combo set to the index it already has sends no signal, so the rules are run once more after
  // all values are in.
  applyRelayRules();
  // Decides whether the system reset button is enabled the next time sheet 3 is opened.
  readFromUnit_ = !fromDefaults;
  sheet2_->readSettingsButton->setFocus();
  logLine("設定: RSETI 内容表示\r\n");
  std::string text;
  for (const auto& n : notes) text += (text.empty() ? "" : "\r\n") + n;
  if (!text.empty()) app_.op.message(text, "ZADezi", Icon::Warning);
}

void SettingsWindow::setSheet2ButtonsEnabled(bool enabled) {
  for (QPushButton* b : {sheet2_->readSettingsButton, sheet2_->sendSettingsButton, sheet2_->defaultsButton})
    b->setEnabled(enabled);
}

void SettingsWindow::sendFinished() {
  setSheet2ButtonsEnabled(true);
  sheet2_->sendSettingsButton->setFocus();
}

// Collects the sheet by each widget's controlId property, then checks the free texts. The first
// text that does not survive CP932 ends the collection with a message and no values.
std::optional<SheetValues> SettingsWindow::sheetValues() {
  QWidget* page = pages_[1];
  SheetValues v;
  for (QLineEdit* e : page->findChildren<QLineEdit*>()) {
    const QVariant id = e->property("controlId");
    // Inner widgets have no id and are skipped, such as the line edit that Qt places inside each
    // spin box.
    if (!id.isValid()) continue;
    if (std::find(std::begin(kAddressControls), std::end(kAddressControls), id.toInt()) != std::end(kAddressControls))
      v.addresses[id.toInt()] = addressOf(e->text());
    else
      v.edits[id.toInt()] = toCp932(e->text());
  }
  // The edit separates lines with a bare line feed; the record's remark takes CR LF.
  v.edits[1029] = toCp932(sheet2_->remarkEdit->toPlainText().replace('\n', "\r\n"));
  for (QComboBox* c : page->findChildren<QComboBox*>()) {
    const QVariant id = c->property("controlId");
    if (id.isValid()) v.combos[id.toInt()] = c->currentIndex();
  }
  // Free text goes to the unit as typed: a character CP932 lacks would arrive as '?'.
  for (const auto& f : SettingsFields) {
    if (f.kind != FieldKind::FreeText && f.kind != FieldKind::ModemInit && f.kind != FieldKind::Remark) continue;
    const QString typed = f.index == kRemarkField ? sheet2_->remarkEdit->toPlainText()
                                                  : findControl<QLineEdit>(page, f.control)->text();
    // The check is a round trip: a character lost in the conversion comes back different from what
    // was typed.
    if (fromCp932(toCp932(typed)) != typed) {
      std::string label = f.label;
      // Cuts the full-width colon that ends the label, by its length in bytes; a label without one
      // would lose its last bytes.
      label.resize(label.size() - std::string("：").size());
      app_.op.message(sj(label) + sj("にシフトJISで表せない文字があります。\r\n設定は送信されません。"), "Error",
                      Icon::Error);
      return std::nullopt;
    }
  }
  return v;
}

// After a yes, the record in the state is overwritten, not just the sheet. Cancelling leaves both
// as they were.
void SettingsWindow::onDefaults() {
  logLine("設定: デフォルトに戻すボタンが押されました\r\n");
  if (!app_.op.ask(sj("初期設定値を読み出しますか？"), sj("確認"), Icon::Question, Buttons::YesNo)) {
    logLine("設定: キャンセルボタンが押されました\r\n");
    return;
  }
  // The defaults are a line in the form of a unit's reply, so they take the same parser and
  // display path as a record that was read.
  ParseSettingsReply(DefaultLine(app_.settings.qxv), app_.settings.sp2 == 1, state_.record);
  // Passing true clears readFromUnit_: defaults do not carry an ID code read from the unit.
  showRecord(true);
}

// ---- Sheet 3

void SettingsWindow::setUpSheet3() {
  connect(sheet3_->readClockButton, &QPushButton::clicked, this, [this] { press(Exchange::Rrtcl); });
  connect(sheet3_->setClockButton, &QPushButton::clicked, this, [this] { press(Exchange::Wrtcl); });
  connect(sheet3_->clearDiagButton, &QPushButton::clicked, this, [this] { press(Exchange::Wdclr); });
  connect(sheet3_->systemResetButton, &QPushButton::clicked, this, [this] { press(Exchange::Sysrs); });
  connect(sheet3_->passwordButton, &QPushButton::clicked, this, [this] { press(Exchange::Wslpw); });
}

void SettingsWindow::showUnitClock(const std::string& cp932Text) { sheet3_->unitClockLabel->setText(fromCp932(cp932Text)); }

std::string SettingsWindow::oldPassword() const { return toCp932(sheet3_->oldPasswordEdit->text()); }
std::string SettingsWindow::newPassword() const { return toCp932(sheet3_->newPasswordEdit->text()); }

// ---- The window

void SettingsWindow::onTabChanged(int index) {
  setStatus({});
  if (index == 1) sheet2_->serialEdit->setText(fromCp932(manufactureNumber_));
  // The reset line needs the unit's ID code, so only a record read from the unit allows it.
  if (index == 2) sheet3_->systemResetButton->setEnabled(readFromUnit_);
}

// Starts the exchange behind a button. An installed starter replaces the whole path below,
// including the busy check and the choice of line.
void SettingsWindow::press(Exchange exchange) {
  if (startExchange_) {
    startExchange_(exchange);
    return;
  }
  // Tested before setLine, so a running exchange never has its line swapped underneath it.
  if (exchanges_->busy()) {
    exchanges_->start(exchange);  // refused (and logged) while an exchange runs
    return;
  }
  SettingsLine* line = nullptr;
  if (app_.connectionKind == ConnectionKind::Tcp) line = tcpLine_.get();
  if (app_.connectionKind == ConnectionKind::Com) line = serialLine_.get();
  // WSLPW has no modem path: with the modem selected it goes over TCP/IP.
  if (app_.connectionKind == ConnectionKind::Modem) line = exchange == Exchange::Wslpw ? static_cast<SettingsLine*>(tcpLine_.get()) : modemLine_.get();
  if (!line) {
    app_.op.message(sj("この接続でのユニットとの通信はこの版ではまだ使用できません。"), "ZADezi", Icon::Information);
    return;
  }
  // The line is chosen anew at each press, so a changed connection kind takes effect with the next
  // exchange.
  exchanges_->setLine(line);
  exchanges_->start(exchange);
}

void SettingsWindow::closeWindow() { done(QDialog::Accepted); }

// Every way of closing the dialog through Qt, such as Escape, the title bar or the close button,
// ends here. ended_ lets the closing work run once, however often done is called.
void SettingsWindow::done(int result) {
  if (!ended_) {
    ended_ = true;
    app_.windows.settingsOpen = false;
    // The timer stops before the exchanges are closed, so no further tick reaches them from this
    // window.
    tick_.stop();
    exchanges_->closeWindow();
    emit closing();
    if (app_.settings.detailedLog()) {
      logLine("設定: 終了処理完了 (シート1)\r\n");
      logLine("設定: 終了処理完了 (シート2)\r\n");
      logLine("設定: 終了処理完了 (シート3)\r\n");
    }
    logLine("設定終了\r\n");
  }
  QDialog::done(result);
}

}  // namespace zadezi::settings
