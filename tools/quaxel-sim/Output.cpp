/*
 * Sends replies in order through one write function, with pump() as the loop that does the work.
 * It stops when the queue is empty, a pause starts, the device blocks or the line speed forbids
 * more, and is entered again by the timer, by writable() or by a new push. queue_, offset_ and the
 * two flags hold the position between those entries.
 */
#include "Output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quaxel {

OutputQueue::OutputQueue(WriteFn write, double bytesPerSecond, QObject* parent)
    : QObject(parent), write_(std::move(write)), rate_(bytesPerSecond) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The one timer serves both pauses and pacing. After a pause the epoch is dropped, or the
    // silent time would count as sending time and let a burst through.
    if (pausing_) {
      pausing_ = false;
      queue_.pop_front();
      offset_ = 0;
      epoch_.invalidate();
    }
    pump();
  });
}

void OutputQueue::push(Reply reply) {
  size_t bytes = 0;
  for (auto& s : reply) bytes += s.bytes.size();
  // A reply is queued whole or not at all, so the limit never cuts one in half.
  if (queuedBytes_ + bytes > kMaxQueuedBytes) {
    if (!overflowReported_) std::fprintf(stderr, "quaxel-sim: replies dropped, the other side does not read\n");
    overflowReported_ = true;
    if (onOverflow) onOverflow();
    return;
  }
  queuedBytes_ += bytes;
  for (auto& s : reply) queue_.push_back(std::move(s));
  pump();
}

void OutputQueue::push(Segment s) {
  Reply r;
  r.push_back(std::move(s));
  push(std::move(r));
}

void OutputQueue::clear() {
  queue_.clear();
  queuedBytes_ = 0;
  offset_ = 0;
  pausing_ = false;
  blocked_ = false;
  timer_.stop();
  epoch_.invalidate();
  if (wantWrite) wantWrite(false);
}

void OutputQueue::writable() {
  if (!blocked_) return;
  blocked_ = false;
  if (wantWrite) wantWrite(false);
  pump();
}

void OutputQueue::schedule(int ms) {
  if (!timer_.isActive()) timer_.start(std::max(ms, 1));
}

void OutputQueue::pump() {
  while (!queue_.empty() && !pausing_ && !blocked_) {
    Segment& s = queue_.front();
    if (s.kind == Segment::Pause) {
      pausing_ = true;
      timer_.start(std::max(s.ms, 0));
      return;
    }
    if (s.kind == Segment::Close) {
      queue_.clear();
      queuedBytes_ = 0;
      offset_ = 0;
      if (onClose) onClose();
      return;
    }
    size_t left = s.bytes.size() - offset_;
    if (left == 0) {
      queuedBytes_ -= std::min(queuedBytes_, s.bytes.size());
      queue_.pop_front();
      offset_ = 0;
      continue;
    }
    size_t n = left;
    if (rate_ > 0) {
      // Pace against a running epoch so the average speed matches the line, not the timer.
      if (!epoch_.isValid()) {
        epoch_.start();
        sentSinceEpoch_ = 0;
      }
      double elapsed = epoch_.nsecsElapsed() / 1e9;
      // At 5760 bytes/s, 10 ms after the epoch began, floor(57.6) + 1 = 58 bytes are due; with 50
      // sent, 8 may go now. The + 1 lets the first byte leave at once.
      long long allowed = static_cast<long long>(std::floor(elapsed * rate_)) + 1 - sentSinceEpoch_;
      if (allowed <= 0) {
        double due = (sentSinceEpoch_) / rate_;
        schedule(static_cast<int>(std::ceil((due - elapsed) * 1000.0)));
        return;
      }
      n = std::min<size_t>(n, static_cast<size_t>(allowed));
    }
    long w = write_(s.bytes.data() + offset_, n);
    if (w < 0) {
      clear();
      return;
    }
    if (w == 0) {
      blocked_ = true;
      if (wantWrite) wantWrite(true);
      return;
    }
    offset_ += static_cast<size_t>(w);
    sentSinceEpoch_ += w;
  }
  // Idle time must not build up sending credit for the next reply.
  if (queue_.empty()) epoch_.invalidate();
}

}  // namespace quaxel
