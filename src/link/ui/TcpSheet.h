#pragma once
// The TCP/IP sheet of the main window: the address book fields and the link buttons. It owns the
// TCP/IP link; the main window's console is attached to it.
#include "app/AppState.h"
#include "link/AddressBook.h"
#include "link/LinkSettings.h"
#include "link/LinkViews.h"
#include "link/TcpLink.h"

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
  // sockets: nullptr for real sockets.
  TcpSheet(AppContext& app, QWidget* parent = nullptr, TcpSocketFactory* sockets = nullptr);
  ~TcpSheet() override;

  // The link state the main window reads (exit confirmation, tab enabling).
  bool isConnected() const { return link_->isConnected(); }
  bool commandsReady() const { return link_->state().loggedIn && link_->state().linkReady; }
  // The address and port fields, as written to conf.ini at exit.
  std::string ipText() const;
  int portNumber() const;
  // Closes the link at program exit.
  void shutdown();

  TcpLink& link() { return *link_; }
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
  void setCommandControlsEnabled(bool enabled, bool serialStart) override;
  void setStopEnabled(bool enabled) override;
  void setEventMonitorEnabled(bool enabled) override;
  void exchangeFinished(int slot) override;

  void refreshSettings();
  void fillAddressBook();
  void showEntry(int item);
  void notifyReadiness();

  AppContext& app_;
  std::unique_ptr<Ui::TcpSheet> ui_;
  std::unique_ptr<TcpSocketFactory> ownSockets_;
  LinkSettings settings_;
  SheetButtons buttons_;
  QTimer watchdogTimer_;
  AddressBookEditor addresses_;
  ConsoleView* console_ = nullptr;
  bool lastReady_ = false;
  std::unique_ptr<TcpLink> link_;
};

}  // namespace zadezi
