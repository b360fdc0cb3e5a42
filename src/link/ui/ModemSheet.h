#pragma once
// The modem sheet of the main window: the telephone book fields and the dial buttons. It owns
// the modem line; exchanges borrow the connected line from it.
#include "app/AppState.h"
#include "link/HayesModemLine.h"
#include "link/PhoneBook.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui { class ModemSheet; }
class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;

namespace zadezi {

class ModemSheet : public QWidget, private ModemView {
  Q_OBJECT
 public:
  // Runs a modal dialog; tests replace it to answer the dialog instead of blocking.
  using DialogRunner = std::function<int(QDialog&)>;

  // ports: nullptr for the real serial devices.
  ModemSheet(AppContext& app, QWidget* parent = nullptr, ModemPortFactory* ports = nullptr);
  ~ModemSheet() override;

  bool isConnected() const { return line_->connected(); }
  HayesModemLine& line() { return *line_; }
  // 設定 > モデム(&M).
  void configure() { line_->configure(); }
  // Hangs up and closes the modem line at program exit.
  void shutdown();
  void setDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }

  QComboBox* phoneBookCombo() const;
  QLineEdit* numberEdit() const;
  QLineEdit* placeEdit() const;
  QLineEdit* lineTypeEdit() const;
  QPushButton* dialButton() const;
  QPushButton* hangUpButton() const;
  QPushButton* saveButton() const;
  QPushButton* deleteButton() const;

 signals:
  void connectedChanged(bool connected);
  // The menu item モデム(&M): greyed while connected.
  void modemMenuEnabled(bool enabled);
  // For the main window's text box.
  void statusText(const QString& text);

 private:
  // ModemView
  void setDialEnabled(bool enabled) override;
  void setHangUpEnabled(bool enabled) override;
  void setModemMenuEnabled(bool enabled) override { emit modemMenuEnabled(enabled); }
  void callStateChanged(bool connected) override { emit connectedChanged(connected); }
  void showStatus(std::string_view text) override;
  int chooseModem(const std::vector<ModemConfig>& modems) override;
  std::optional<ModemConfig> editConfig(const ModemConfig& config) override;

  void fillPhoneBook();
  void showEntry(int item);

  AppContext& app_;
  std::unique_ptr<Ui::ModemSheet> ui_;
  std::unique_ptr<ModemPortFactory> ownPorts_;
  PhoneBookEditor phoneBook_;
  DialogRunner runDialog_;
  std::unique_ptr<HayesModemLine> line_;
};

}  // namespace zadezi
