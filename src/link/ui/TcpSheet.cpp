/*
 * Ties the widgets of the TCP/IP tab to the link that UnitLinks holds. Clicks go straight to that
 * link, and the link answers through the two view interfaces this widget implements privately.
 * Button states are stored and applied here, while texts and console switching pass on to the
 * attached console. Several of these callbacks also compare the link's readiness with the last
 * known value, and a signal goes out only when it differs. The address book fills the edit fields,
 * and connecting reads those fields, not the book.
 */
#include "TcpSheet.h"

#include "app/Cp932.h"
#include "app/IniFile.h"
#include "ui_UD_CNSHEET2.h"

namespace zadezi {

TcpSheet::TcpSheet(AppContext& app, UnitLinks& links, QWidget* parent)
    : QWidget(parent),
      app_(app),
      links_(links),
      ui_(std::make_unique<Ui::TcpSheet>()),
      addresses_(app.workingDirectory / "QX_ip.dat", app.op, app.log) {
  // The widgets have to exist before the views are attached, because setButtons writes straight
  // into them. attached_ follows last, so a callback during attachment emits no readiness signal.
  ui_->setupUi(this);
  links_.refreshSettings();
  links_.attachTcpViews(static_cast<ConsoleView*>(this), static_cast<TcpSheetView*>(this));
  attached_ = true;
  fillAddressBook();

  // One tick a second, but only while the link has switched the timer on through setWatchdogTimer.
  watchdogTimer_.setInterval(1000);
  connect(&watchdogTimer_, &QTimer::timeout, this, [this] { links_.tcp().onWatchdogTick(); });
  connect(ui_->connectButton, &QPushButton::clicked, this, [this] {
    // LOGSV and the login key may have changed in the program settings dialog.
    links_.refreshSettings();
    links_.tcp().connect(toCp932(ui_->ipAddressEdit->text()), portNumber(), ui_->noLoginCheck->isChecked());
  });
  connect(ui_->loginButton, &QPushButton::clicked, this, [this] { links_.tcp().login(); });
  connect(ui_->logoutButton, &QPushButton::clicked, this, [this] { links_.tcp().logout(); });
  connect(ui_->disconnectButton, &QPushButton::clicked, this, [this] { links_.tcp().disconnect(); });
  connect(ui_->addressBookCombo, &QComboBox::activated, this, [this](int item) { showEntry(item); });
  connect(ui_->saveEntryButton, &QPushButton::clicked, this, [this] {
    const AddressEntry fields{toCp932(ui_->ipAddressEdit->text()), toCp932(ui_->portEdit->text()),
                              toCp932(ui_->entryIdEdit->text())};
    // A save that returns false leaves the typed fields alone; a successful one rebuilds the list
    // and jumps back to item 0.
    if (addresses_.save(ui_->addressBookCombo->currentIndex(), fields)) fillAddressBook();
  });
  connect(ui_->deleteEntryButton, &QPushButton::clicked, this, [this] {
    if (addresses_.remove(ui_->addressBookCombo->currentIndex())) fillAddressBook();
  });
}

TcpSheet::~TcpSheet() {
  // Cleared before detaching, so a late callback cannot emit from a widget being destroyed.
  // UnitLinks is only referenced here and must not keep pointers to this sheet.
  attached_ = false;
  links_.attachTcpViews(nullptr, nullptr);
}

void TcpSheet::fillAddressBook() {
  // Rebuilding the list would otherwise emit index changes. The activated signal comes only from
  // user choices, so the fields for item 0 are filled by an explicit call.
  QSignalBlocker block(ui_->addressBookCombo);
  ui_->addressBookCombo->clear();
  for (const auto& item : addresses_.book().items()) ui_->addressBookCombo->addItem(fromCp932(item));
  ui_->addressBookCombo->setCurrentIndex(0);
  showEntry(0);
}

void TcpSheet::showEntry(int item) {
  const AddressEntry e = addresses_.book().fieldsFor(item);
  ui_->ipAddressEdit->setText(fromCp932(e.ip));
  ui_->portEdit->setText(fromCp932(e.port));
  ui_->entryIdEdit->setText(fromCp932(e.id));
}

// Cut to 16 bytes, enough for the 15 characters of a full dotted IPv4 address. The connect button
// passes the uncut text instead.
std::string TcpSheet::ipText() const { return toCp932(ui_->ipAddressEdit->text()).substr(0, 16); }

int TcpSheet::portNumber() const { return iniInteger(toCp932(ui_->portEdit->text())); }

void TcpSheet::shutdown() {
  // Stopped first, so that no tick reaches the link once it has closed. The readiness check
  // afterwards reports a link that was ready until now.
  watchdogTimer_.stop();
  links_.tcp().shutdown();
  notifyReadiness();
}

void TcpSheet::setButtons(const SheetButtons& b) {
  buttons_ = b;
  ui_->connectButton->setEnabled(b.connect);
  ui_->loginButton->setEnabled(b.login);
  ui_->logoutButton->setEnabled(b.logout);
  ui_->disconnectButton->setEnabled(b.disconnect);
  ui_->noLoginCheck->setEnabled(b.noLoginBox);
  ui_->noLoginNote->setEnabled(b.noLoginBox);
  notifyReadiness();
}

void TcpSheet::setWatchdogTimer(bool running) {
  if (running)
    watchdogTimer_.start();
  else
    watchdogTimer_.stop();
}

// Passes on changes only: starting from false, the readings true, true, false give two signals.
// lastReady_ is updated before the emit, so a slot that leads back here does not repeat the
// signal.
void TcpSheet::notifyReadiness() {
  if (!attached_) return;
  const bool ready = commandsReady();
  if (ready == lastReady_) return;
  lastReady_ = ready;
  emit commandsReadyChanged(ready);
}

// The link's texts always reach the console; its button switching only while the TCP/IP tab is
// the chosen link, so a closing connection does not disable the COM tab's console.
void TcpSheet::showConsole(std::string_view text) {
  if (console_) console_->showConsole(text);
}
void TcpSheet::setCommandControls(CommandControls state) {
  // Checked before the tab test, so readiness stays current even with no console attached or
  // another link chosen.
  notifyReadiness();
  if (console_ && app_.connectionKind == ConnectionKind::Tcp) console_->setCommandControls(state);
}
void TcpSheet::setStopEnabled(bool enabled) {
  if (console_ && app_.connectionKind == ConnectionKind::Tcp) console_->setStopEnabled(enabled);
}
void TcpSheet::setEventMonitorEnabled(bool enabled) {
  notifyReadiness();
  if (console_ && app_.connectionKind == ConnectionKind::Tcp) console_->setEventMonitorEnabled(enabled);
}
void TcpSheet::exchangeFinished(int slot) {
  if (console_) console_->exchangeFinished(slot);
}

QPushButton* TcpSheet::connectButton() const { return ui_->connectButton; }
QPushButton* TcpSheet::loginButton() const { return ui_->loginButton; }
QPushButton* TcpSheet::logoutButton() const { return ui_->logoutButton; }
QPushButton* TcpSheet::disconnectButton() const { return ui_->disconnectButton; }
QCheckBox* TcpSheet::noLoginCheck() const { return ui_->noLoginCheck; }
QComboBox* TcpSheet::addressCombo() const { return ui_->addressBookCombo; }
QLineEdit* TcpSheet::ipEdit() const { return ui_->ipAddressEdit; }
QLineEdit* TcpSheet::portEdit() const { return ui_->portEdit; }
QLineEdit* TcpSheet::idEdit() const { return ui_->entryIdEdit; }

}  // namespace zadezi
