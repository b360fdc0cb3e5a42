#pragma once
// The settings exchanges on the serial line of the COM list, through the shared WindowLink: reads
// of 128 bytes for sheets 1 and 2, of 24 bytes for sheet 3; the 5 s send and 10 s receive limits
// counted from the start of the exchange. A modem call lends its port the same way (borrow).
#include "SettingsExchanges.h"
#include "link/WindowLink.h"

#include <functional>

namespace zadezi::settings {

inline constexpr size_t ShortReadSize = 24;

class SerialSettingsLine final : public SettingsLine, public WindowLinkClient {
 public:
  // device: the device of the COM port chosen in the main window, read when an exchange opens.
  SerialSettingsLine(WindowLink& link, Operator& op, std::function<std::string()> device, PortTemplate port,
                     SettingsExchanges& runner);
  ~SerialSettingsLine() override;
  // The window goes while a run is on: the run is stopped and this line deletes itself once the
  // port is closed (true), touching nothing of the window meanwhile. false: nothing runs, delete it.
  bool abandon();
  // The line of a connected modem call instead of a port of the COM list: lend() is asked for
  // the call's port when an exchange opens (nullptr: no call, or the port is in use).
  void borrowFrom(std::function<SerialLink*()> lend) { lend_ = std::move(lend); }

  bool isTcp() const override { return false; }
  bool isModem() const override { return static_cast<bool>(lend_); }
  OpenResult open(bool shortReads) override;
  void expect(CommandCode code, bool awaitAck) override;
  bool writeLine(std::string_view text) override;
  void pause(std::chrono::milliseconds delay, std::function<void()> step) override;
  void stop() override;

  void onChunk(std::string_view chunk) override;
  void onAcknowledged() override;
  void onReplyEnd(FrameEnd end) override;
  void onTimeout(WindowTimeout kind) override;
  void onLineFailed(const std::string& reason) override;
  void onFinished() override;

 private:
  WindowLink& link_;
  Operator& op_;
  std::function<std::string()> device_;
  PortTemplate port_;
  SettingsExchanges& runner_;
  std::function<SerialLink*()> lend_;
  bool open_ = false;
  bool orphan_ = false;
};

}  // namespace zadezi::settings
