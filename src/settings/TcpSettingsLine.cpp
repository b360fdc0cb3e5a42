/*
 * Carries settings exchanges over a shared TcpLink. open hooks into the link's chunk callback,
 * expect names the one command whose reply is wanted, and onReply hands matching replies to the
 * runner until stop undoes the hook. Callbacks hold a weak reference to self_, so they do nothing
 * once the object is gone.
 */
#include "TcpSettingsLine.h"

namespace zadezi::settings {

TcpSettingsLine::TcpSettingsLine(TcpLink& link, Scheduler& scheduler, SettingsExchanges& runner)
    : link_(link), scheduler_(scheduler), runner_(runner), self_(std::make_shared<TcpSettingsLine*>(this)) {
  registration_ = link_.router().add([this](ReplyWord word, CommandCode code, TcpLink&) { return onReply(word, code); });
}

TcpSettingsLine::~TcpSettingsLine() {
  if (active_) {
    // stop is not used here because it would also call the runner.
    link_.hooks().chunkReceived = previousChunkHook_;
    link_.setOutstanding(code::None);
  }
  self_.reset();
}

SettingsLine::OpenResult TcpSettingsLine::open(bool) {
  if (!link_.commandsReady()) return OpenResult::NotConnected;
  active_ = true;
  // The earlier hook is kept so it can still be called for each chunk and be put back later.
  previousChunkHook_ = link_.hooks().chunkReceived;
  std::weak_ptr<TcpSettingsLine*> self = self_;
  link_.hooks().chunkReceived = [self](std::string_view chunk) {
    auto line = self.lock();
    if (!line) return;
    if ((*line)->previousChunkHook_) (*line)->previousChunkHook_(chunk);
    if ((*line)->active_) (*line)->runner_.onChunk(chunk);
  };
  return OpenResult::Opened;
}

void TcpSettingsLine::expect(CommandCode code, bool) {
  expected_ = code;
  link_.buffer().clear();  // what is left (an acknowledgement nobody took) belongs to no new reply
  link_.setOutstanding(code);
}

bool TcpSettingsLine::writeLine(std::string_view text) { return link_.send(std::string(text) + "\r\n"); }

void TcpSettingsLine::pause(std::chrono::milliseconds delay, std::function<void()> step) {
  std::weak_ptr<TcpSettingsLine*> self = self_;
  scheduler_.after(delay, [self, step = std::move(step)] {
    if (self.lock()) step();
  });
}

void TcpSettingsLine::stop() {
  if (!active_) return;
  active_ = false;
  link_.hooks().chunkReceived = previousChunkHook_;
  previousChunkHook_ = nullptr;
  // Another command may have become outstanding meanwhile, and its code must stay.
  if (link_.outstanding() == expected_) link_.setOutstanding(code::None);
  expected_ = code::None;
  watched_.reset();
  // Called last, when the line's state is already reset.
  runner_.finished();
}

void TcpSettingsLine::closeConnection() { link_.disconnect(); }

HandlerResult TcpSettingsLine::onReply(ReplyWord word, CommandCode code) {
  // NotMine leaves the reply to other handlers on the router.
  if (!active_ || code != expected_ || !link_.windows().settingsOpen) return HandlerResult::NotMine;
  // A copy, because the runner may call expect, which clears the buffer.
  const std::string text = link_.buffer().text();
  switch (word) {
    case ReplyWord::Etr:
      // The clock reply counts only with its acknowledgement.
      if (code == code::Rrtcl && text.find("CK") == std::string::npos) return HandlerResult::NotMine;
      runner_.onReply(Ending::Etr, text);
      return HandlerResult::Handled;
    case ReplyWord::Nak:
      runner_.onReply(Ending::Nak, text);
      return HandlerResult::Handled;
    case ReplyWord::Etw:
      runner_.onReply(Ending::Etw, text);
      return HandlerResult::Handled;
    case ReplyWord::Ack:
      if (code != code::Sysrs) return HandlerResult::NotMine;
      runner_.onReply(Ending::Ack, text);
      return HandlerResult::Handled;
    default:
      return HandlerResult::NotMine;
  }
}

}  // namespace zadezi::settings
