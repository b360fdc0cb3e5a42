#pragma once
// The modem sheet of the main window: the telephone book fields and the dial buttons.
#include "app/AppState.h"

#include <QWidget>

#include <memory>

namespace Ui { class ModemSheet; }

namespace zadezi {

class ModemSheet : public QWidget {
  Q_OBJECT
 public:
  ModemSheet(AppContext& app, QWidget* parent = nullptr);
  ~ModemSheet() override;

  bool isConnected() const { return connected_; }
  // Hangs up and closes the modem line at program exit.
  void shutdown();

 signals:
  void connectedChanged(bool connected);

 private:
  AppContext& app_;
  std::unique_ptr<Ui::ModemSheet> ui_;
  bool connected_ = false;
};

}  // namespace zadezi
