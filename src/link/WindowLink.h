#pragma once
// The one serial/modem link of the data management window, the settings window and the event
// monitor's COM channel (they are modal and never open together): one run of exchanges at a time,
// with the shared reply framer, the time-out ticks and the stop request.
//
//   idle --open()/borrow()--> open --expect(code) + writeLine()--> awaiting ("ACK" within 5 s)
//     --"ACK"--> receiving (no 10 s gap) --reply end--> the client's onReplyEnd
//     client: expect()/expectFollowUp() + writeLine() for the next command, or stop()
//   stop()/time-out/line failure --> finishing --the port closed after its written bytes left
//     (a borrowed link is handed back open)--> client.onFinished() from the event loop
//
// Time limits (ticks of the window's one-second timer, onTick()): 5 ticks while the
// acknowledgement of the first command is awaited, 10 ticks without data while receiving; every
// received chunk sets the count back to 0 (unless Timing says otherwise). Once acknowledged, a
// command's argument line or a follow-up never re-arms the send limit: a record that arrives at
// the line's own speed is bounded only by the stop request and the gap limit.
//
// Pauses between steps are pause(ms, step): received bytes wait in the gate (and the port stops
// reading when the gate is full) and come after the step, in order. Questions and messages go
// through ask()/message(), which hold the gate the same way.
//
// How a records or settings exchange runs a command over WindowLink on serial:
//
//   class ListExchange : public WindowLinkClient {
//     void start() {
//       const LinkSettings& ls = links.settings();
//       if (link.open(ls.deviceFor(com), ls.port, *this) != SerialOpenResult::Opened) {
//         link.message(sj("ポートのオープンに失敗しました。"), "Error", Icon::None);   // the Part's texts
//         log(link.openFailure());  return;                                          // busy/denied/missing
//       }
//       link.pause(100ms, [this] {                    // the Part's waits, as steps
//         link.expect(code::Rqinf);                    // awaiting its "ACK" (5 s)
//         if (!link.writeLine("RQINF")) link.stop();   // "ERROR: COM_Write_Port" shown
//       });
//     }
//     void onAcknowledged() override { view.status("通信中..."); }
//     void onReplyEnd(FrameEnd end) override {
//       if (end == FrameEnd::Complete) parse(link.framer().reply());   // "ACK\r\n...ETR\r\n"
//       else report(end);            // Overflowed/Interrupted/Rejected: never a success
//       link.stop();                 // or: link.expectFollowUp(code) + writeLine(next)
//     }
//     void onTimeout(WindowTimeout t) override { link.message(texts(t), "ZADezi", Icon::None); }
//     void onFinished() override { view.exchangeFinished(); }   // ExchangeFinished (10003)
//   };
//
// The event monitor's COM channel opens with MonitorReadSize and raw(true): its chunks go to
// onChunk() only, unframed.
#include "ReplyFramer.h"
#include "SerialLink.h"
#include "app/InputGate.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/Scheduler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace zadezi {

enum class WindowTimeout { Send, Receive };

class WindowLinkClient {
 public:
  virtual ~WindowLinkClient() = default;
  // Every received chunk (at most the read size), before framing: status fields, hold ticks.
  virtual void onChunk(std::string_view) {}
  virtual void onAcknowledged() {}
  // The framed reply ended; framer().reply() holds it. Not called in raw mode.
  virtual void onReplyEnd(FrameEnd) {}
  // A time-out fired; the link has set the stop request already. Show and log the Part's texts.
  virtual void onTimeout(WindowTimeout) = 0;
  // The line failed while open (device gone, read error); the run ends.
  virtual void onLineFailed(const std::string& reason) { (void)reason; }
  // The run has ended and the port is closed (or handed back): ExchangeFinished.
  virtual void onFinished() = 0;
};

class WindowLink {
 public:
  struct Timing {
    int sendLimit = 5;              // ticks while the acknowledgement is awaited
    int receiveLimit = 10;          // ticks while receiving
    bool chunkResetsTicks = true;   // every received chunk sets the count back to 0
  };

