#pragma once
// The command console over a serial port: one exchange per port slot.
//
//   idle --send--> opening --open ok--> running (awaiting until "ACK")
//        open/setup failed -> ended          |  "ACK" write-class -> ended ("値を送信してください。")
//                                            |  "ACK" -> in reply (buffer 280,816 for RQDAT, 8,192)
//                                            |  "ETW"/"NAK" before "ACK" -> ended
//   in reply --"ETR"/"ETW"/"NAK"--> ended; stop request (Stop, time-out) --> ended
//
// Framing is the shared SerialReplyFramer's (console configuration): reply words count only at
// the start of a line, and a reply that overflowed its buffer or was cut by a notification ends
// as such (a console line, a log line), never as a plain success.
//
// The sender's own steps (100 ms, then the word; for RQDAT 700 ms, then the record number) always
// run to their end; an exchange that ends meanwhile is closed after them, as the receive side
// would have reported its end after the sender returned. Received bytes are handled at once (the
// receive side never waits for the sender), and the one-second tick counts throughout.
// Time limits: 42 s from the word to the acknowledgement; after a stop request 5 s (40 s once
// acknowledged). Once acknowledged, nothing but a stop request bounds the reply (a record at a
// slow line speed takes longer than 42 s); the record number line does not re-arm the limit.
#include "LinkSettings.h"
#include "LinkViews.h"
#include "PortSlot.h"
#include "ReplyFramer.h"
#include "SerialLink.h"
#include "app/InputGate.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/Scheduler.h"

#include <array>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zadezi {

constexpr size_t ConsoleReplyCapacity = ReplyCapacity;

// How the last exchange of a slot ended (for the companion's exit status). Overflowed and
// Interrupted replies ended with their terminator but lost bytes on the way.
enum class ExchangeEnd { None, Terminator, Acknowledged, Rejected, Stopped, TimedOut, OpenFailed, SetupFailed,
                         WriteFailed, LineFailed, Overflowed, Interrupted };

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
  // The system's reason when the slot's last open failed (for the companion's message).
  const std::string& lastOpenFailure(int i) const { return openFailures_[i]; }

 private:
  struct Exchange;
  // What reaches the console, through its gate: nothing while a message box is open.
  struct Bytes {
    int slot;
    std::string data;
  };
  struct Failure {
    int slot;
    std::string reason;
  };
  struct Tick {
    int slot;
  };
  using Event = std::variant<Bytes, Failure, Tick>;
  void deliver(Event& e);
  void tick(int slot);
  void message(const std::string& text, const std::string& caption, Icon icon);
  void onBytes(int slot, std::string_view chunk);
  void onFailure(int slot, const std::string& reason);
  void afterSenderStep(int slot);
  void replyEnded(int slot, FrameEnd end);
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
  std::array<std::string, PortSlotCount> openFailures_{};
  int nextRow_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  EventGate<Event> gate_;
};

}  // namespace zadezi
