#include "QtScheduler.h"

#include <QTimer>

namespace zadezi {

void QtScheduler::after(std::chrono::milliseconds delay, std::function<void()> step) {
  // Precise: from 2 s on Qt would pick a coarse timer, which may fire up to 5 % early and cut a
  // pause the unit needs (2,000 ms between records) to 1,900 ms.
  QTimer::singleShot(delay, Qt::PreciseTimer, &context_, std::move(step));
}

}  // namespace zadezi
