#include "DataRun.h"

#include "link/ReplyFramer.h"

namespace zadezi::records {

bool HoldsReplyWord(std::string_view text, std::string_view word) {
  // The word as the scanner names it: what it reports for the word alone at a line start.
  LineStartScanner scanner;
  unsigned wanted = 0;
  for (char c : word) wanted = scanner.feed(c);
  if (wanted == 0) return false;
  scanner.reset();
  for (char c : text)
    if (scanner.feed(c) == wanted) return true;
  return false;
}

SerialRunBase::~SerialRunBase() = default;

void SerialRunBase::pause(std::chrono::milliseconds ms, std::function<void()> step) {
  paused_ = true;
  std::weak_ptr<int> alive = alive_;
  run_.scheduler.after(ms, [this, alive, step = std::move(step)] {
    if (alive.expired()) return;
    paused_ = false;
    step();
    drain();
  });
}

void SerialRunBase::feed(Event e) {
  if (!active_) return;
  if (held_.size() >= kMaxHeldEvents) held_.pop_front();  // bounded; the framer bounds each reply
  held_.push_back(std::move(e));
  drain();
}

void SerialRunBase::drain() {
  if (delivering_) return;
  delivering_ = true;
  while (!paused_ && holds_ == 0 && active_ && !held_.empty()) {
    Event e = std::move(held_.front());
    held_.pop_front();
    if (const auto* c = std::get_if<std::string>(&e)) chunk(*c);
    else reply(std::get<FramedReply>(e));
  }
  delivering_ = false;
}

void SerialRunBase::finish() {
  RunLine* line = line_;
  line_ = nullptr;
  tcp_ = nullptr;
  active_ = false;
  held_.clear();
  paused_ = false;
  holds_ = 0;
  alive_ = std::make_shared<int>(0);  // pending steps of this run do nothing
  if (line) line->finish();
}

}  // namespace zadezi::records
