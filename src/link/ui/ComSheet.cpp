/*
 * Shows the COM port chooser, the device path behind the chosen port and the list of running
 * exchanges. Port indexes count from 0, so index 0 is COM1. A choice is first stored in the
 * settings, then shown as a path and then signalled, so a receiver of comIndexChanged already
 * finds the new setting.
 */
#include "ComSheet.h"

#include "app/Cp932.h"
#include "ui_UD_CNSHEET1.h"

#include <algorithm>

namespace zadezi {

ComSheet::ComSheet(AppContext& app, QWidget* parent)
    : QWidget(parent), app_(app), ui_(std::make_unique<Ui::ComSheet>()) {
  ui_->setupUi(this);
  ui_->portList->setHeaderLabels({QString::fromUtf8("COMポート"), QString::fromUtf8("状態"),
                                  QString::fromUtf8("接続ID")});
  ui_->portList->setColumnWidth(0, 100);
  ui_->portList->setColumnWidth(1, 100);
  ui_->portList->setColumnWidth(2, 50);
  connect(ui_->comPortCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Clearing the selection gives -1, which must not overwrite the saved port.
    if (index < 0) return;
    app_.settings.com = index;
    showDevicePath(index);
    emit comIndexChanged(index);
  });
}

// Defined here because the unique_ptr needs the complete Ui::ComSheet, which the header only
// declares.
ComSheet::~ComSheet() = default;

void ComSheet::fillPorts(int selectedIndex) {
  // Without the block, clearing and refilling would run the handler above and overwrite the saved
  // port. The path is therefore updated by hand at the end.
  QSignalBlocker block(ui_->comPortCombo);
  ui_->comPortCombo->clear();
  for (int i = 1; i <= kComPortCount; ++i) ui_->comPortCombo->addItem(QString("COM%1").arg(i));
  // A saved index outside COM1..COM20 leaves no port selected, as the chooser cannot show it.
  ui_->comPortCombo->setCurrentIndex(selectedIndex >= 0 && selectedIndex < kComPortCount ? selectedIndex : -1);
  showDevicePath(ui_->comPortCombo->currentIndex());
}

int ComSheet::currentComIndex() const { return ui_->comPortCombo->currentIndex(); }
QComboBox* ComSheet::portCombo() const { return ui_->comPortCombo; }
QTreeWidget* ComSheet::portList() const { return ui_->portList; }

void ComSheet::insertExchangeRow(int row, const std::string& port, const std::string& state, int slotNumber) {
  auto* item = new QTreeWidgetItem({fromCp932(port), fromCp932(state), QString::number(slotNumber)});
  // A row outside the list goes to the nearest end: with two rows, 5 becomes 2 and -1 becomes 0.
  const int at = std::clamp(row, 0, ui_->portList->topLevelItemCount());
  ui_->portList->insertTopLevelItem(at, item);
}

void ComSheet::removeExchangeRow(int row) {
  // takeTopLevelItem() hands the item to the caller, so it is deleted here; a row not in the list
  // is ignored.
  if (row >= 0 && row < ui_->portList->topLevelItemCount()) delete ui_->portList->takeTopLevelItem(row);
}

void ComSheet::showDevicePath(int index) {
  ui_->devicePathLabel->setText(index < 0 ? QString() : fromCp932(app_.settings.devicePath(index)));
}

}  // namespace zadezi
