#pragma once
// The modem chooser (IDD_MDMS, 見つかったモデム) and the modem configuration dialog.
#include "link/ModemSettings.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class ModemChooser;
class ModemConfigDialog;
}  // namespace Ui
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zadezi {

// One row "%d: %s" per modem, the first selected; OK takes the selected row. No other way out.
class ModemChooser : public QDialog {
  Q_OBJECT
 public:
  ModemChooser(const std::vector<std::string>& rowsCp932, QWidget* parent = nullptr);
  ~ModemChooser() override;
  int chosenRow() const { return row_; }
  QComboBox* rows() const;
  QPushButton* okButton() const;
  void reject() override {}  // Esc and the close box do nothing

 private:
  std::unique_ptr<Ui::ModemChooser> ui_;
  int row_ = 0;
};

class ModemConfigDialog : public QDialog {
  Q_OBJECT
 public:
  ModemConfigDialog(const ModemConfig& config, QWidget* parent = nullptr);
  ~ModemConfigDialog() override;
  // The fields as a configuration (name, device and id as given).
  ModemConfig config() const;
  QLineEdit* initEdit() const;
  QComboBox* speedCombo() const;
  QComboBox* dialModeCombo() const;
  QSpinBox* timeoutSpin() const;

 private:
  std::unique_ptr<Ui::ModemConfigDialog> ui_;
  ModemConfig given_;
};

}  // namespace zadezi
