#include "TcpReplyRouter.h"

#include "app/Cp932.h"

namespace zadezi {

TcpReplyRouter::TcpReplyRouter(Host host, size_t capacity) : host_(std::move(host)), buffer_(capacity) {}

bool TcpReplyRouter::append(std::string_view chunk) {
  if (buffer_.append(chunk)) return true;
  overflowed_ = true;
  // Never more than the buffer holds: what was held goes, the newest data stays, so a terminator
  // that comes later is still seen.
  buffer_.clear();
  const size_t cap = buffer_.capacity();
  buffer_.append(chunk.substr(chunk.size() > cap ? chunk.size() - cap : 0));
  return false;
}

HandlerResult TcpReplyRouter::dispatch(ReplyWord word) {
  HandlerResult result = HandlerResult::NotMine;
  handlers_.any([&](ReplyHandler& handler) {
    result = handler(word, outstanding_, host_.link);
    return result != HandlerResult::NotMine;
  });
  return result;
}

void TcpReplyRouter::etrFallback() {
  switch (outstanding_) {
    case code::Rrtcl:
      host_.console.showConsole(buffer_.text());
      return;
    case code::Notifications:
      if (!host_.windows.eventMonitorOpen) outstanding_ = code::None;
      return;
    case code::Wrtcl:
    case code::Chidever: break;
    default: {
      // Every read word shows its payload, as over the serial port (the console-only words too).
      const int n = CodeNumber(outstanding_);
      if (n < 1 || n > 17) return;
      break;
    }
  }
  std::string payload = buffer_.text();
  TrimReply(payload);
  if (overflowed_) payload += sj("\r\n受信バッファを超えたため、応答の一部を破棄しました。");
  host_.console.showConsole(payload);
}

void TcpReplyRouter::route() {
  ConsoleView& console = host_.console;
  if (buffer_.holdsLineStart("ETR\r\n")) {
    if (outstanding_ != code::Notifications && buffer_.holdsLineStart("EQUAK")) {
      const int cut = CodeNumber(outstanding_);
      const bool inReply = awaitingReply();
      outstanding_ = code::Notifications;
      // With nothing awaited the batch is a notification on its own, for its handler.
      if (inReply) {
        buffer_.clear();  // the notification is dropped
        if (cut >= 1 && cut <= 123) {
          // and with it the reply it came into: no success to show
          host_.log.line(sj("メイン: 応答の途中で地震発生情報を受信しました (TCP)\r\n"));
          if (neitherWindowOpen() && !host_.windows.eventMonitorOpen)
            console.showConsole(sj("応答の途中で地震発生情報を受信したため、応答が途切れました。"));
        }
      }
    }
    const HandlerResult r = dispatch(ReplyWord::Etr);
    if (r == HandlerResult::NotMine) etrFallback();
    if (r != HandlerResult::StepDone) {
      buffer_.clear();
      if (host_.restoreSheetButtons) host_.restoreSheetButtons();
    }
    if (buffer_.empty()) overflowed_ = false;
  } else if (buffer_.holdsLineStart("NAK")) {
    if (neitherWindowOpen()) console.showConsole(sj("NAK..."));
    const HandlerResult r = dispatch(ReplyWord::Nak);
    // Settings writes and deletions have their own answer; every other refusal is logged here,
    // whoever else takes note of it (the data window stops its watchdog).
    if (outstanding_ != code::Wsall && outstanding_ != code::Wqclr)
      host_.log.line(sj("データ管理: NAK を受信しました (TCP)\r\n"));
    if (r != HandlerResult::StepDone) buffer_.clear();
  } else if (buffer_.holdsLineStart("ETW")) {
    const HandlerResult r = dispatch(ReplyWord::Etw);
    if (r == HandlerResult::NotMine && neitherWindowOpen()) console.showConsole(buffer_.text());
    if (r != HandlerResult::StepDone) buffer_.clear();
  } else if (buffer_.holdsLineStart("ACK")) {
    // The monitor's remote trigger is acknowledged too; that is not the main console's reply.
    if (neitherWindowOpen() && !host_.windows.eventMonitorOpen) console.showConsole(buffer_.text());
    dispatch(ReplyWord::Ack);
  } else if (buffer_.holdsLineStart("EQEND")) {
    if (!buffer_.holdsLineStart("END")) return;  // the summary is not complete yet
    const HandlerResult r = dispatch(ReplyWord::EqEnd);
    if (r == HandlerResult::NotMine && !host_.windows.eventMonitorOpen) buffer_.clear();
  } else if (buffer_.holdsLineStart("END")) {
    const HandlerResult r = dispatch(ReplyWord::End);
    if (r == HandlerResult::NotMine && !host_.windows.eventMonitorOpen) buffer_.clear();
  }
}

}  // namespace zadezi
