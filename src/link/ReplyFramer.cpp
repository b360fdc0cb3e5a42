/*
 * Splits a serial byte stream into an acknowledgement and a bounded reply, and tells how the reply
 * ended. feed runs the bytes through one scanner, first looking for ACK, then, through scanReply,
 * for the words that end or interrupt the reply. The scanner and dummy_ keep their state between
 * chunks, so a word or a dummy line may be split anywhere. Once an end is set, feed ignores
 * further chunks until begin or expectReply resets the state.
 */
#include "ReplyFramer.h"

#include <cstring>

namespace zadezi {

const char* FrameEndName(FrameEnd e) {
  switch (e) {
    case FrameEnd::None: return "none";
    case FrameEnd::Complete: return "complete";
    case FrameEnd::Overflowed: return "overflowed";
    case FrameEnd::Interrupted: return "interrupted";
    case FrameEnd::Rejected: return "rejected";
    case FrameEnd::WriteEnded: return "write-ended";
  }
  return "?";
}

// head_ has no terminating zero, so a word is compared only when len_ equals its length, which
// also reports it just once.
unsigned LineStartScanner::match() const {
  if (len_ == 3) {
    if (std::memcmp(head_, "ACK", 3) == 0) return Ack;
    if (std::memcmp(head_, "ETR", 3) == 0) return Etr;
    if (std::memcmp(head_, "ETW", 3) == 0) return Etw;
    if (std::memcmp(head_, "NAK", 3) == 0) return Nak;
    if (std::memcmp(head_, "END", 3) == 0) return End;
  } else if (len_ == 5) {
    if (std::memcmp(head_, "EQUAK", 5) == 0) return Equak;
    if (std::memcmp(head_, "EQEND", 5) == 0) return Eqend;
    if (std::memcmp(head_, "EWAVE", 5) == 0) return Ewave;
    if (std::memcmp(head_, "EDUMY", 5) == 0) return Edumy;
  }
  return 0;
}

void SerialReplyFramer::begin(CommandCode c) {
  code_ = c;
  capacity_ = config_.capacityFor(c);
  scanner_.reset(true);
  pending_.clear();
  reply_.clear();
  counted_ = 0;
  inReply_ = overflowed_ = interrupted_ = false;
  end_ = FrameEnd::None;
  dummy_ = Dummy::None;
}

void SerialReplyFramer::expectReply(CommandCode c) {
  begin(c);
  startReply({});
}

void SerialReplyFramer::startReply(std::string_view rest) {
  inReply_ = true;
  reply_.clear();
  // The three extra bytes are for the "ACK", which does not count toward the capacity.
  reply_.reserve(capacity_ + 3);
  reply_ = "ACK";
  // Offset 3 lies past the "ACK", so cutting a dummy line that opens the reply after expectReply
  // leaves the "ACK" in place.
  lineStart_ = reply_.size();
  counted_ = 0;
  pending_.clear();
  pending_.shrink_to_fit();
  appendReply(rest);
}

FrameStep SerialReplyFramer::feed(std::string_view chunk) {
  FrameStep step;
  if (ended() || chunk.empty()) return step;
  if (!inReply_) {
    // Keeps pending_ below the cap: at 12000, a chunk that would reach it clears the older text,
    // and a chunk that long by itself keeps its last 11999 bytes. The scanner holds its own state,
    // so a word split across the cut is still recognised.
    if (pending_.size() + chunk.size() >= config_.pendingCap) pending_.clear();
    pending_.append(chunk.size() >= config_.pendingCap ? chunk.substr(chunk.size() - config_.pendingCap + 1) : chunk);
    unsigned seen = 0;
    size_t i = 0;
    for (; i < chunk.size(); ++i) {
      const unsigned w = scanner_.feed(chunk[i]);
      if (w == LineStartScanner::Ack) break;
      seen |= w;
    }
    if (i == chunk.size()) {
      if (seen & LineStartScanner::Nak)
        end_ = FrameEnd::Rejected;
      else if (seen & LineStartScanner::Etw)
        end_ = FrameEnd::WriteEnded;
      step.end = end_;
      return step;
    }
    step.acknowledged = true;
    // What followed the acknowledgement in the same read starts the reply.
    startReply(chunk.substr(i + 1));
  } else {
    appendReply(chunk);
  }
  step.end = end_;
  return step;
}

void SerialReplyFramer::appendReply(std::string_view bytes) {
  // The whole chunk is scanned before the end is chosen, so a notification behind the ETR in the
  // same chunk still gives Interrupted, which also outranks Overflowed.
  const unsigned seen = scanReply(bytes);
  if (seen & LineStartScanner::Etr)
    end_ = interrupted_ ? FrameEnd::Interrupted : overflowed_ ? FrameEnd::Overflowed : FrameEnd::Complete;
  else if (seen & LineStartScanner::Etw)
    end_ = FrameEnd::WriteEnded;
  else if (seen & LineStartScanner::Nak)
    end_ = FrameEnd::Rejected;
}

unsigned SerialReplyFramer::scanReply(std::string_view bytes) {
  unsigned seen = 0;
  for (char c : bytes) {
    ++counted_;
    // Relies on reply_ keeping its leading "ACK"; a shorter text would wrap the unsigned
    // subtraction.
    if (reply_.size() - 3 < capacity_)
      reply_ += c;
    else
      overflowed_ = true;
    const unsigned w = scanner_.feed(c);
    if (c == '\n') {
      if (dummy_ == Dummy::InLine || dummy_ == Dummy::InEtrLine) {
        // The dummy line (and its ETR line) leave the reply; what came before stays.
        if (dummyStart_ < reply_.size()) reply_.erase(dummyStart_);
        // Only the line right after the dummy may be its ETR line; when that one is cut as well,
        // the state returns to None.
        dummy_ = dummy_ == Dummy::InLine ? Dummy::MaybeEtr : Dummy::None;
      } else if (dummy_ == Dummy::MaybeEtr) {
        // Another line came instead, so a later ETR ends the reply as usual.
        dummy_ = Dummy::None;
      }
      lineStart_ = reply_.size();
      continue;
    }
    switch (w) {
      case 0: break;
      case LineStartScanner::Edumy:
        if (config_.removeDummy) {
          dummy_ = Dummy::InLine;
          // EDUMY is recognised on its last letter, when the earlier ones are already stored, so
          // the cut must go back to the line's start.
          dummyStart_ = lineStart_;
        } else {
          interrupted_ = true;
        }
        break;
      case LineStartScanner::Equak:
      case LineStartScanner::Eqend:
      case LineStartScanner::Ewave: interrupted_ = true; break;
      case LineStartScanner::Etr:
        if (dummy_ == Dummy::MaybeEtr) {
          dummy_ = Dummy::InEtrLine;  // the dummy's own terminator ends nothing
          break;
        }
        seen |= w;
        break;
      // Ack and End may be set here too, but appendReply does not look at them.
      default: seen |= w; break;
    }
  }
  return seen;
}

}  // namespace zadezi
