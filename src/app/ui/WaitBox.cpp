/*
 * Shows a text for the given mode and closes itself by counting timer ticks.
 */
#include "WaitBox.h"

#include "ui_IDD_STOPDLG.h"

namespace zadezi {

const char* waitBoxText(WaitBoxMode mode) {
  return mode == WaitBoxMode::SystemReset ? "システムリセットしました。\nしばらくお待ちください。"
                                          : "設定を変更しました。\nしばらくお待ちください。";
}

WaitBox::WaitBox(WaitBoxMode mode, QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::WaitBox>()) {
  ui_->setupUi(this);
  ui_->waitText->setText(QString::fromUtf8(waitBoxText(mode)));
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &WaitBox::tick);
  timer_.start();
}

WaitBox::~WaitBox() = default;

void WaitBox::tick() {
  // Five ticks of 1,000 ms keep the box open for about five seconds; the timer stops before
  // accept() so no further tick follows.
  if (++ticks_ >= 5) {
    timer_.stop();
    accept();
  }
}

}  // namespace zadezi