  WindowLink(SerialFactory& ports, Scheduler& scheduler, Operator& op, OperationLog& log,
             SerialReplyFramer::Config framing = SerialReplyFramer::DataConfig());
  ~WindowLink();
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;

  // Opens the device with the port template and the read size; the client then gets the run's
  // events. On failure nothing runs and the reason is kept (the caller shows its Part's message).
  SerialOpenResult::Status open(const std::string& device, const PortTemplate& port, WindowLinkClient& client,
                                size_t readSize = DataReadSize);
  // Runs on a line someone else owns (the modem's port): it is never closed here, and its
  // callbacks are handed back at the end.
  void borrow(SerialLink& line, WindowLinkClient& client);
  const std::string& openFailure() const { return openFailure_; }
  SerialOpenResult::Cause openCause() const { return openCause_; }

  // The next reply is framed for code; its acknowledgement is awaited (sending) when awaitAck.
  void expect(CommandCode code, bool awaitAck = true);
  // A follow-up command on the same run: its reply comes without a new acknowledgement.
  void expectFollowUp(CommandCode code);
  // Unframed: every chunk goes to onChunk() only (the event monitor).
  void setRaw(bool raw) { raw_ = raw; }

  // text + CR LF in one write; on failure shows "ERROR: COM_Write_Port" (caption "Error").
  bool writeLine(std::string_view text);
  // The bytes as they are (a line that carries its own CR LF).
  bool write(std::string_view bytes);
  // A pause of the sender: input waits until step has run.
  void pause(std::chrono::milliseconds delay, std::function<void()> step);
  // The Operator with the gate held (nothing reaches the client while the box is open).
  void message(const std::string& text, const std::string& caption, Icon icon);
  bool ask(const std::string& text, const std::string& caption, Icon icon, Buttons buttons = Buttons::YesNo);
  OverwriteAnswer askOverwrite(const std::string& path);

  // The window's one-second timer.
  void onTick();
  // The stop request: the run ends (onFinished follows from the event loop).
  void stop();
  // A branch clears receiving while a question is on screen, and sets it again after.
  void setReceiving(bool on) { receiving_ = on; }
  void setTiming(Timing t) { timing_ = t; }
  // LOGSV 1: every received chunk goes to the log unchanged.
  void setLogRaw(bool on) { logRaw_ = on; }

  bool running() const { return line_ != nullptr && !finishing_; }
  bool busy() const { return line_ != nullptr; }
  bool awaiting() const { return awaiting_; }
  bool receiving() const { return receiving_; }
  int ticks() const { return ticks_; }
  SerialReplyFramer& framer() { return framer_; }
  // Chunks dropped because the port went on sending while the gate was full.
  size_t droppedChunks() const { return gate_.dropped(); }

 private:
  struct Bytes {
    std::string data;
  };
  struct Failed {
    std::string reason;
  };
  using Event = std::variant<Bytes, Failed>;
  void attach(WindowLinkClient& client);
  void deliver(Event& e);
  void onBytes(std::string_view chunk);
  void finish();

  SerialFactory& ports_;
  Scheduler& scheduler_;
  Operator& op_;
  OperationLog& log_;
  SerialReplyFramer framer_;
  Timing timing_;
  std::unique_ptr<SerialLink> owned_, retired_;
  SerialLink* line_ = nullptr;
  WindowLinkClient* client_ = nullptr;
  std::function<void(std::string_view)> lenderBytes_;
  std::function<void(const std::string&)> lenderFailure_;
  std::string openFailure_;
  SerialOpenResult::Cause openCause_ = SerialOpenResult::NoCause;
  bool raw_ = false;
  bool logRaw_ = false;
  bool awaiting_ = false;
  bool receiving_ = false;
  bool finishing_ = false;
  int ticks_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  EventGate<Event> gate_;
};

}  // namespace zadezi
