/*
 * Runs one exchange at a time over a serial line, either opened here or borrowed. The line's
 * callbacks put chunks and failures into the gate, which hands them to deliver(); from there bytes
 * go to the log, the client and the framer, and a failure ends the run. Apart from destruction, a
 * run ends through stop(), which marks it as finishing and posts finish(); that releases the line
 * and then tells the client. The destructor releases the line without calling the client.
 */
#include "WindowLink.h"

#include "app/Cp932.h"

namespace zadezi {

using namespace std::chrono_literals;

// The gate weighs a chunk by its bytes and a failure as 1, so a 300-byte chunk counts 300.
WindowLink::WindowLink(SerialFactory& ports, Scheduler& scheduler, Operator& op, OperationLog& log,
                       SerialReplyFramer::Config framing)
    : ports_(ports),
      scheduler_(scheduler),
      op_(op),
      log_(log),
      framer_(framing),
      gate_(
          scheduler, [this](Event& e) { deliver(e); },
          [](const Event& e) { return std::holds_alternative<Bytes>(e) ? std::get<Bytes>(e).data.size() : 1; }) {
  // A full gate pauses the line and a gate with room again resumes it; line_ is null between runs.
  gate_.onFull = [this](bool full) {
    if (line_) line_->setReading(!full);
  };
}

WindowLink::~WindowLink() {
  gate_.reset();
  if (line_ && line_ != owned_.get()) {
    line_->onBytes = std::move(lenderBytes_);
    line_->onFailure = std::move(lenderFailure_);
    line_->setReading(true);
  }
  if (owned_) {
    owned_->onBytes = nullptr;
    owned_->onFailure = nullptr;
    owned_->close();
  }
}

// The callbacks test alive_ before they touch a member, since a borrowed line may outlive this
// object, and they drop input once the run is finishing. discard() throws away what the line held
// from before the run.
void WindowLink::attach(WindowLinkClient& client) {
  client_ = &client;
  finishing_ = false;
  awaiting_ = receiving_ = false;
  ticks_ = 0;
  gate_.reset();
  std::weak_ptr<int> alive = alive_;
  line_->onBytes = [this, alive](std::string_view chunk) {
    if (alive.lock() && !finishing_) gate_.feed(Bytes{std::string(chunk)});
  };
  line_->onFailure = [this, alive](const std::string& reason) {
    if (alive.lock() && !finishing_) gate_.feed(Failed{reason});
  };
  line_->discard();
}

SerialOpenResult::Status WindowLink::open(const std::string& device, const PortTemplate& port,
                                          WindowLinkClient& client, size_t readSize) {
  if (line_) return SerialOpenResult::OpenFailed;  // one run at a time
  retired_.reset();
  openFailure_.clear();
  openCause_ = SerialOpenResult::NoCause;
  SerialOpenResult opened = ports_.open(device, port, readSize);
  if (opened.status != SerialOpenResult::Opened) {
    openFailure_ = opened.reason;
    openCause_ = opened.cause;
    if (opened.link) opened.link->close();
    return opened.status;
  }
  owned_ = std::move(opened.link);
  line_ = owned_.get();
  attach(client);
  return SerialOpenResult::Opened;
}

void WindowLink::borrow(SerialLink& line, WindowLinkClient& client) {
  if (line_) return;
  line_ = &line;
  // The lender's callbacks are parked here until finish() or the destructor puts them back.
  lenderBytes_ = std::move(line.onBytes);
  lenderFailure_ = std::move(line.onFailure);
  attach(client);
}

void WindowLink::expect(CommandCode c, bool awaitAck) {
  framer_.begin(c);
  awaiting_ = awaitAck;
  ticks_ = 0;
}

void WindowLink::expectFollowUp(CommandCode c) {
  framer_.expectReply(c);
  // The follow-up's first bytes are not timed; the gap limit starts with them.
  awaiting_ = false;
  receiving_ = false;
}

bool WindowLink::write(std::string_view bytes) {
  if (!line_ || finishing_ || !line_->write(bytes)) {
    message("ERROR: COM_Write_Port", "Error", Icon::None);
    return false;
  }
  return true;
}

bool WindowLink::writeLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return write(line);
}

