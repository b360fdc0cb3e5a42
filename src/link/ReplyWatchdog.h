#pragma once
// The reply watchdog of a window that waits for a TCP/IP reply: its one-second tick counts while
// counting is on, every received chunk sets the count back to 0, and a count above 15 (16 s
// without data) fires once and stops it. The TCP/IP link uses one during login; the data
// management and settings exchanges own theirs and let the link reset it on each chunk:
//
//   ReplyWatchdog watchdog_;                          // a member of the exchange
//   Registration watched_ = link.watch(watchdog_);    // chunks reset it while registered
//   watchdog_.start();  ...  if (watchdog_.tick()) onReplyTimeout();   // from the 1 s timer
//   watchdog_.setCounting(false) while a question is on screen; stop() when the reply is complete
namespace zadezi {

class ReplyWatchdog {
 public:
  static constexpr int Limit = 15;

  void start() {
    running_ = counting_ = true;
    counter_ = 0;
  }
  void stop() {
    running_ = false;
    counter_ = 0;
  }
  bool running() const { return running_; }
  void setCounting(bool on) { counting_ = on; }
  bool counting() const { return counting_; }
  void dataArrived() { counter_ = 0; }
  // The data window's stop button sets the count to 5.
  void setCounter(int n) { counter_ = n; }
  int counter() const { return counter_; }

  // One second; true when 16 s have passed without data (the watchdog has stopped).
  bool tick() {
    if (!running_) return false;
    if (counting_) ++counter_;
    if (counter_ <= Limit) return false;
    counter_ = 0;
    running_ = false;
    return true;
  }

 private:
  bool running_ = false;
  bool counting_ = false;
  int counter_ = 0;
};

}  // namespace zadezi
