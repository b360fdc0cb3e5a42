#pragma once
// The self-closing wait box: shows its text and closes itself after five one-second ticks.
#include "app/Operator.h"

#include <QDialog>
#include <QTimer>

#include <memory>

namespace Ui { class WaitBox; }

namespace zadezi {

// The text of each mode (UTF-8).
const char* waitBoxText(WaitBoxMode mode);

class WaitBox : public QDialog {
  Q_OBJECT
 public:
  explicit WaitBox(WaitBoxMode mode, QWidget* parent = nullptr);
  ~WaitBox() override;
  int ticks() const { return ticks_; }
  // One tick of the one-second timer (public so a test can drive it).
  void tick();

 private:
  std::unique_ptr<Ui::WaitBox> ui_;
  QTimer timer_;
  int ticks_ = 0;
};

}  // namespace zadezi
