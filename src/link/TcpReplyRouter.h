#pragma once
// The TCP/IP link's reply path once the link is ready: every received chunk is appended to the
// one reply buffer (280,816 bytes), and when a reply word has arrived the reply goes to the
// handler of the outstanding command, by the window-open flags, or to the console's fall-back.
//
//   words, looked for in the whole buffer in this order, each only at the start of a line:
//     "ETR\r\n" (an "EQUAK" before it first turns the code to 200; while a command's reply is
//     awaited the notification is dropped with the reply it cut, which is logged and said on
//     the console; with nothing awaited it goes to the notification handling)
//     "NAK", "ETW", "ACK", "EQEND" (handed on once "END" has come), "END"
//
// Handlers register with a token (Registration): a window adds its handler when it opens and
// the handler leaves with the token when the window closes. A handler that returns NotMine lets
// the next one, and at last the console's fall-back, have the reply.
//
// How a records or settings exchange registers on the TCP/IP link:
//   Registration reg_ = links.tcp().router().add(
//       [this](ReplyWord w, CommandCode c, TcpLink& link) {
//         if (w != ReplyWord::Etr || c != code::Rqinf || !link.windows().dataManagementOpen)
//           return HandlerResult::NotMine;
//         std::string payload = link.buffer().text();
//         TrimReply(payload);
//         showList(payload);
//         return HandlerResult::Handled;          // the link empties the buffer
//       });
//   links.tcp().setOutstanding(code::Rqinf);
//   if (!links.tcp().send("RQINF\r\n")) ...      // the Part's send failure
#include "CommandTable.h"
#include "LinkViews.h"
#include "Registration.h"
#include "ReplyBuffer.h"
#include "app/AppState.h"
#include "app/OperationLog.h"

#include <functional>
#include <string_view>

namespace zadezi {

constexpr size_t TcpReplyCapacity = 280816;

// The terminators the reply path acts on, in the order it looks for them. EqEnd is handed on
// only once the buffer also holds "END" at a line start (the end summary is complete).
enum class ReplyWord { Etr, Nak, Etw, Ack, EqEnd, End };

enum class HandlerResult {
  NotMine,   // the console's handling applies
  Handled,   // the link empties the buffer (and after "ETR" restores the sheet buttons)
  StepDone,  // the handler took care of the buffer and buttons itself
};

class TcpLink;
// Data management, settings and the event monitor plug in here; a handler decides by the
// outstanding code and the window-open flags.
using ReplyHandler = std::function<HandlerResult(ReplyWord, CommandCode, TcpLink&)>;

class TcpReplyRouter {
 public:
  struct Host {
    TcpLink& link;
    ConsoleView& console;
    OperationLog& log;
    const WindowFlags& windows;
    std::function<void()> restoreSheetButtons;
  };
  TcpReplyRouter(Host host, size_t capacity = TcpReplyCapacity);

  [[nodiscard]] Registration add(ReplyHandler handler) { return handlers_.add(std::move(handler)); }
  size_t handlerCount() const { return handlers_.size(); }

  ReplyBuffer& buffer() { return buffer_; }
  CommandCode outstanding() const { return outstanding_; }
  void setOutstanding(CommandCode c) { outstanding_ = c; }

  // Appends a received chunk; false when the buffer was full and what it held was dropped.
  bool append(std::string_view chunk);
  // The reply in the buffer lost bytes at its full buffer (handlers report it as incomplete).
  bool overflowed() const { return overflowed_; }
  // Acts on the buffer as the reply path does (the link is ready).
  void route();

 private:
  HandlerResult dispatch(ReplyWord word);
  void etrFallback();
  // A command's reply may still come (after a login or logout, or a link ready without login,
  // nothing is awaited).
  bool awaitingReply() const { return outstanding_ != code::None && outstanding_ != code::ReadyNoLogin; }
  bool neitherWindowOpen() const { return !host_.windows.settingsOpen && !host_.windows.dataManagementOpen; }

  Host host_;
  ReplyBuffer buffer_;
  CommandCode outstanding_ = code::None;
  bool overflowed_ = false;
  Registry<ReplyHandler> handlers_;
};

}  // namespace zadezi
