/*
 * Lets the operator edit a working copy of the settings. The constructor fills the controls from
 * the application's settings, and each connected combo then writes its choice into working_. The
 * folder and re-read count stay in their edit fields until accept() reads them. accept() copies
 * everything into the shared settings and then saves them, while reject leaves them untouched.
 */
#include "ProgramSettingsDialog.h"

#include "app/Cp932.h"
#include "app/IniFile.h"
#include "ui_UD_PGCONF.h"

#include <QFileDialog>
#include <QRegularExpressionValidator>

namespace zadezi {
namespace {

void fill(QComboBox* combo, std::initializer_list<const char*> items, int selected) {
  for (const char* item : items) combo->addItem(QString::fromUtf8(item));
  // A value outside the list shows a blank combo. The working value stays as it was, so UGFLG 7
  // survives OK unless the operator picks an entry.
  combo->setCurrentIndex(selected >= 0 && selected < combo->count() ? selected : -1);
}

QString chooseFolder(QWidget* owner) {
  return QFileDialog::getExistingDirectory(owner, QString::fromUtf8("フォルダを選んで下さい"));
}

}  // namespace

ProgramSettingsDialog::ProgramSettingsDialog(AppContext& app, QWidget* parent, FolderChooser chooser)
    : QDialog(parent),
      app_(app),
      ui_(std::make_unique<Ui::ProgramSettingsDialog>()),
      chooser_(chooser ? std::move(chooser) : FolderChooser(chooseFolder)) {
  ui_->setupUi(this);
  const ProgramSettings& s = app_.settings;
  // The values must follow the field order of Working. Parity comes from the port template, so it
  // is 0 or 1 whatever the raw number was.
  working_ = {s.portTemplate.evenParity ? 1 : 0, s.baud, s.logSv, s.arFlg, s.ugFlg, s.qxv};

  fill(ui_->parityCombo, {"なし", "偶数"}, working_.parity);
  fill(ui_->speedCombo, {"57600 bps", "38400 bps", "19200 bps", "9600 bps"}, working_.baud);
  fill(ui_->cableCombo, {"設定1", "設定2"}, 0);
  fill(ui_->detailLogCombo, {"しない", "する"}, working_.logSv);
  fill(ui_->autoRereadCombo, {"しない", "する"}, working_.arFlg);
  fill(ui_->overwriteCombo, {"あり", "なし(上書き)", "なし(上書き無し)"}, working_.ugFlg);
  fill(ui_->unitVersionCombo, {"1.20", "1.30", "2.00"}, working_.qxv);
  ui_->rereadCountEdit->setMaxLength(1);
  ui_->rereadCountEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]?"), this));
  if (working_.qxv == 0) ui_->speedCombo->setEnabled(false);

  ui_->outputFolderEdit->setText(fromCp932(s.dataPath));
  ui_->programVersionLabel->setText(kProgramVersion);
  ui_->rereadCountEdit->setText(QString::number(s.rgt));

  // activated fires for the operator's choice, not for setCurrentIndex, so code that moves a combo
  // must update working_ itself.
  connect(ui_->parityCombo, &QComboBox::activated, this, [this](int i) { working_.parity = i; });
  connect(ui_->speedCombo, &QComboBox::activated, this, [this](int i) { working_.baud = i; });
  connect(ui_->detailLogCombo, &QComboBox::activated, this, [this](int i) { working_.logSv = i; });
  connect(ui_->autoRereadCombo, &QComboBox::activated, this, [this](int i) { working_.arFlg = i; });
  connect(ui_->overwriteCombo, &QComboBox::activated, this, [this](int i) { working_.ugFlg = i; });
  connect(ui_->unitVersionCombo, &QComboBox::activated, this, &ProgramSettingsDialog::unitVersionChosen);
  connect(ui_->chooseFolderButton, &QPushButton::clicked, this, [this] {
    QString folder = chooser_(this);
    // A cancelled chooser returns an empty text, and the folder shown so far is kept.
    if (!folder.isEmpty()) ui_->outputFolderEdit->setText(QDir::toNativeSeparators(folder));
  });
  connect(ui_->okButton, &QPushButton::clicked, this, &ProgramSettingsDialog::accept);
  connect(ui_->cancelButton, &QPushButton::clicked, this, &ProgramSettingsDialog::reject);
}

// Logs the end of the dialog after OK and Cancel alike; app_ must therefore outlive the dialog.
ProgramSettingsDialog::~ProgramSettingsDialog() { app_.log.line(sj("動作設定: 設定を終了\r\n")); }

void ProgramSettingsDialog::unitVersionChosen(int index) {
  working_.qxv = index;
  if (index == 0) {  // firmware 1.20 speaks 57600 bit/s only
    working_.baud = 0;
    ui_->speedCombo->setCurrentIndex(0);
    ui_->speedCombo->setEnabled(false);
  } else {
    ui_->speedCombo->setEnabled(true);
  }
}

void ProgramSettingsDialog::accept() {
  ProgramSettings& s = app_.settings;
  s.parity = working_.parity;
  // The raw numbers and the port template are two forms of the same setting and must change
  // together.
  s.portTemplate.evenParity = working_.parity == 1;
  s.arFlg = working_.arFlg;
  s.logSv = working_.logSv;
  s.ugFlg = working_.ugFlg;
  s.qxv = working_.qxv;
  s.baud = working_.baud;
  s.portTemplate.speed = speedForBaudIndex(working_.baud);
  s.rgt = iniInteger(toCp932(ui_->rereadCountEdit->text()));
  // The cut comes after the conversion, so the limit counts CP932 bytes rather than characters.
  s.dataPath = toCp932(ui_->outputFolderEdit->text()).substr(0, 1023);
  // Saving reads s, so all fields must be set by now.
  writeProgramDialogSettings(app_.ini, s);
  QDialog::accept();
}

}  // namespace zadezi
