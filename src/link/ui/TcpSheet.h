#pragma once
// The TCP/IP sheet of the main window: the address book fields and the link buttons.
#include "app/AppState.h"

#include <QWidget>

#include <memory>
#include <string>

namespace Ui { class TcpSheet; }

namespace zadezi {

class TcpSheet : public QWidget {
  Q_OBJECT
 public:
  TcpSheet(AppContext& app, QWidget* parent = nullptr);
  ~TcpSheet() override;

  // The link state the main window reads (exit confirmation, tab enabling).
  bool isConnected() const { return connected_; }
  bool commandsReady() const { return commandsReady_; }
  // The address and port fields, as written to conf.ini at exit.
  std::string ipText() const;
  int portNumber() const;
  // Closes the link at program exit.
  void shutdown();

 signals:
  // The link became ready for commands, or stopped being ready.
  void commandsReadyChanged(bool ready);

 private:
  AppContext& app_;
  std::unique_ptr<Ui::TcpSheet> ui_;
  bool connected_ = false;
  bool commandsReady_ = false;
};

}  // namespace zadezi
