#pragma once
// Fakes of the core seams. Each records what the core asked for as a short line of UTF-8 text in
// one shared Recorder, so a test compares the list with a table and a failure reads like the
// protocol:
//   write "RQDAT\r\n"
//   wait 700
//   log "データ管理: RQDAT 5 送信(COM)\r\n"
//   message "NAKを受信しました。" [Error]
#include "app/Cp932.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/Scheduler.h"
#include "app/WallClock.h"
#include "link/ByteLink.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zadezi::test {

// C-style escapes for control bytes, so CR LF shows as \r\n.
std::string escaped(std::string_view utf8Text);

class Recorder {
 public:
  void add(std::string line) { lines.push_back(std::move(line)); }
  // Lines starting with the prefix ("write", "log", ...).
  std::vector<std::string> only(std::string_view prefix) const;
  std::string joined() const;
  void clear() { lines.clear(); }
  std::vector<std::string> lines;
};

// A virtual clock: steps run when the test advances time, in time order.
class FakeScheduler final : public Scheduler {
 public:
  explicit FakeScheduler(Recorder* recorder = nullptr) : recorder_(recorder) {}
  void after(std::chrono::milliseconds delay, std::function<void()> step) override;
  std::chrono::milliseconds now() const override { return now_; }
  // Moves the clock forward, running every step that falls due on the way.
  void advance(std::chrono::milliseconds by);
  // Runs pending steps until none is left (or limit steps ran).
  void runAll(int limit = 100000);
  size_t pending() const { return steps_.size(); }

 private:
  struct Step {
    std::chrono::milliseconds due;
    long order;
    std::function<void()> run;
  };
  Recorder* recorder_;
  std::chrono::milliseconds now_{0};
  long order_ = 0;
  std::multimap<std::pair<long long, long>, std::function<void()>> steps_;
};

// Civil time that stands still until the test moves it (file names, time stamps).
class FakeWallClock final : public WallClock {
 public:
  explicit FakeWallClock(QDateTime start = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))) : time_(std::move(start)) {}
  QDateTime now() const override { return time_; }
  void set(QDateTime t) { time_ = std::move(t); }
  void advance(std::chrono::milliseconds by) { time_ = time_.addMSecs(by.count()); }

 private:
  QDateTime time_;
};

class FakeLog final : public OperationLog {
 public:
  explicit FakeLog(Recorder* recorder = nullptr) : recorder_(recorder) {}
  void line(std::string_view text) override;
  void raw(std::string_view bytes) override;
  std::vector<std::string> lines;  // UTF-8; raw ones start with "raw "
 private:
  Recorder* recorder_;
};

// Answers questions from a script; a question nobody expected fails the test. Once a test has
// named the messages it expects (expectMessage), any other message fails it too, and so does an
// expected one that never came. While a box is "open", onMessage/onAsk run: a test delivers bytes
// there to see that nothing reaches the exchange until the box is answered.
class FakeOperator final : public Operator {
 public:
  explicit FakeOperator(Recorder* recorder = nullptr) : recorder_(recorder) {}
  ~FakeOperator() override;
  void expectMessage(const std::string& utf8Text) {
    strictMessages = true;
    expectedMessages.push_back(utf8Text);
  }
  void message(const std::string& text, const std::string& caption, Icon icon) override;
  bool ask(const std::string& text, const std::string& caption, Icon icon,
           Buttons buttons = Buttons::YesNo) override;
  OverwriteAnswer askOverwrite(const std::string& path) override;
  void waitBox(WaitBoxMode mode) override;

  std::deque<bool> answers;                   // for ask()
  std::deque<OverwriteAnswer> overwriteAnswers;
  std::vector<std::string> shown;             // every text shown, UTF-8, in order
  std::function<void()> onWaitBox;            // lets a test act while the box is "open"
  std::function<void()> onMessage, onAsk;     // the same for message boxes and questions
  std::deque<std::string> expectedMessages;   // UTF-8, in order
  bool strictMessages = false;
 private:
  Recorder* recorder_;
};

class FakeLink final : public ByteLink {
 public:
  explicit FakeLink(Recorder* recorder = nullptr) : recorder_(recorder) {}
  bool write(std::string_view bytes) override;
  std::string written;  // every byte written, CP932
  bool fail = false;    // make writes fail
 private:
  Recorder* recorder_;
};

std::string iconName(Icon icon);

}  // namespace zadezi::test
