/*
 * Stands in for the line, the TCP link and the view, and turns the calls a run makes on them into
 * text lines in one shared recorder. Sends, closes, watchdog calls and moments therefore appear in
 * a single order that a test compares as a list. State that changes without a line, such as the
 * outstanding command or the counting flag, is read from public fields. The reply builders make
 * the framed answers a test hands back to the run.
 */
#pragma once
// Fakes of the run seams for the data management exchanges: a line that records what it is asked,
// a view that records statuses and moments.
#include "Fakes.h"
#include "records/DataRun.h"

#include "app/Cp932.h"

namespace zadezi::records {

class FakeRunLine final : public RunLine {
 public:
  explicit FakeRunLine(test::Recorder& r) : rec(r) {}
  bool writeLine(std::string_view text) override {
    rec.add("write \"" + test::escaped(utf8(text)) + "\\r\\n\"");
    ++writes;
    // The write is recorded and counted before this test, so a failing write still leaves its
    // line. With failWrites 3, writes 1 and 2 succeed and 3 fails.
    return failWrites == 0 || writes < failWrites;
  }
  void discardInput() override { rec.add("discard"); }
  void setReceiving(bool on) override { receiving = on; }
  void finish() override {
    rec.add("finish");
    finished = true;
  }
  void expect(CommandCode c, bool) override { command = c; }
  test::Recorder& rec;
  bool receiving = false;
  bool finished = false;
  int writes = 0;
  int failWrites = 0;  // from this write on (1 = the first) every write fails; 0 = none
  CommandCode command = code::None;
};

class FakeTcpRunLink final : public TcpRunLink {
 public:
  explicit FakeTcpRunLink(test::Recorder& r) : rec(r) {}
  bool send(std::string_view text) override {
    rec.add("send \"" + test::escaped(utf8(text)) + "\"" + (failSends ? " (fails)" : ""));
    return !failSends;
  }
  void closeSocket() override { rec.add("close"); }
  void setOutstanding(CommandCode c) override { outstanding = c; }
  void startWatchdog() override {
    rec.add("watchdog start");
    // Starting sets both flags while setCounting changes counting alone, so a test can tell a
    // paused count from a stopped watchdog.
    watchdog = counting = true;
  }
  void stopWatchdog() override {
    rec.add("watchdog stop");
    watchdog = counting = false;
  }
  void setCounting(bool on) override { counting = on; }
  void resetCounter() override {}
  test::Recorder& rec;
  bool failSends = false;
  bool watchdog = false, counting = false;
  CommandCode outstanding = code::None;
};

class RecordingView final : public DataView {
 public:
  explicit RecordingView(test::Recorder& r) : rec(r) {}
  void setStatus(std::string_view s) override {
    status = utf8(s);
    // Texts with a comma or of 80 bytes and more stay out of the recorder but still reach the
    // status field. The size is in UTF-8 bytes: 27 Japanese characters of 3 bytes make 81 and are
    // left out.
    if (status.find(',') == std::string::npos && status.size() < 80) rec.add("status \"" + test::escaped(status) + "\"");
  }
  // The enumerator's number is recorded, so expected lines such as "moment 4" depend on the order
  // of DataMoment.
  void moment(DataMoment m) override { rec.add("moment " + std::to_string(static_cast<int>(m))); }
  void listReady(const EventListTable&, const std::string&) override { rec.add("list ready"); }
  void clearList() override { rec.add("clear list"); }
  test::Recorder& rec;
  std::string status;
};

// ETR follows the payload directly, so the payload has to bring its own last line end.
inline FramedReply etr(const std::string& payload) { return {FramedReply::End::Etr, "ACK\r\n" + payload + "ETR\r\n", false}; }
inline FramedReply nak() { return {FramedReply::End::Nak, "NAK\r\n", false}; }

inline FramedReply etw() { return {FramedReply::End::Etw, "ETW\r\n", false}; }

}  // namespace zadezi::records
