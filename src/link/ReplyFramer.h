#pragma once
// The serial reply framer: every serial and modem exchange (the console, data management,
// settings) hands its received chunks to one of these and reads back what happened.
//
//   awaiting --"ACK"--> in reply --"ETR"--> Complete      (Overflowed when bytes were dropped,
//      |                   |                                Interrupted when a notification
//      |                   |                                came between, see below)
//      |                   +--"ETW"--> WriteEnded
//      |                   +--"NAK"--> Rejected
//      +--"NAK"--> Rejected, +--"ETW"--> WriteEnded   (before any acknowledgement)
//
// Reply words count only at the start of a line: at the start of the received text or right
// after a LF. "TANAKA01" holds no NAK and a station "ETW01" ends nothing; "ACKdata" is an
// acknowledgement whose payload starts at once. Where a chunk holds several words they are
// taken in the console's order (before the acknowledgement: ACK, NAK, ETW; after it: ETR, ETW,
// NAK), whatever their positions.
//
// After the acknowledgement the reply holds "ACK" and every byte after it, including those that
// came in the acknowledgement's own chunk, up to the reply capacity of the command (280,816
// bytes for RQDAT, 8,192 otherwise). Bytes beyond it are dropped but still scanned, so the
// terminator is seen; the end is then Overflowed, never Complete. A pushed notification line
// (EQUAK, EQEND, EWAVE, or EDUMY where dummies are kept) inside a reply makes its end
// Interrupted: the unit's own terminator may be the notification's. Where dummies are removed,
// "EDUMY" to the end of its line and a directly following "ETR" line are cut out of the reply
// (the rest of the reply stays) and their ETR ends nothing.
//
// Before the acknowledgement at most pendingCap bytes are kept (pending(); when a chunk would
// reach the cap the older text goes). The framer never times out: the link's ticks do that.
//
// Usage (a records or settings exchange over WindowLink does this through the link):
//   SerialReplyFramer framer(SerialReplyFramer::DataConfig());
//   framer.begin(code::Rqdat);
//   for each chunk: FrameStep s = framer.feed(chunk);
//     if (s.acknowledged) status("通信中...");
//     if (s.end == FrameEnd::Complete) save(framer.reply());  // "ACK\r\n...ETR\r\n"
//   framer.expectReply(code::Rqdat);   // a follow-up command whose reply needs no new ACK
#include "CommandTable.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zadezi {

constexpr size_t ConsolePendingCap = 10256;
constexpr size_t DataPendingCap = 12000;
constexpr size_t RqdatReplyCapacity = 280816;
constexpr size_t ReplyCapacity = 8192;

enum class FrameEnd {
  None,         // the reply goes on
  Complete,     // its "ETR" arrived, nothing lost
  Overflowed,   // "ETR" arrived, but bytes beyond the capacity were dropped
  Interrupted,  // "ETR" arrived after a pushed notification inside the reply
  Rejected,     // "NAK"
  WriteEnded,   // "ETW"
};

struct FrameStep {
  bool acknowledged = false;  // the acknowledgement was in this chunk
  FrameEnd end = FrameEnd::None;
};

// True for the ends that are no success (the caller reports them, never as success).
constexpr bool IsLossyEnd(FrameEnd e) { return e == FrameEnd::Overflowed || e == FrameEnd::Interrupted; }
const char* FrameEndName(FrameEnd e);

// The reply words found at line starts of a byte stream, fed in pieces. Shared by the framer,
// the TCP/IP reply router and the event receivers.
class LineStartScanner {
 public:
  enum Word : unsigned {
    Ack = 1u << 0, Etr = 1u << 1, Etw = 1u << 2, Nak = 1u << 3, End = 1u << 4,
    Equak = 1u << 5, Eqend = 1u << 6, Ewave = 1u << 7, Edumy = 1u << 8,
  };
  // Feeds one byte; returns the word whose last letter this byte completed at a line start
  // (0 for none).
  unsigned feed(char c) {
    if (c == '\n') {
      atHead_ = true;
      len_ = 0;
      return 0;
    }
    if (!atHead_) return 0;
    head_[len_++] = c;
    const unsigned w = match();
    if (len_ == sizeof head_) atHead_ = false;
    return w;
  }
  // The stream's next byte starts a line (the start of a received text).
  void reset(bool atLineStart = true) {
    atHead_ = atLineStart;
    len_ = 0;
  }
  bool atLineStart() const { return atHead_ && len_ == 0; }

 private:
  unsigned match() const;
  char head_[5] = {};
  size_t len_ = 0;
  bool atHead_ = true;
};

class SerialReplyFramer {
 public:
  struct Config {
    size_t pendingCap = ConsolePendingCap;
    size_t rqdatCapacity = RqdatReplyCapacity;
    size_t replyCapacity = ReplyCapacity;
    bool removeDummy = false;
    size_t capacityFor(CommandCode c) const { return c == code::Rqdat ? rqdatCapacity : replyCapacity; }
  };
  // The command console: pending 10,256 bytes, dummies kept (they interrupt a reply).
  static Config ConsoleConfig() { return Config{}; }
  // Data management, settings: pending 12,000 bytes, dummies removed.
  static Config DataConfig() {
    Config c;
    c.pendingCap = DataPendingCap;
    c.removeDummy = true;
    return c;
  }

  explicit SerialReplyFramer(Config config = ConsoleConfig()) : config_(config) {}
  const Config& config() const { return config_; }

  // A new command: its acknowledgement is awaited; the received text starts a line.
  void begin(CommandCode c);
  // A follow-up command whose reply comes without a new acknowledgement.
  void expectReply(CommandCode c);
  FrameStep feed(std::string_view chunk);

  CommandCode command() const { return code_; }
  bool acknowledged() const { return inReply_; }
  bool ended() const { return end_ != FrameEnd::None; }
  FrameEnd end() const { return end_; }
  // "ACK" and what followed it (at most the capacity), up to the end of the chunk that ended it.
  const std::string& reply() const { return reply_; }
  std::string takeReply() { return std::move(reply_); }
  // Bytes counted after the acknowledgement, dropped ones included.
  size_t replyBytes() const { return counted_; }
  bool overflowed() const { return overflowed_; }
  bool interrupted() const { return interrupted_; }
  // Text received before the acknowledgement (bounded by pendingCap).
  const std::string& pending() const { return pending_; }

 private:
  void startReply(std::string_view rest);
  void appendReply(std::string_view bytes);
  unsigned scanReply(std::string_view bytes);

  Config config_;
  CommandCode code_ = code::None;
  LineStartScanner scanner_;
  std::string pending_;
  std::string reply_;
  size_t capacity_ = ReplyCapacity;
  size_t counted_ = 0;
  bool inReply_ = false;
  bool overflowed_ = false;
  bool interrupted_ = false;
  FrameEnd end_ = FrameEnd::None;
  // Dummy removal: where the dummy line starts in reply_, and whether its ETR line may follow.
  enum class Dummy { None, InLine, MaybeEtr, InEtrLine } dummy_ = Dummy::None;
  size_t dummyStart_ = 0;
  size_t lineStart_ = 0;  // offset in reply_ of the current line
};

}  // namespace zadezi
