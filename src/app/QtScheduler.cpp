#include "QtScheduler.h"

#include <QTimer>

namespace zadezi {

void QtScheduler::after(std::chrono::milliseconds delay, std::function<void()> step) {
  QTimer::singleShot(delay, &context_, std::move(step));
}

}  // namespace zadezi
