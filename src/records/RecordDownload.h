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
// Pauses are steps: replies that arrive during one are held and handled after it. A record that
// cannot be written ends the run with a message; it is never logged as saved.
#include "DataRun.h"
#include "RunPlans.h"

#include <deque>
#include <optional>
#include <variant>

namespace zadezi::records {

class RecordDownload {
 public:
  enum class Path { Serial, Modem };
  RecordDownload(RunContext& run, Path path);
  ~RecordDownload();

  // The save button: the selection and the overwrite prompts of the first record. false when
  // nothing is to be sent (the buttons are back as they were).
  bool prepare(const std::vector<bool>& ticked);
  // The link is open: the first request.
  void begin(RunLine& line);

  void onChunk(std::string_view chunk);
  void onReply(const FramedReply& reply);

  bool running() const { return line_ != nullptr; }
  // Files written in this run, and records that ended without an intact file.
  const std::vector<std::string>& saved() const { return saved_; }
  int failures() const { return failures_; }

 private:
  using Event = std::variant<std::string, FramedReply>;
  static constexpr size_t kMaxHeldEvents = 4096;
  void feed(Event e);
  void drain();
  void deliver(const Event& e);
  void handleReply(const FramedReply& reply);
  void nextStep();
  void request(int row, bool first);
  void end(const char* statusUtf8, const char* logUtf8);
  void pause(std::chrono::milliseconds ms, std::function<void()> step);
  bool save(int row, const std::string& text, bool error);
  std::string number(int row) const { return std::to_string(row); }

  RunContext& run_;
  Path path_;
  RunLine* line_ = nullptr;
  OverwriteDecision overwrite_;
  std::optional<DownloadPlan> plan_;
  bool paused_ = false;
  int holds_ = 0;
  bool delivering_ = false;
  std::deque<Event> held_;
  std::shared_ptr<int> alive_;
  std::vector<std::string> saved_;
  int failures_ = 0;
};

}  // namespace zadezi::records
