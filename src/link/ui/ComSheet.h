#pragma once
// The COM sheet of the main window: the port chooser and the list of running port exchanges.
#include "app/AppState.h"

#include <QWidget>

#include <memory>
#include <string>

namespace Ui { class ComSheet; }
class QComboBox;
class QTreeWidget;

namespace zadezi {

class ComSheet : public QWidget {
  Q_OBJECT
 public:
  ComSheet(AppContext& app, QWidget* parent = nullptr);
  ~ComSheet() override;

  // Fills the chooser with COM1..COM20 and selects the saved index.
  void fillPorts(int selectedIndex);
  int currentComIndex() const;
  QComboBox* portCombo() const;
  QTreeWidget* portList() const;
  // The list of running console exchanges: port name, state text, slot number (CP932 texts).
  void insertExchangeRow(int row, const std::string& port, const std::string& state, int slotNumber);
  void removeExchangeRow(int row);

 signals:
  void comIndexChanged(int index);

 private:
  void showDevicePath(int index);
  AppContext& app_;
  std::unique_ptr<Ui::ComSheet> ui_;
};

}  // namespace zadezi
