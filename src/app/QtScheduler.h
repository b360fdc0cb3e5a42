#pragma once
// The real scheduler: Qt single-shot timers on the event loop; pending steps die with it.
#include "Scheduler.h"

#include <QElapsedTimer>
#include <QObject>

namespace zadezi {

class QtScheduler final : public Scheduler {
 public:
  QtScheduler() { clock_.start(); }
  void after(std::chrono::milliseconds delay, std::function<void()> step) override;
  std::chrono::milliseconds now() const override {
    return std::chrono::milliseconds(clock_.elapsed());
  }

 private:
  QObject context_;
  QElapsedTimer clock_;
};

}  // namespace zadezi
