/*
 * Passes chunks on while no closer is counted and queues them otherwise. pause and hold each add a
 * closer, release takes one off, and the release that brings the count to zero replays the queue.
 * reset raises the generation number, so steps scheduled before it do nothing when their time
 * comes.
 */
#include "InputGate.h"

namespace zadezi {

InputGate::InputGate(Scheduler& scheduler, Deliver deliver)
    : scheduler_(scheduler), deliver_(std::move(deliver)), generation_(std::make_shared<int>(0)) {}

InputGate::~InputGate() = default;

void InputGate::feed(std::string_view chunk) {
  if (closed() || !held_.empty()) {
    // While older chunks wait, a new one joins the end even if the gate is open, so it cannot
    // overtake them.
    held_.emplace_back(chunk);
    if (!closed()) replay();
    return;
  }
  deliver_(chunk);
}

void InputGate::pause(std::chrono::milliseconds delay, std::function<void()> step) {
  ++closers_;
  std::weak_ptr<int> alive = generation_;
  int generation = *generation_;
  scheduler_.after(delay, [this, alive, generation, step = std::move(step)] {
    auto token = alive.lock();
    if (!token || *token != generation) return;  // gate gone or reset meanwhile
    step();
    if (*token != generation) return;  // the step reset the gate
    release();
  });
}

void InputGate::hold() { ++closers_; }

void InputGate::release() {
  // After reset the count is already zero; a late release must not take it below that.
  if (closers_ > 0) --closers_;
  if (!closed()) replay();
}

void InputGate::reset() {
  held_.clear();
  closers_ = 0;
  ++*generation_;
}

void InputGate::replay() {
  while (!closed() && !held_.empty()) {
    std::string chunk = std::move(held_.front());
    // Taken off the queue before delivery, because deliver_ may call feed or reset and change
    // held_.
    held_.pop_front();
    deliver_(chunk);
  }
}

}  // namespace zadezi
