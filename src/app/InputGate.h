#pragma once
// Pauses are steps, not sleeps. An exchange that must wait (700 ms between a command word and its
// argument line, a question on screen) closes its gate; input that arrives meanwhile is held and
// replayed in order when the gate opens again, exactly as if the wait had blocked.
//
//   open --pause(ms, step)/hold()--> closed --step ran / release()--> open (replay held input)
//
// A replayed chunk that closes the gate again stops the replay; the rest stays held.
#include "Scheduler.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zadezi {

class InputGate {
 public:
  using Deliver = std::function<void(std::string_view)>;
  InputGate(Scheduler& scheduler, Deliver deliver);
  ~InputGate();
  InputGate(const InputGate&) = delete;
  InputGate& operator=(const InputGate&) = delete;

  // Delivers the chunk now, or holds it while the gate is closed.
  void feed(std::string_view chunk);
  // Closes the gate, runs step after delay, then opens the gate (unless step closed it again).
  void pause(std::chrono::milliseconds delay, std::function<void()> step);
  // Closes and opens the gate around something that waits on the operator.
  void hold();
  void release();
  bool closed() const { return closers_ > 0; }
  // Forgets held input and pending steps (the exchange ended or was stopped).
  void reset();

 private:
  void replay();

  Scheduler& scheduler_;
  Deliver deliver_;
  std::deque<std::string> held_;
  int closers_ = 0;
  std::shared_ptr<int> generation_;
};

}  // namespace zadezi
