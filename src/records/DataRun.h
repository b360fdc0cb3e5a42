#pragma once
// What the data management exchanges (list, download, deletion) share: the window they report
// to, the link a serial or modem run writes on, the framed replies they are fed, and the state of
// one run. Texts are CP932 bytes.
#include "DataWindowRules.h"
#include "EventList.h"
#include "RecordFiles.h"

#include "app/InputGate.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/ProgramSettings.h"
#include "app/Scheduler.h"
#include "link/CommandTable.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace zadezi::records {

// The window's side of an exchange.
class DataView {
 public:
  virtual ~DataView() = default;
  virtual void setStatus(std::string_view cp932) = 0;
  virtual void moment(DataMoment moment) = 0;
  // A parsed list (ListReady); the view shows it and prepares the unit folder.
  virtual void listReady(const EventListTable& table, const std::string& listText) = 0;
  // Deletion: the list is emptied before it is read again.
  virtual void clearList() = 0;
};

// A serial or modem run's line, as the window's link offers it.
class RunLine {
 public:
  virtual ~RunLine() = default;
  // The line with CR LF (serial: written as a line; modem: the text built with its CR LF).
  virtual bool writeLine(std::string_view text) = 0;
  // Drops what the unit sent and nobody read yet, and the reply collected so far (before a
  // follow-up request).
  virtual void discardInput() = 0;
  // Time-outs count only while a reply is expected; a question or pause switches them off.
  virtual void setReceiving(bool receiving) = 0;
  // Ends the run (the link then reports ExchangeFinished).
  virtual void finish() = 0;
  // The next reply is for code: the first command of a run (its acknowledgement timed, except
  // for WQCLR) or a follow-up on the same run. The link keeps the code for the end of the run.
  virtual void expect(CommandCode code, bool first) = 0;
};

// A reply as the framer hands it over: the text from "ACK" on (the dummy message removed), and
// how it ended.
struct FramedReply {
  enum class End { Etr, Etw, Nak };
  End end = End::Etr;
  std::string text;         // "ACK" and the reply up to and with its terminator
  bool overflowed = false;   // the reply passed its limit: the start is gone
  bool interrupted = false;  // a pushed notification came inside the reply
};

// True when word starts the text or a line of it (the unit sends its reply and notification words
// there; the same letters inside a record, such as a station "EQUAKE1", are not the word). The
// word is one the link layer's LineStartScanner knows.
bool HoldsReplyWord(std::string_view text, std::string_view word);

// The one-press state shared by the three exchanges of the window.
struct RunContext {
  Scheduler& scheduler;
  Operator& op;
  OperationLog& log;
  DataView& view;
  const ProgramSettings& settings;
  EventListTable& table;  // the window's list; RQINF replaces it
  UnitFolder& folder;
  bool stopRequest = false;
};

// The TCP/IP link as a data management run uses it: one send per text, the outstanding code the
// reply router dispatches on, and the window's reply watchdog.
class TcpRunLink {
 public:
  virtual ~TcpRunLink() = default;
  virtual bool send(std::string_view text) = 0;
  // After a failed send the socket is closed.
  virtual void closeSocket() = 0;
  virtual void setOutstanding(CommandCode code) = 0;
  // The watchdog: started (on, counter 0, counting), stopped, counting paused around prompts.
  virtual void startWatchdog() = 0;
  virtual void stopWatchdog() = 0;
  virtual void setCounting(bool counting) = 0;
  virtual void resetCounter() = 0;
};

// The part every data management exchange shares: the chunks and replies it is fed, held while a
// pause or a question is open and handed over in order afterwards.
class SerialRunBase {
 public:
  virtual ~SerialRunBase();
  void onChunk(std::string_view chunk) { feed(std::string(chunk)); }
  void onReply(const FramedReply& reply) { feed(reply); }
  bool running() const { return active_; }
  // The link ended the run (time-out, closed window): nothing more is done or sent.
  void abandon() {
    line_ = nullptr;
    tcp_ = nullptr;
    finish();
  }

 protected:
  explicit SerialRunBase(RunContext& run) : run_(run), alive_(std::make_shared<int>(0)) {}
  using Event = std::variant<std::string, FramedReply>;
  virtual void chunk(const std::string& chunk) = 0;
  virtual void reply(const FramedReply& reply) = 0;

  // A pause: step runs after ms; input meanwhile waits for it.
  void pause(std::chrono::milliseconds ms, std::function<void()> step);
  // Around a question or prompt.
  void hold() { ++holds_; }
  void release() { --holds_; }
  // Input that arrived before a follow-up request is stale.
  void dropHeld() { held_.clear(); }
  // Ends the run: nothing held, no pending step, the link told.
  void finish();
  void start(RunLine& line) {
    line_ = &line;
    active_ = true;
  }
  void start(TcpRunLink& tcp) {
    tcp_ = &tcp;
    active_ = true;
  }

  RunContext& run_;
  RunLine* line_ = nullptr;
  TcpRunLink* tcp_ = nullptr;
  bool active_ = false;

 private:
  static constexpr size_t kMaxHeldEvents = 4096;
  void feed(Event e);
  void drain();

  std::deque<Event> held_;
  bool paused_ = false;
  int holds_ = 0;
  bool delivering_ = false;
  std::shared_ptr<int> alive_;
};

}  // namespace zadezi::records
