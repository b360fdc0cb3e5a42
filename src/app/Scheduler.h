#pragma once
// Time as exchanges see it: run a step after a pause, read a monotonic clock. The shell uses Qt
// timers; tests use a virtual clock, so a 42-second time-out runs in microseconds.
#include <chrono>
#include <functional>

namespace zadezi {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> step) = 0;
  virtual std::chrono::milliseconds now() const = 0;
};

}  // namespace zadezi
