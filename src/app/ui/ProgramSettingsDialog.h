#pragma once
// The program settings dialog: serial line, data folder, detailed logging, re-reading, overwrite
// mode and the unit's firmware generation. OK applies at once and writes conf.ini; Cancel and the
// close box change nothing.
#include "app/AppState.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui { class ProgramSettingsDialog; }

namespace zadezi {

class ProgramSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // Returns the chosen folder, or an empty text when the chooser was cancelled.
  using FolderChooser = std::function<QString(QWidget* owner)>;
  ProgramSettingsDialog(AppContext& app, QWidget* parent = nullptr, FolderChooser chooser = {});
  ~ProgramSettingsDialog() override;

  void accept() override;

 private:
  struct Working {
    int parity, baud, logSv, arFlg, ugFlg, qxv;
  };
  void unitVersionChosen(int index);

  AppContext& app_;
  std::unique_ptr<Ui::ProgramSettingsDialog> ui_;
  FolderChooser chooser_;
  Working working_;
};

}  // namespace zadezi
