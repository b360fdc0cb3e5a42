#pragma once
// Deletion of recorded earthquakes over a serial or modem run: "WQCLR" and a record number per
// entry of the selection (or "00" once when every record is ticked), then the list is read again
// on the same run.
//
//   idle --confirm, start--> sending(n): "WQCLR", 700 ms (600 for "00"), "n"
//     sending --ETW, entries left--> 2,000 ms --> sending(next)
//     sending --NAK, entries left--> 2,000 ms --> sending(next)      (never the same entry again)
//     sending --ETW or NAK, none left / stop button--> list emptied, 2,000 ms --> list read
//
// The more-follow flag is set at the start of every run, so a NAK on the first entry goes on
// with the second.
//
// Over TCP/IP: 500 ms between the lines; after an ETW 1,500 ms (continuous recording) or 500 ms;
// a NAK waits 3,000 ms and resends the same entry once ("00" again on an all-records run), a
// second NAK in a row ends the run; DeletionEnded then reads the list (no watchdog: a deletion
// takes as long as the unit needs).
#include "DataRun.h"
#include "ListRead.h"
#include "RunPlans.h"

#include <optional>

namespace zadezi::records {

class RecordDeletion final : public SerialRunBase {
 public:
  enum class Path { Serial, Modem, Tcp };
  RecordDeletion(RunContext& run, Path path);

  // The delete button: the question, then the selection. false when nothing is to be sent.
  // confirmed skips the question (the command-line tool's --yes).
  bool prepare(const std::vector<bool>& ticked, bool confirmed = false);
  void begin(RunLine& line);
  void begin(TcpRunLink& tcp);

  bool all() const { return plan_ && plan_->all(); }
  bool running() const { return refreshing_ ? list_.running() : SerialRunBase::running(); }
  void abandonRefresh() { list_.abandon(); }
  // The list read at the end of the run.
  const ListRead& refresh() const { return list_; }
  bool refreshing() const { return refreshing_; }
  int refused() const { return refused_; }

 private:
  // Deletion replies are not shown; those of the list read at the end are.
  void chunk(const std::string& c) override {
    if (refreshing_) list_.onChunk(c);
  }
  void reply(const FramedReply& reply) override;
  void send(bool first);
  void sendTcp(bool first, bool resend, std::chrono::milliseconds between);
  void tcpReply(const FramedReply& reply);
  void deletionEnded();
  void readListAgain();

  Path path_;
  std::optional<DeletionPlan> plan_;
  ListRead list_;
  bool refreshing_ = false;
  bool afterNak_ = false;  // a send after a NAK writes no log line
  int refused_ = 0;
};

}  // namespace zadezi::records
