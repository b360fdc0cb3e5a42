#pragma once
// Civil local time as exchanges see it, beside the monotonic Scheduler: the log's time stamps,
// file names built from "now", the unit's clock setting. The shell reads the system clock;
// tests set a FakeWallClock (tests/support/Fakes.h) to a fixed day and advance it.
//
// The Scheduler measures pauses and time-outs; this clock only says what the date and time are,
// and may jump (the operator sets the system clock), so no time-out is ever measured with it.
#include <QDateTime>

namespace zadezi {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Local date and time, to the millisecond.
  virtual QDateTime now() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  // The one system clock, for callers that are handed no other.
  static SystemWallClock& instance() {
    static SystemWallClock clock;
    return clock;
  }
};

}  // namespace zadezi
