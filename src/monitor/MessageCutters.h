#pragma once
// The event monitor's receive channels cut the unit's pushed byte stream into messages. The
// cutters here only cut: they keep what has not been completed yet, within a fixed capacity, and
// hand back complete messages in the order they were sent, whatever the read sizes were.
//
//   message   keyword  terminator                 channels
//   notice    EQUAK    "ETR"  (UDP/TCP server: "ETR\r\n")          all
//   summary   EQEND    "\nEND" (UDP/TCP server: "\r\nEND\r\n", a line of its own)  all
//   waveform  EWAVE    "ETR"                     COM
//   dummy     EDUMY    its line end              COM
//
// A message whose terminator has not arrived when the next keyword starts is incomplete: it is
// counted as cut and dropped, so it can never swallow the message after it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zadezi {

enum class EventKind { Notification, Summary, Waveform, Dummy };

struct CutMessage {
  EventKind kind;
  std::string text;   // Notification: keyword through terminator, as ParseEventMessage takes it
  std::string shown;  // what goes into the message text box; Waveform: the record body
};

struct CutResult {
  std::vector<CutMessage> messages;
  bool activity = true;   // COM: the piece held something besides dummy messages and line ends
  bool nak = false;       // COM: the piece itself holds "NAK"
  bool overflow = false;  // the held text would have passed the capacity and was thrown away
  size_t discarded = 0;   // bytes outside any message (line ends not counted)
  size_t cut = 0;         // incomplete messages dropped
};

inline constexpr size_t EventCollectCapacity = 280816;

// COM: pieces of at most 12 bytes as read from the port.
class ComCutter {
 public:
  explicit ComCutter(size_t capacity = EventCollectCapacity) : capacity_(capacity) {}
  CutResult feed(std::string_view piece);
  void clear();
  size_t held() const { return text_.size(); }

 private:
  size_t capacity_;
  std::string text_;
  bool dummyLineEnd_ = false;  // a dummy message was taken, its LF has not come yet
  size_t searched_ = 0;        // the waiting message holds no terminator before this offset
};

// UDP datagrams and the TCP server connection's stream.
class StreamCutter {
 public:
  explicit StreamCutter(size_t capacity = EventCollectCapacity) : capacity_(capacity) {}
  CutResult feed(std::string_view bytes);
  void clear() {
    text_.clear();
    searched_ = 0;
  }
  size_t held() const { return text_.size(); }

 private:
  size_t capacity_;
  std::string text_;
  size_t searched_ = 0;
};

// The TCP/IP link's collected replies while the monitor receives over it. Complete messages are
// taken out of text; a reply that ends in "ETR" without a keyword (the remote trigger's
// acknowledgement) is dropped; what has not completed stays in text for the link to keep.
CutResult cutTcpClientText(std::string& text);

}  // namespace zadezi
