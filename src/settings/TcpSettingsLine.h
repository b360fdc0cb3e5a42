#pragma once
// The settings exchanges on the TCP/IP link: the command goes out through the link, the link's
// reply path hands the settings replies back by the outstanding command while the window is open.
#include "SettingsExchanges.h"
#include "app/Scheduler.h"
#include "link/Registration.h"
#include "link/TcpLink.h"

#include <memory>

namespace zadezi::settings {

class TcpSettingsLine final : public SettingsLine {
 public:
  TcpSettingsLine(TcpLink& link, Scheduler& scheduler, SettingsExchanges& runner);
  ~TcpSettingsLine() override;

  bool isTcp() const override { return true; }
  OpenResult open(bool shortReads) override;
  void expect(CommandCode code, bool awaitAck) override;
  bool writeLine(std::string_view text) override;
  void pause(std::chrono::milliseconds delay, std::function<void()> step) override;
  void stop() override;
  void closeConnection() override;
  void watch(ReplyWatchdog& watchdog) override { watched_ = link_.watch(watchdog); }

 private:
  HandlerResult onReply(ReplyWord word, CommandCode code);

  TcpLink& link_;
  Scheduler& scheduler_;
  SettingsExchanges& runner_;
  CommandCode expected_ = code::None;
  bool active_ = false;
  std::function<void(std::string_view)> previousChunkHook_;
  std::shared_ptr<TcpSettingsLine*> self_;  // pauses and the chunk hook run only while the line lives
  Registration registration_;              // the reply handler leaves with the line
  Registration watched_;                   // the link sets the runner's watchdog back on each chunk
};

}  // namespace zadezi::settings
