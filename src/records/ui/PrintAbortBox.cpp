/*
 * Builds the modeless box and reports its button. The click emits abortRequested() before the box
 * closes; what happens to the page is up to the connected slot.
 */
#include "PrintAbortBox.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zadezi::records {

PrintAbortBox::PrintAbortBox(const QString& printerName, QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_PSTOPDLG");
  setWindowTitle(QString::fromUtf8("印刷中止"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  printer_ = new QLabel(printerName, this);
  printer_->setObjectName("printerName");
  printer_->setProperty("controlId", 1095);
  auto* note = new QLabel(QString::fromUtf8("印刷を中止します"), this);
  auto* button = new QPushButton(QString::fromUtf8("印刷中止"), this);
  button->setObjectName("abortButton");
  button->setProperty("controlId", 1);
  layout->addWidget(printer_);
  layout->addWidget(note);
  layout->addWidget(button);
  // Closing the box in another way emits nothing: this click is the one source of
  // abortRequested().
  connect(button, &QPushButton::clicked, this, [this] {
    emit abortRequested();
    close();
  });
}

}  // namespace zadezi::records
