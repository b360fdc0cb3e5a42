/*
 * Runs the two modem dialogs: one picks a row from the modems found, the other edits a modem's
 * settings. Both are filled in the constructor and read by the caller after they close, through
 * chosenRow() and config(). Neither stores anything itself.
 */
#include "ModemDialogs.h"

#include "app/Cp932.h"
#include "ui_IDD_MDMS.h"
#include "ui_UD_MDMCONF.h"

#include <QPushButton>

#include <algorithm>
#include <iterator>

namespace zadezi {

ModemChooser::ModemChooser(const std::vector<std::string>& rows, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ModemChooser>()) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  for (const auto& row : rows) ui_->modemCombo->addItem(fromCp932(row));
  // With no rows nothing is selected, and OK then yields row 0, so the caller must check the row
  // against its own list.
  ui_->modemCombo->setCurrentIndex(rows.empty() ? -1 : 0);
  connect(ui_->modemCombo, &QComboBox::activated, this, [this](int row) { row_ = row; });
  connect(ui_->okButton, &QPushButton::clicked, this, [this] {
    row_ = std::max(0, ui_->modemCombo->currentIndex());
    accept();
  });
}

ModemChooser::~ModemChooser() = default;
QComboBox* ModemChooser::rows() const { return ui_->modemCombo; }
QPushButton* ModemChooser::okButton() const { return ui_->okButton; }

ModemConfigDialog::ModemConfigDialog(const ModemConfig& config, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ModemConfigDialog>()), given_(config) {
  ui_->setupUi(this);
  ui_->modemNameValue->setText(fromCp932(config.name) + " (" + QString::fromStdString(config.device) + ")");
  ui_->initEdit->setText(QString::fromStdString(config.init));
  for (int speed : ModemSpeeds) ui_->speedCombo->addItem(QString::number(speed), speed);
  // findData() gives -1 for a speed not in ModemSpeeds; the first speed is selected then.
  ui_->speedCombo->setCurrentIndex(std::max(0, ui_->speedCombo->findData(config.speed)));
  ui_->dialModeCombo->setCurrentIndex(config.pulse ? 1 : 0);
  // The range is set first because setValue() clamps to the range in force. A saved timeout
  // outside the limits is shown as the nearest limit.
  ui_->timeoutSpin->setRange(MinDialTimeout, MaxDialTimeout);
  ui_->timeoutSpin->setValue(config.dialTimeoutSeconds);
  connect(ui_->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(ui_->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ModemConfigDialog::~ModemConfigDialog() = default;

ModemConfig ModemConfigDialog::config() const {
  // Starts from the given configuration, so name, device and id come back unchanged.
  ModemConfig c = given_;
  c.init = CleanInitString(ui_->initEdit->text().toStdString());
  // Reads the number stored with the item, not its text.
  c.speed = ui_->speedCombo->currentData().toInt();
  // Item 1 is pulse dialling, matching the index set in the constructor.
  c.pulse = ui_->dialModeCombo->currentIndex() == 1;
  c.dialTimeoutSeconds = ui_->timeoutSpin->value();
  return c;
}

QLineEdit* ModemConfigDialog::initEdit() const { return ui_->initEdit; }
QComboBox* ModemConfigDialog::speedCombo() const { return ui_->speedCombo; }
QComboBox* ModemConfigDialog::dialModeCombo() const { return ui_->dialModeCombo; }
QSpinBox* ModemConfigDialog::timeoutSpin() const { return ui_->timeoutSpin; }

}  // namespace zadezi
