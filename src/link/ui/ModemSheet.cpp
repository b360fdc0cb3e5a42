/*
 * Connects the modem tab's widgets to the modem line and the phone book. The dial and hang-up
 * buttons call the line, which answers through the ModemView methods: these switch the buttons,
 * pass on status text and run the dialogs. Phone book changes go to phoneBook_ first, and the list
 * is then rebuilt from it. Texts are CP932 on the line and phone book side and are converted at
 * the widgets.
 */
#include "ModemSheet.h"

#include "ModemDialogs.h"
#include "app/Cp932.h"
#include "link/qt/QtModemPort.h"
#include "ui_UD_MODEM.h"

namespace zadezi {

// The caller keeps ownership of a factory passed in ports; with null the sheet makes and owns a
// QtModemPortFactory.
ModemSheet::ModemSheet(AppContext& app, QWidget* parent, ModemPortFactory* ports)
    : QWidget(parent),
      app_(app),
      ui_(std::make_unique<Ui::ModemSheet>()),
      ownPorts_(ports ? nullptr : std::make_unique<QtModemPortFactory>()),
      phoneBook_(app.workingDirectory / PhoneBookFileName, app.op, app.log),
      runDialog_([](QDialog& d) { return d.exec(); }) {
  ui_->setupUi(this);
  // Made after setupUi(), since the view methods the line calls back use the sheet's widgets.
  line_ = std::make_unique<HayesModemLine>(ports ? *ports : *ownPorts_, app_.scheduler, app_.op, app_.log,
                                      static_cast<ModemView&>(*this), app_.ini);
  // There is no call to hang up yet; the line switches the button later through
  // setHangUpEnabled().
  ui_->hangUpButton->setEnabled(false);
  fillPhoneBook();

  connect(ui_->dialButton, &QPushButton::clicked, this,
          [this] { line_->dial(toCp932(ui_->phoneNumberEdit->text())); });
  connect(ui_->hangUpButton, &QPushButton::clicked, this, [this] { line_->hangUp(); });
  connect(ui_->phoneBookCombo, &QComboBox::activated, this, [this](int item) { showEntry(item); });
  connect(ui_->savePhoneButton, &QPushButton::clicked, this, [this] {
    const PhoneBookEntry fields{toCp932(ui_->phoneNumberEdit->text()), toCp932(ui_->placeEdit->text()),
                                toCp932(ui_->lineTypeEdit->text())};
    // Refilling goes back to the first item and replaces the edit fields, so it happens only after
    // a successful save. Otherwise the typed text stays.
    if (phoneBook_.save(ui_->phoneBookCombo->currentIndex(), fields)) fillPhoneBook();
  });
  connect(ui_->deletePhoneButton, &QPushButton::clicked, this, [this] {
    if (phoneBook_.remove(ui_->phoneBookCombo->currentIndex())) fillPhoneBook();
  });
}

// The line refers to this sheet as its view and to the port factory, so it goes first, while both
// are whole.
ModemSheet::~ModemSheet() { line_.reset(); }

void ModemSheet::shutdown() { line_->shutdown(); }

void ModemSheet::fillPhoneBook() {
  QSignalBlocker block(ui_->phoneBookCombo);
  ui_->phoneBookCombo->clear();
  for (const auto& item : phoneBook_.items()) ui_->phoneBookCombo->addItem(fromCp932(item));
  ui_->phoneBookCombo->setCurrentIndex(0);
  // The combo's activated signal comes only from the user, so setting the index in code does not
  // fill the fields.
  showEntry(0);
}

void ModemSheet::showEntry(int item) {
  const PhoneBookEntry e = phoneBook_.fieldsFor(item);
  ui_->phoneNumberEdit->setText(fromCp932(e.number));
  ui_->placeEdit->setText(fromCp932(e.place));
  ui_->lineTypeEdit->setText(fromCp932(e.lineType));
}

void ModemSheet::setDialEnabled(bool enabled) { ui_->dialButton->setEnabled(enabled); }
void ModemSheet::setHangUpEnabled(bool enabled) { ui_->hangUpButton->setEnabled(enabled); }
void ModemSheet::showStatus(std::string_view text) { emit statusText(fromCp932(text)); }

// The dialog's result is not needed: the chooser ignores reject(), and chosenRow() is 0 until
// another row is picked.
int ModemSheet::chooseModem(const std::vector<ModemConfig>& modems) {
  ModemChooser chooser(ModemChooserRows(modems), this);
  runDialog_(chooser);
  return chooser.chosenRow();
}

// Cancel gives nullopt, which is distinct from accepting the configuration unchanged.
std::optional<ModemConfig> ModemSheet::editConfig(const ModemConfig& config) {
  ModemConfigDialog dialog(config, this);
  if (runDialog_(dialog) != QDialog::Accepted) return std::nullopt;
  return dialog.config();
}

QComboBox* ModemSheet::phoneBookCombo() const { return ui_->phoneBookCombo; }
QLineEdit* ModemSheet::numberEdit() const { return ui_->phoneNumberEdit; }
QLineEdit* ModemSheet::placeEdit() const { return ui_->placeEdit; }
QLineEdit* ModemSheet::lineTypeEdit() const { return ui_->lineTypeEdit; }
QPushButton* ModemSheet::dialButton() const { return ui_->dialButton; }
QPushButton* ModemSheet::hangUpButton() const { return ui_->hangUpButton; }
QPushButton* ModemSheet::saveButton() const { return ui_->savePhoneButton; }
QPushButton* ModemSheet::deleteButton() const { return ui_->deletePhoneButton; }

}  // namespace zadezi
