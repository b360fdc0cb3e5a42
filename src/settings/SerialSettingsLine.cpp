/*
 * Adapts the shared WindowLink to the settings runner: calls from the runner drive the link, and
 * link events go back to the runner as its own events. A run begins in open() and ends in
 * onFinished(), which releases the runner or, after abandon(), deletes this object. From abandon()
 * on, events are dropped, since the window's objects may be gone.
 */
#include "SerialSettingsLine.h"

namespace zadezi::settings {

SerialSettingsLine::SerialSettingsLine(WindowLink& link, Operator& op, std::function<std::string()> device,
                                       PortTemplate port, SettingsExchanges& runner)
    : link_(link), op_(op), device_(std::move(device)), port_(port), runner_(runner) {}

SerialSettingsLine::~SerialSettingsLine() = default;

bool SerialSettingsLine::abandon() {
  if (!open_) return false;
  // Set before stop(), so that events raised while the port closes no longer reach the runner.
  orphan_ = true;
  link_.stop();  // the port closes once, after what was written has left; then onFinished
  return true;
}

SettingsLine::OpenResult SerialSettingsLine::open(bool shortReads) {
  // The ticks count from the start of the exchange; received bytes do not set them back.
  link_.setTiming({5, 10, false});
  if (lend_) {
    // A busy link counts as no handle, and lend_ is not asked for the port in that case.
    SerialLink* port = link_.busy() ? nullptr : lend_();
    if (!port) return OpenResult::NoModemHandle;
    link_.borrow(*port, *this);
    open_ = true;
    return OpenResult::Opened;
  }
  const auto status = link_.open(device_(), port_, *this, shortReads ? ShortReadSize : DataReadSize);
  if (status == SerialOpenResult::OpenFailed) return OpenResult::OpenFailed;
  if (status == SerialOpenResult::SetupFailed) return OpenResult::SetupFailed;
  open_ = true;
  return OpenResult::Opened;
}

void SerialSettingsLine::expect(CommandCode code, bool awaitAck) { link_.expect(code, awaitAck); }
bool SerialSettingsLine::writeLine(std::string_view text) { return link_.writeLine(text); }

void SerialSettingsLine::pause(std::chrono::milliseconds delay, std::function<void()> step) {
  link_.pause(delay, std::move(step));
}

void SerialSettingsLine::stop() {
  // The link is shared, so it is stopped only while this line has it open.
  if (open_) link_.stop();
}

void SerialSettingsLine::onChunk(std::string_view chunk) {
  if (!orphan_) runner_.onChunk(chunk);
}

void SerialSettingsLine::onAcknowledged() {
  if (orphan_) return;
  // A terminator before the acknowledgement is left over from an earlier exchange.
  const std::string& before = link_.framer().pending();
  runner_.onAcknowledged(before.find("ETR") != std::string::npos);
}

void SerialSettingsLine::onReplyEnd(FrameEnd end) {
  if (orphan_) return;
  const std::string& text = link_.framer().reply();
  switch (end) {
    case FrameEnd::Complete: runner_.onReply(Ending::Etr, text); break;
    case FrameEnd::WriteEnded: runner_.onReply(Ending::Etw, text); break;
    case FrameEnd::Rejected: runner_.onReply(Ending::Nak, text); break;
    case FrameEnd::Overflowed:
    // An overflow and an interruption both reach the runner as Lost, so an incomplete text is not
    // parsed as a reply.
    case FrameEnd::Interrupted: runner_.onReply(Ending::Lost, text); break;
    case FrameEnd::None: break;
  }
}

void SerialSettingsLine::onTimeout(WindowTimeout kind) {
  if (!orphan_) runner_.onTimeout(kind == WindowTimeout::Send);
}

void SerialSettingsLine::onLineFailed(const std::string&) {
  if (!orphan_) op_.message("ERROR: ReadFile", "ERROR", Icon::Error);
}

void SerialSettingsLine::onFinished() {
  open_ = false;
  if (orphan_) {
    // The object must come from new, and nothing may touch a member after this.
    delete this;
    return;
  }
  runner_.finished();
}

}  // namespace zadezi::settings
