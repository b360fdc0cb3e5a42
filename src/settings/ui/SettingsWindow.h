#pragma once
// The settings window (UD_CONF) with its three sheets: factory information and version
// (UD_SHEET1), the settings record (UD_SHEET2) and clock, diagnostics, reset and password
// (UD_SHEET3). The window shows and edits; the exchanges behind its buttons run in the core and
// reach the window through the sheet operations below.
#include "app/AppState.h"
#include "settings/SettingsExchanges.h"
#include "settings/SettingsRecord.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class SettingsDialog;
class SheetFactory;
class SheetRecord;
class SheetOther;
}  // namespace Ui

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace zadezi {
class UnitLinks;
}

namespace zadezi::settings {

class TcpSettingsLine;
class SerialSettingsLine;

class SettingsWindow : public QDialog, public SettingsView {
  Q_OBJECT
 public:
  // Runs the exchange behind a button; without one a button only says it cannot talk yet.
  using ExchangeStarter = std::function<void(Exchange)>;

  // links: the program's links (nullptr: a window that cannot talk to a unit).
  SettingsWindow(AppContext& app, SettingsState& state, UnitLinks* links = nullptr, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  void setExchangeStarter(ExchangeStarter starter) { startExchange_ = std::move(starter); }
  SettingsExchanges& exchanges() { return *exchanges_; }

  // What the exchanges do to the window.
  void setStatus(const std::string& cp932Text) override;
  std::string status() const;
  // Sheet 1's display command: the factory information of slot 0, unless versionOnly.
  void showFactory(bool versionOnly) override;
  void showVersion(const std::string& cp932Text) override;
  // Sheet 2's display command: the record from the state.
  void showRecord(bool fromDefaults) override;
  void showUnitClock(const std::string& cp932Text) override;
  // Sheet 2's buttons back after a send, the focus on 設定送信.
  void sendFinished() override;
  void setSheet2ButtonsEnabled(bool enabled) override;
  // The sheet's controls as values for the encoder; nothing (a message shown) when a free-text
  // field holds a character CP932 cannot carry.
  std::optional<SheetValues> sheetValues() override;
  // The password edits of sheet 3 (CP932); never logged or shown.
  std::string oldPassword() const override;
  std::string newPassword() const override;
  bool readFromUnit() const { return readFromUnit_; }
  const SettingsRecord& record() const { return state_.record; }
  int currentTab() const;

  QWidget* sheet(int index) const;

 public slots:
  void done(int result) override;

 signals:
  void closing();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setUpSheet1();
  void setUpSheet2();
  void setUpSheet3();
  void onTabChanged(int index);
  void applyRelayRules();
  void onDefaults();
  void press(Exchange exchange);
  void closeWindow();
  void logLine(const char* utf8Text);

  AppContext& app_;
  SettingsState& state_;
  std::unique_ptr<Ui::SettingsDialog> ui_;
  std::unique_ptr<Ui::SheetFactory> sheet1_;
  std::unique_ptr<Ui::SheetRecord> sheet2_;
  std::unique_ptr<Ui::SheetOther> sheet3_;
  QWidget* pages_[3] = {};
  ExchangeStarter startExchange_;
  std::unique_ptr<SettingsExchanges> exchanges_;
  std::unique_ptr<TcpSettingsLine> tcpLine_;
  std::unique_ptr<SerialSettingsLine> serialLine_;
  std::unique_ptr<SerialSettingsLine> modemLine_;  // the connected call's port, borrowed
  QTimer tick_;  // the window's one-second time-out timer
  bool readFromUnit_ = false;
  std::string manufactureNumber_;
  bool ended_ = false;
};

}  // namespace zadezi::settings
