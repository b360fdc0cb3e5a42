#pragma once
// Waveform download over a serial or modem run: the ticked records, highest row first, each
// requested with "RQDAT" and its number, checked, saved (or re-read, or asked about), until the
// list is done, the stop button is seen, the operator cancels, or the unit refuses.
//
//   idle --start--> [overwrite prompts] --> requesting(n): "RQDAT", 600 ms, "n"
//     requesting --ETR--> checked --> save | save "_ER" | re-read | ask "再送信を行いますか？"
//        --> [overwrite prompts] --> 1,200 ms --> requesting(next)     (stale input dropped first)
//        --> done: "完了" (complete / stop button / cancel)
//     requesting --NAK--> ended "NAKを受信しました。";  --ETR holding EQUAK--> ended, nothing saved
//
// Over TCP/IP the same steps wait 900 ms between the two lines and 2,000 ms before the next
// request, the watchdog counts 16 s without data (paused while a question or prompt is open), and
// the end is DownloadEnded. A notification inside a reply is the link's: the watchdog ends the run.
//
// Pauses are steps: replies that arrive during one are held and handled after it. A record that
// cannot be written ends the run with a message; it is never logged as saved.
#include "DataRun.h"
#include "RunPlans.h"

#include <optional>

namespace zadezi::records {

class RecordDownload final : public SerialRunBase {
 public:
  enum class Path { Serial, Modem, Tcp };
  RecordDownload(RunContext& run, Path path);

  // The save button: the selection and the overwrite prompts of the first record. false when
  // nothing is to be sent (the buttons are back as they were).
  bool prepare(const std::vector<bool>& ticked);
  // The link is open: the first request.
  void begin(RunLine& line);
  void begin(TcpRunLink& tcp);
  // The link ended the run with the record in hand not received (read failure, time-out, closed
  // connection, closed window): logged, shown unless the window is going, then abandoned.
  // Nothing when the run is over.
  void interrupted(bool show);

  // Files written in this run, and records that ended without an intact file.
  const std::vector<std::string>& saved() const { return saved_; }
  int failures() const { return failures_; }
  int intact() const { return intact_; }
  int skipped() const { return plan_ ? plan_->skipped() : 0; }

 private:
  void chunk(const std::string& chunk) override;
  void reply(const FramedReply& reply) override;
  void nextStep();
  void request(int row, bool first);
  void requestTcp(int row, bool first);
  void sendFailed(bool first);
  void receiving(bool on);
  void end(const char* statusUtf8, const char* logUtf8);
  bool save(int row, const std::string& text, bool error);

  Path path_;
  OverwriteDecision overwrite_;
  std::optional<DownloadPlan> plan_;
  std::vector<std::string> saved_;
  int failures_ = 0;
  int intact_ = 0;
};

}  // namespace zadezi::records