void WindowLink::pause(std::chrono::milliseconds delay, std::function<void()> step) {
  std::weak_ptr<int> alive = alive_;
  gate_.pause(delay, [alive, step = std::move(step)] {
    if (alive.lock() && step) step();
  });
}

void WindowLink::message(const std::string& text, const std::string& caption, Icon icon) {
  gate_.whileAsking([&] { op_.message(text, caption, icon); });
}

bool WindowLink::ask(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) {
  return gate_.whileAsking([&] { return op_.ask(text, caption, icon, buttons); });
}

OverwriteAnswer WindowLink::askOverwrite(const std::string& path) {
  return gate_.whileAsking([&] { return op_.askOverwrite(path); });
}

void WindowLink::deliver(Event& e) {
  if (!line_ || finishing_) return;
  if (auto* failed = std::get_if<Failed>(&e)) {
    WindowLinkClient* client = client_;
    // stop() comes before the callback, so the client sees running() false and can write nothing
    // more on this run.
    stop();
    if (client) client->onLineFailed(failed->reason);
    return;
  }
  onBytes(std::get<Bytes>(e).data);
}

void WindowLink::onBytes(std::string_view chunk) {
  if (timing_.chunkResetsTicks) ticks_ = 0;
  if (logRaw_) log_.raw(chunk);
  if (client_) client_->onChunk(chunk);
  // Tested after onChunk(), because the client may have called stop() there.
  if (raw_ || finishing_ || !client_) return;
  if (framer_.ended()) return;  // nothing is expected until the next command
  const FrameStep step = framer_.feed(chunk);
  if (framer_.acknowledged()) receiving_ = true;
  if (step.acknowledged) {
    awaiting_ = false;
    client_->onAcknowledged();
    if (finishing_) return;
  }
  if (step.end != FrameEnd::None) client_->onReplyEnd(step.end);
}

// With the default limits the fifth tick after expect() reports Send: ticks 1 to 4 return, then 5
// >= 5 fires. While receiving, a chunk after tick 9 sets the count back to 0, so ten silent ticks
// are needed.
void WindowLink::onTick() {
  if (!line_ || finishing_) return;
  if (awaiting_ || receiving_) ++ticks_;
  WindowTimeout kind;
  if (awaiting_ && ticks_ >= timing_.sendLimit)
    kind = WindowTimeout::Send;
  else if (!awaiting_ && receiving_ && ticks_ >= timing_.receiveLimit)
    kind = WindowTimeout::Receive;
  else
    return;
  ticks_ = 0;
  awaiting_ = receiving_ = false;
  WindowLinkClient* client = client_;
  stop();
  if (client) client->onTimeout(kind);
}

// Repeated calls do nothing while finishing. line_ stays set until finish() runs, so in between
// busy() is true, running() is false and a new open() is refused.
void WindowLink::stop() {
  if (!line_ || finishing_) return;
  finishing_ = true;
  awaiting_ = receiving_ = false;
  gate_.reset();
  std::weak_ptr<int> alive = alive_;
  // The receive side's leaving is posted: a client may stop from inside its own handler.
  scheduler_.after(0ms, [this, alive] {
    if (alive.lock()) finish();
  });
}

void WindowLink::finish() {
  if (!line_) return;
  if (line_ == owned_.get()) {
    owned_->onBytes = nullptr;
    owned_->onFailure = nullptr;
    owned_->close();  // after what was written has left
    retired_ = std::move(owned_);  // possibly inside its own callback: it goes at the next open
  } else {
    line_->onBytes = std::move(lenderBytes_);
    line_->onFailure = std::move(lenderFailure_);
    line_->setReading(true);
  }
  // The run's state is cleared before onFinished(), so the client can open the next run from
  // inside it.
  line_ = nullptr;
  WindowLinkClient* client = client_;
  client_ = nullptr;
  finishing_ = false;
  if (client) client->onFinished();
}

}  // namespace zadezi
