#pragma once
// The small modeless box shown while a page prints: the printer's name and a button that
// discards the page.
#include <QDialog>

class QLabel;

namespace zadezi::records {

class PrintAbortBox : public QDialog {
  Q_OBJECT
 public:
  PrintAbortBox(const QString& printerName, QWidget* parent);
  QLabel* printerLabel() const { return printer_; }

 signals:
  void abortRequested();

 private:
  QLabel* printer_;
};

}  // namespace zadezi::records
