/*
 * Places one modem call and blocks the caller until there is a result. The constructor ties a
 * HayesModemLine to a Screen, which answers the modem choice with the stored name. dial() checks
 * that name against conf.ini, starts the call and lets settle() turn the event loop until the
 * line's state is final or the time is up. A call that does not connect is hung up before dial()
 * returns, and the destructor hangs up whatever is left.
 */
#include "ModemCall.h"
#include "Stderr.h"

#include "app/Cp932.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace zadezi::cli {

namespace {


// The event loop until done() or ms pass; looked at whenever the loop is about to sleep.
bool settle(const std::function<bool()>& done, int ms) {
  if (done()) return true;
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  bool reached = false;
  // The line changes state in handlers run by this loop, so looking just before each sleep sees
  // the change without polling.
  const auto watch = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                      &loop, [&] {
                                        if (reached || !done()) return;
                                        reached = true;
                                        loop.quit();
                                      });
  timeout.start(ms);
  loop.exec();
  QObject::disconnect(watch);
  return reached || done();
}

}  // namespace

// The modem sheet as the companion has it: the modem named on the command line is chosen.
class DialledCall::Screen final : public ModemView {
 public:
  explicit Screen(std::string name) : name_(std::move(name)) {}
  void setDialEnabled(bool) override {}
  void setHangUpEnabled(bool) override {}
  void setModemMenuEnabled(bool) override {}
  void callStateChanged(bool) override {}
  void showStatus(std::string_view text) override { err(std::string(text)); }
  int chooseModem(const std::vector<ModemConfig>& modems) override {
    for (size_t i = 0; i < modems.size(); ++i)
      if (modems[i].name == name_) return static_cast<int>(i);
    return -1;
  }
  std::optional<ModemConfig> editConfig(const ModemConfig&) override { return std::nullopt; }

 private:
  std::string name_;
};

DialledCall::DialledCall(std::string name, std::string number, const IniFile& ini, Scheduler& scheduler, Operator& op,
                         OperationLog& log)
    : name_(sj(name)), number_(std::move(number)), ini_(ini), screen_(std::make_unique<Screen>(name_)) {
  // As the last member, line_ is destroyed first, while the screen_ and ports_ it was given still
  // exist.
  line_ = std::make_unique<HayesModemLine>(ports_, scheduler, op, log, *screen_, ini_);
}

DialledCall::~DialledCall() { hangUp(); }

DialledCall::Outcome DialledCall::dial(int ms) {
  bool listed = false;
  for (const auto& m : ReadModemConfigs(ini_)) listed = listed || m.name == name_;
  if (!listed) {
    err("conf.ini [MODEMS]: " + name_ + sj(" がありません"));
    return Outcome::Failed;
  }
  using State = HayesModemLine::State;
  line_->dial(number_);
  // Idle ends the wait too: a dial() that leaves the line idle gives Failed at once, not after ms.
  const bool settled = settle([&] {
    return line_->state() == State::Connected || line_->state() == State::Disconnected || line_->state() == State::Idle;
  }, ms);
  if (line_->connected()) return Outcome::Connected;
  if (!settled) err(sj("応答がありません"));
  hangUp();
  return settled ? Outcome::Failed : Outcome::TimedOut;
}

void DialledCall::hangUp() {
  // dial() may have hung up already, so the destructor's second call ends here.
  if (!line_ || line_->state() == HayesModemLine::State::Idle) return;
  line_->hangUp();
  settle([&] { return line_->state() == HayesModemLine::State::Idle; }, 10000);
}

}  // namespace zadezi::cli
