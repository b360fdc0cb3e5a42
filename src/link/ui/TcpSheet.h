#pragma once
// The TCP/IP sheet of the main window: the address book fields and the link buttons. The TCP/IP
// link itself belongs to UnitLinks; the sheet shows its state and forwards its texts to the main
// window's console.
#include "app/AppState.h"
#include "link/AddressBook.h"
#include "link/LinkSettings.h"
#include "link/LinkViews.h"
#include "link/TcpLink.h"
#include "link/UnitLinks.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

namespace Ui { class TcpSheet; }
class QPushButton;
class QCheckBox;
class QComboBox;
class QLineEdit;

namespace zadezi {

class TcpSheet : public QWidget, private TcpSheetView, private ConsoleView {
  Q_OBJECT
 public:
  TcpSheet(AppContext& app, UnitLinks& links, QWidget* parent = nullptr);
  ~TcpSheet() override;

  // The link state the main window reads (exit confirmation, tab enabling).
  bool isConnected() const { return links_.tcp().isConnected(); }
  bool commandsReady() const { return links_.tcp().commandsReady(); }
  // The address and port fields, as written to conf.ini at exit.
  std::string ipText() const;
  int portNumber() const;
  // Closes the link at program exit.
  void shutdown();

  TcpLink& link() { return links_.tcp(); }
  // Where the link shows texts and switches the main window's buttons.
  void attachConsole(ConsoleView* console) { console_ = console; }

  QPushButton* connectButton() const;
  QPushButton* loginButton() const;
  QPushButton* logoutButton() const;
  QPushButton* disconnectButton() const;
  QCheckBox* noLoginCheck() const;
  QComboBox* addressCombo() const;
  QLineEdit* ipEdit() const;
  QLineEdit* portEdit() const;
  QLineEdit* idEdit() const;

 signals:
  // The link became ready for commands, or stopped being ready.
  void commandsReadyChanged(bool ready);

 private:
  // TcpSheetView
  void setButtons(const SheetButtons& buttons) override;
  const SheetButtons& buttons() const override { return buttons_; }
  void setWatchdogTimer(bool running) override;
  // ConsoleView, forwarded to the attached console
  void showConsole(std::string_view text) override;
  void setCommandControls(CommandControls state) override;
  void setStopEnabled(bool enabled) override;
  void setEventMonitorEnabled(bool enabled) override;
  void exchangeFinished(int slot) override;

  void fillAddressBook();
  void showEntry(int item);
  void notifyReadiness();

  AppContext& app_;
  UnitLinks& links_;
  std::unique_ptr<Ui::TcpSheet> ui_;
  SheetButtons buttons_;
  QTimer watchdogTimer_;
  AddressBookEditor addresses_;
  ConsoleView* console_ = nullptr;
  bool lastReady_ = false;
  bool attached_ = false;
};

}  // namespace zadezi
