#pragma once
// The command console over a serial port: one exchange per port slot.
//
//   idle --send--> opening --open ok--> running (awaiting until "CK")
//        open/setup failed -> ended          |  "CK" write-class -> ended ("値を送信してください。")
//                                            |  "CK" -> in reply (buffer 280,816 for RQDAT, 8,192)
//                                            |  "ETW"/"NAK" before "CK" -> ended
//   in reply --"ETR"/"ETW"/"NAK"--> ended; stop request (Stop, time-out) --> ended
//
// The sender's own steps (100 ms, then the word; for RQDAT 700 ms, then the record number) always
// run to their end; an exchange that ends meanwhile is closed after them, as the receive side
// would have reported its end after the sender returned. Received bytes are handled at once (the
// receive side never waits for the sender), and the one-second tick counts throughout.
// Time limits: 42 s from the word to the acknowledgement; after a stop request 5 s (40 s once
// acknowledged).
#include "LinkSettings.h"
#include "LinkViews.h"
#include "PortSlot.h"
#include "ReplyBuffer.h"
#include "SerialLink.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/Scheduler.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zadezi {

constexpr size_t PreAckCapacity = 10256;
constexpr size_t RqdatReplyCapacity = 280816;
constexpr size_t ConsoleReplyCapacity = 8192;

// How the last exchange of a slot ended (for the companion's exit status).
enum class ExchangeEnd { None, Terminator, Acknowledged, Rejected, Stopped, TimedOut, OpenFailed, SetupFailed,
                         WriteFailed, LineFailed };

class SerialConsole {
 public:
  SerialConsole(SerialFactory& ports, Scheduler& scheduler, Operator& op, OperationLog& log,
                ConsoleView& console, PortListView& list, const LinkSettings& settings);
  ~SerialConsole();

  // Send on the COM port of this slot (0 = COM1); commandLine already has its blank appended.
  void send(int slot, const std::string& portName, const std::string& commandLine,
            const std::string& recordNumber);
  void onTick(int slot);
  void stop(int slot);
  // Shutdown and the settings button: every running exchange ends.
  void stopAll();

  const PortSlot& slot(int i) const { return slots_[i]; }
  bool running(int i) const { return exchanges_[i] != nullptr; }
  ExchangeEnd lastEnd(int i) const { return ends_[i]; }

 private:
  struct Exchange;
  void onBytes(int slot, std::string_view chunk);
  void onFailure(int slot, const std::string& reason);
  void afterSenderStep(int slot, const std::string& word, const std::string& recordNumber);
  void listAdd(int slot);
  void end(int slot, ExchangeEnd how);
  void finish(int slot);
  void openFailed(int slot);
  bool write(int slot, const std::string& text);

  SerialFactory& ports_;
  Scheduler& scheduler_;
  Operator& op_;
  OperationLog& log_;
  ConsoleView& console_;
  PortListView& list_;
  const LinkSettings& settings_;
  PortSlots slots_{};
  std::array<std::unique_ptr<Exchange>, PortSlotCount> exchanges_;
  std::vector<std::unique_ptr<SerialLink>> retired_;
  std::array<ExchangeEnd, PortSlotCount> ends_{};
  int nextRow_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zadezi
