#pragma once
// The unit's named misbehaviours, switched on per command word ("*" = every word).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaxel {

enum class FaultKind {
  NakOn,                 // "nak": refuse with NAK instead of answering
  SilentOn,              // "silent": answer nothing at all
  AckWithoutTerminator,  // "ack-no-terminator": acknowledge and send the payload, never the terminator
  SplitReplies,          // "split:BYTES:MS": cut the reply into chunks with pauses
  StaleTerminator,       // "stale-etr": a left-over "ETR" before the acknowledgement
  BadRecord,             // "bad-record:peak|field|lines": a record that fails the checks
  QuakeDuringDownload,   // "quake-during": an EQUAK notification in the middle of the reply
  HangUp,                // "hangup": drop the connection (or the modem carrier) half-way through the reply
  Busy,                  // "busy:MS": the terminator comes MS after the rest (a deletion takes time)
  DummyInside,           // "dummy-inside[:bare]": a dummy message in the middle of the payload
  DummyBefore,           // "dummy-before[:bare]": a dummy message right before the reply
  CloseAfter,            // "close-after": the whole reply, then the connection is closed at once
  LongRecord,            // "long-record:BYTES": an RQDAT record widened to BYTES after the ACK
  RingInside,            // "ring-inside": a modem's RING result on lines of its own in the middle of the payload
};

enum class BadRecordKind { Peak, Field, Lines };

struct Fault {
  std::string word;  // command word, or "*"
  FaultKind kind = FaultKind::NakOn;
  int chunkBytes = 0;  // SplitReplies
  int pauseMs = 0;     // SplitReplies
  BadRecordKind bad = BadRecordKind::Peak;
  int delayMs = 0;     // Busy
  bool bare = false;   // DummyInside, DummyBefore: "EDUMY" without its "ETR" line
  int bytes = 0;       // LongRecord
  int remaining = -1;  // uses left; -1 = until cleared
  int record = 0;      // record=K: only for the command whose number line is K (RQDAT, WQCLR)
  int nth = 0;         // nth=K: only the K-th use of the word from now on (then gone)
  int seen = 0;        // uses of the word counted for nth
  int id = 0;
};

// Parses "WORD:NAME[:ARG...][:times=N][:record=K][:nth=K]"; on failure returns nothing and sets
// error.
std::optional<Fault> parseFault(std::string_view text, std::string& error);
std::string faultName(FaultKind kind);

// The active faults. Faults that change the reply's shape are mutually exclusive per command
// (the first one switched on wins); BadRecord, LongRecord, QuakeDuringDownload, Busy and the
// dummy messages combine with them.
bool combines(FaultKind kind);

class FaultSet {
public:
  void add(Fault f) {
    f.id = ++lastId_;
    faults_.push_back(std::move(f));
  }
  void clear() { faults_.clear(); }
  bool empty() const { return faults_.empty(); }
  // Takes the faults that apply to one command of `word` (counting down limited ones).
  // Record-aimed faults are returned whatever the number and counted down only by spend(), once
  // the number line has shown that they apply.
  std::vector<Fault> take(std::string_view word);
  void spend(int id);

private:
  std::vector<Fault> faults_;
  int lastId_ = 0;
};

}  // namespace quaxel
