#pragma once
// Pauses are steps, not sleeps. An exchange that must wait (700 ms between a command word and its
// argument line, a question on screen) closes its gate; input that arrives meanwhile is held and
// replayed in order when the gate opens again, exactly as if the wait had blocked.
//
//   open --pause(ms, step)/hold()--> closed --step ran / release()--> open (replay held input)
//
// A replayed event that closes the gate again stops the replay; the rest stays held.
//
// The gate is typed: each exchange holds its own events (a std::variant of bytes, socket events,
// clicks), never tagged strings parsed back. It is capped: once the held events reach
// heldLimit bytes, onFull(true) asks the source to stop reading (the socket's or port's bounded
// buffer and flow control hold the rest back); onFull(false) resumes it when the gate has
// delivered what it held. Events that still arrive beyond twice the limit are dropped and
// counted (dropped()), so the owner can say so; nothing queues without bound.
//
// Around every Operator call (a message box runs a nested event loop) the owner holds the gate:
//   gate.whileAsking([&] { op.message(...); });   // input of the box's time is replayed after it
#include "Scheduler.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zadezi {

constexpr size_t DefaultHeldLimit = 64 * 1024;

template <class Event>
class EventGate {
 public:
  using Deliver = std::function<void(Event&)>;
  using SizeOf = std::function<size_t(const Event&)>;

  EventGate(Scheduler& scheduler, Deliver deliver, SizeOf sizeOf = {}, size_t heldLimit = DefaultHeldLimit)
      : scheduler_(scheduler),
        deliver_(std::move(deliver)),
        sizeOf_(std::move(sizeOf)),
        limit_(heldLimit),
        generation_(std::make_shared<int>(0)) {}
  EventGate(const EventGate&) = delete;
  EventGate& operator=(const EventGate&) = delete;

  // Called with true when the source should stop reading, false when it may go on.
  std::function<void(bool full)> onFull;

  // Delivers the event now, or holds it while the gate is closed.
  void feed(Event event) {
    if (!closed() && held_.empty()) {
      deliver_(event);
      return;
    }
    const size_t n = sizeOf_ ? sizeOf_(event) : 1;
    if (heldBytes_ + n > 2 * limit_) {
      ++dropped_;
      return;
    }
    heldBytes_ += n;
    held_.push_back(std::move(event));
    if (!full_ && heldBytes_ >= limit_) setFull(true);
    if (!closed()) replay();
  }

  // Closes the gate, runs step after delay, then opens the gate (unless step closed it again).
  void pause(std::chrono::milliseconds delay, std::function<void()> step) {
    ++closers_;
    std::weak_ptr<int> alive = generation_;
    const int generation = *generation_;
    scheduler_.after(delay, [this, alive, generation, step = std::move(step)] {
      auto token = alive.lock();
      if (!token || *token != generation) return;  // gate gone or reset meanwhile
      if (step) step();
      if (*token != generation) return;  // the step reset the gate
      release();
    });
  }

  // Closes and opens the gate around something that waits on the operator.
  void hold() { ++closers_; }
  void release() {
    if (closers_ > 0) --closers_;
    if (!closed()) replay();
  }
  // Runs ask with the gate closed; what arrived meanwhile is replayed once the current handler
  // has returned (from the event loop), never inside the caller's code.
  template <class F>
  auto whileAsking(F&& ask) -> decltype(ask()) {
    hold();
    struct Reopen {
      EventGate& g;
      ~Reopen() { g.releaseLater(); }
    } reopen{*this};
    return ask();
  }
  void releaseLater() {
    std::weak_ptr<int> alive = generation_;
    const int generation = *generation_;
    scheduler_.after(std::chrono::milliseconds(0), [this, alive, generation] {
      auto token = alive.lock();
      if (!token || *token != generation) return;
      release();
    });
  }

  bool closed() const { return closers_ > 0; }
  size_t heldCount() const { return held_.size(); }
  size_t heldBytes() const { return heldBytes_; }
  size_t dropped() const { return dropped_; }
  // Forgets held input and pending steps (the exchange ended or was stopped).
  void reset() {
    held_.clear();
    heldBytes_ = 0;
    closers_ = 0;
    ++*generation_;
    if (full_) setFull(false);
  }

 private:
  void setFull(bool full) {
    full_ = full;
    if (onFull) onFull(full);
  }
  void replay() {
    while (!closed() && !held_.empty()) {
      Event event = std::move(held_.front());
      held_.pop_front();
      heldBytes_ -= sizeOf_ ? std::min(heldBytes_, sizeOf_(event)) : 1;
      deliver_(event);
    }
    if (full_ && held_.empty()) setFull(false);
  }

  Scheduler& scheduler_;
  Deliver deliver_;
  SizeOf sizeOf_;
  size_t limit_;
  std::deque<Event> held_;
  size_t heldBytes_ = 0;
  size_t dropped_ = 0;
  bool full_ = false;
  int closers_ = 0;
  std::shared_ptr<int> generation_;
};

// The gate of plain received chunks.
class InputGate : public EventGate<std::string> {
 public:
  using DeliverChunk = std::function<void(std::string_view)>;
  InputGate(Scheduler& scheduler, DeliverChunk deliver, size_t heldLimit = DefaultHeldLimit)
      : EventGate<std::string>(
            scheduler, [deliver = std::move(deliver)](std::string& chunk) { deliver(chunk); },
            [](const std::string& chunk) { return chunk.size(); }, heldLimit) {}
  void feed(std::string_view chunk) { EventGate<std::string>::feed(std::string(chunk)); }
};

}  // namespace zadezi
