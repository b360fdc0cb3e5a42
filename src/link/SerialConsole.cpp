/*
 * Runs command exchanges over serial ports, on those it opens itself and on a data port lent by a
 * modem line. The sending side is a chain of scheduler steps, while received chunks, line failures
 * and ticks come in as events through gate_ and deliver(). Both sides share the slot's Exchange,
 * which finish() tears down once the reply side has ended and the sender's last step has run,
 * whichever comes second. ends_ is set before the view hears exchangeFinished(), so lastEnd() can
 * be read from there. Delayed steps and link callbacks hold a weak reference to alive_ and do
 * nothing once the console is gone.
 */
#include "SerialConsole.h"

#include "app/Cp932.h"

namespace zadezi {

using namespace std::chrono_literals;

// send() fills link and sendOnModem() fills borrowed, never both. finish() needs ended set and
// senderBusy cleared; neither flag alone frees the slot.
struct SerialConsole::Exchange {
  std::unique_ptr<SerialLink> link;
  SerialLink* borrowed = nullptr;  // the modem's data port: handed back, never closed
  SerialReplyFramer framer{SerialReplyFramer::ConsoleConfig()};
  bool senderBusy = true;  // the sender's steps are still to run
  bool ended = false;      // the receive side has finished
};

// The gate weighs a chunk by its bytes and a failure or tick as 1, so one 1,024-byte chunk weighs
// as much as 1,024 ticks.
SerialConsole::SerialConsole(SerialFactory& ports, Scheduler& scheduler, Operator& op,
                             OperationLog& log, ConsoleView& console, PortListView& list,
                             const LinkSettings& settings)
    : ports_(ports), scheduler_(scheduler), op_(op), log_(log), console_(console), list_(list),
      settings_(settings),
      gate_(
          scheduler, [this](Event& e) { deliver(e); },
          [](const Event& e) { return std::holds_alternative<Bytes>(e) ? std::get<Bytes>(e).data.size() : 1; }) {
  // A full gate stops reading on every port in use, so the bytes wait in the ports instead of
  // piling up here.
  gate_.onFull = [this](bool full) {
    for (auto& ex : exchanges_) {
      if (ex && ex->link) ex->link->setReading(!full);
      if (ex && ex->borrowed) ex->borrowed->setReading(!full);
    }
  };
}

void SerialConsole::message(const std::string& text, const std::string& caption, Icon icon) {
  gate_.whileAsking([&] { op_.message(text, caption, icon); });
}

void SerialConsole::deliver(Event& e) {
  if (auto* b = std::get_if<Bytes>(&e))
    onBytes(b->slot, b->data);
  else if (auto* f = std::get_if<Failure>(&e))
    onFailure(f->slot, f->reason);
  else if (auto* t = std::get_if<Tick>(&e))
    tick(t->slot);
}

SerialConsole::~SerialConsole() {
  // The gate goes first so that no held event is delivered during destruction. A borrowed port
  // belongs to the modem line, so it is not closed and only loses the callbacks that point here.
  gate_.reset();
  for (auto& ex : exchanges_) {
    if (ex && ex->link) ex->link->close();
    if (ex && ex->borrowed) {
      ex->borrowed->onBytes = nullptr;
      ex->borrowed->onFailure = nullptr;
    }
  }
}

// Only the fixed text passes through sj(), so prefix must come already converted. With "COM3",
// "/dev/ttyS2" and "busy" the brackets hold COM3: /dev/ttyS2: busy.
std::string SerialFailureLogLine(std::string_view prefix, std::string_view portName,
                                 std::string_view device, std::string_view reason) {
  std::string text(prefix);
  text += sj("ポートのオープンに失敗しました (");
  text += portName;
  text += ": ";
  text += device;
  text += ": ";
  text += reason;
  text += ")\r\n";
  return text;
}

// Accepts slots 0 to 19; another number or a slot in use is silently ignored. Opening happens at
// once, but the lines go out from later scheduler steps, so the result is known only at
// exchangeFinished().
void SerialConsole::send(int i, const std::string& portName, const std::string& commandLine,
                         const std::string& recordNumber) {
  if (i < 0 || i >= 20 || exchanges_[i]) return;
  retired_.clear();
  ends_[i] = ExchangeEnd::None;
  openFailures_[i].clear();
  PortSlot& slot = slots_[i];
  const CommandCode code = ClassifyCommand(commandLine);
  const std::string word = CutCommandWord(commandLine);
  console_.setCommandControls(CommandControls::SerialExchange);
  slot.commandCode = code;
  slot.portName = portName.substr(0, 6);
  slot.slotNumber = i;
  const std::string device = settings_.deviceFor(i);
  list_.setPortTimer(i, true);

  SerialOpenResult opened = ports_.open(device, settings_.port, ConsoleReadSize);
  if (opened.status != SerialOpenResult::Opened) {
    openFailures_[i] = opened.reason;
    const bool refused = opened.status == SerialOpenResult::OpenFailed;
    message(sj(refused ? "ポートのオープンに失敗しました。" : "ポートの初期化に失敗しました。"), "Error", Icon::None);
    if (refused) {
      log_.line(SerialFailureLogLine(sj("メイン: "), slot.portName, device, opened.reason));
    } else {
      log_.line(sj("メイン: ポートの初期化に失敗しました (") + slot.portName + ": " + opened.reason + ")\r\n");
      // A port that opened but failed its setup may still bring a link, and no Exchange will own
      // it.
      if (opened.link) opened.link->close();
    }
    ends_[i] = refused ? ExchangeEnd::OpenFailed : ExchangeEnd::SetupFailed;
    openFailed(i);
    return;
  }

  slot.tickCount = 0;
  slot.awaiting = false;
  slot.stopRequest = false;
  auto ex = std::make_unique<Exchange>();
  ex->link = std::move(opened.link);
  SerialLink& link = *ex->link;
  exchanges_[i] = std::move(ex);
  attach(i, link, code);
  std::weak_ptr<int> alive = alive_;

  // What the receive side does first.
  if (code == code::None) slot.awaiting = false;
  // ended makes onBytes() drop whatever arrives. senderBusy is still true, so the word goes out
  // first and afterSenderStep() then closes the exchange as Stopped.
  if (code == code::Rttrg) {
    console_.showConsole(sj("RTTRG 開始"));
    slot.stopRequest = true;
    exchanges_[i]->ended = true;
    ends_[i] = ExchangeEnd::Stopped;
  }

  exchanges_[i]->link->discard();
  // An exchange stopped within these 100 ms stays in its slot because senderBusy is set, so the
  // word is still sent; no other exchange can have taken the slot, as send() refuses one in use.
  scheduler_.after(100ms, [this, i, alive, word, recordNumber] {
    if (!alive.lock() || !exchanges_[i]) return;
    slots_[i].awaiting = true;
    if (!write(i, RequestLine(word))) {
      slots_[i].stopRequest = true;
      message("ERROR: Write_Port()", "ZADezi", Icon::None);
      end(i, ExchangeEnd::WriteFailed);
      // The row goes in before afterSenderStep(), because finish() removes it by slot.listRow; one
      // added later would outlive its exchange.
      listAdd(i);
      afterSenderStep(i);
      return;
    }
    if (slots_[i].commandCode != code::Rqdat) {
      listAdd(i);
      afterSenderStep(i);
      return;
    }
    scheduler_.after(700ms, [this, i, alive, recordNumber] {
      if (!alive.lock() || !exchanges_[i]) return;
      // An acknowledgement that came with the word is not awaited again.
      if (!exchanges_[i]->framer.acknowledged() && !exchanges_[i]->ended) slots_[i].awaiting = true;
      write(i, RequestLine(recordNumber.substr(0, 3)));
      listAdd(i);
      afterSenderStep(i);
    });
  });
}

// The Exchange must already be in its slot. The framer is prepared before a chunk can arrive, and
// each chunk is copied into its event because the gate may hold that longer than the view is
// valid.
void SerialConsole::attach(int i, SerialLink& link, CommandCode code) {
  exchanges_[i]->framer.begin(code);
  std::weak_ptr<int> alive = alive_;
  link.onBytes = [this, i, alive](std::string_view chunk) {
    if (alive.lock()) gate_.feed(Bytes{i, std::string(chunk)});
  };
  link.onFailure = [this, i, alive](const std::string& reason) {
    if (alive.lock()) gate_.feed(Failure{i, reason});
  };
  slots_[i].threadRunning = true;
}

// Counterpart of send() on a borrowed port: it lists no row and starts no port timer. If there is
// no port to borrow, lastEnd() tells OpenFailed and exchangeFinished() is not called.
void SerialConsole::sendOnModem(ModemLine* line, const std::string& commandLine, const std::string& recordNumber) {
  const int i = ModemSlot;
  if (exchanges_[i]) return;  // the one modem slot carries one exchange at a time
  retired_.clear();
  ends_[i] = ExchangeEnd::None;
  PortSlot& slot = slots_[i];
  const CommandCode code = ClassifyCommand(commandLine);
  const std::string word = CutCommandWord(commandLine);
  slot.slotNumber = i;
  slot.portName = "MODEM";
  slot.stopRequest = true;
  SerialLink* port = line ? line->lend(ConsoleReadSize) : nullptr;
  if (!port) {  // no call, or another exchange has the line
    op_.message(sj("モデムハンドル取得に失敗しました。"), "ERROR", Icon::None);
    log_.line(sj("メイン: モデムハンドル取得に失敗しました\r\n"));
    slot.stopRequest = false;
    ends_[i] = ExchangeEnd::OpenFailed;
    return;
  }
  slot.commandCode = code;
  slot.tickCount = 0;
  slot.awaiting = false;
  slot.stopRequest = false;
  port->discard();
  auto ex = std::make_unique<Exchange>();
  ex->borrowed = port;
  exchanges_[i] = std::move(ex);
  slot.awaiting = true;
  attach(i, *port, code);
  if (code == code::None) slot.awaiting = false;
  if (code == code::Rttrg) {
    console_.showConsole(sj("RTTRG 開始"));
    slot.stopRequest = true;
    exchanges_[i]->ended = true;
    ends_[i] = ExchangeEnd::Stopped;
  }

  std::weak_ptr<int> alive = alive_;
  auto sendLine = [this, i](const std::string& text) {
    auto& ex = exchanges_[i];
    if (ex && ex->borrowed && ex->borrowed->write(RequestLine(text))) return true;
    log_.line(sj("メイン: コマンドの送信に失敗しました\r\n"));
    return false;
  };
  scheduler_.after(100ms, [this, i, alive, word, recordNumber, sendLine] {
    if (!alive.lock() || !exchanges_[i]) return;
    slots_[i].awaiting = true;
    if (!sendLine(word)) {
      // Nothing times a modem exchange: one whose word did not go out ends here.
      slots_[i].stopRequest = true;
      end(i, ExchangeEnd::WriteFailed);
      afterSenderStep(i);
      return;
    }
    if (slots_[i].commandCode != code::Rqdat) {
      afterSenderStep(i);
      return;
    }
    scheduler_.after(1000ms, [this, i, alive, recordNumber, sendLine] {
      if (!alive.lock() || !exchanges_[i]) return;
      sendLine(recordNumber.substr(0, 3));
      afterSenderStep(i);
    });
  });
}

// The other half of end(): an exchange that ended while the sender was busy is closed now. Each
// path through the sender's steps must come here, or the slot stays taken.
void SerialConsole::afterSenderStep(int i) {
  auto& ex = exchanges_[i];
  if (!ex) return;
  ex->senderBusy = false;
  if (ex->ended) finish(i);
}

bool SerialConsole::write(int i, const std::string& text) {
  auto& ex = exchanges_[i];
  if (ex && ex->link && ex->link->write(text)) return true;
  message("ERROR: COM_Write_Port", "Error", Icon::None);
  return false;
}

void SerialConsole::listAdd(int i) {
  PortSlot& slot = slots_[i];
  slot.stateText = sj("接続中");
  slot.slotNumber = i;
  slot.listRow = nextRow_;
  list_.insertRow(nextRow_, slot.portName, slot.stateText, slot.slotNumber);
  ++nextRow_;
}

// The chunk is shown and logged before it is framed, so the one that ends the exchange is on
// screen too; later chunks are dropped.
void SerialConsole::onBytes(int i, std::string_view chunk) {
  auto& ex = exchanges_[i];
  if (!ex || ex->ended || chunk.empty()) return;
  PortSlot& slot = slots_[i];
  console_.showConsole(std::string(chunk));
  if (settings_.logRaw) log_.raw(chunk);

  const FrameStep step = ex->framer.feed(chunk);
  if (step.acknowledged) {
    slot.awaiting = false;
    // The return keeps a terminator in the same chunk from being handled as well. Other commands
    // fall through, so a chunk holding both the acknowledgement and the end of the reply is
    // settled in one pass.
    if (IsWriteClass(slot.commandCode)) {
      console_.showConsole(sj("値を送信してください。"));
      slot.tickCount = 0;
      end(i, ExchangeEnd::Acknowledged);
      return;
    }
    console_.showConsole(sj("受信中..."));
  }
  if (step.end != FrameEnd::None) replyEnded(i, step.end);
}

void SerialConsole::replyEnded(int i, FrameEnd how) {
  auto& ex = exchanges_[i];
  const PortSlot& slot = slots_[i];
  if (!ex->framer.acknowledged()) {
    // "NAK" or "ETW" instead of an acknowledgement: the chunk is on screen already.
    end(i, how == FrameEnd::Rejected ? ExchangeEnd::Rejected : ExchangeEnd::Terminator);
    return;
  }
  std::string reply = ex->framer.takeReply();
  switch (how) {
    case FrameEnd::Complete:
    case FrameEnd::Overflowed:
    case FrameEnd::Interrupted: {
      // Trimming comes before the notices are added, so it cannot touch them; an RQDAT reply is
      // left untrimmed.
      if (slot.commandCode != code::Rqdat) TrimReply(reply);
      if (how == FrameEnd::Overflowed) {
        reply += sj("\r\n受信バッファを超えたため、応答の一部を破棄しました。");
        log_.line(sj("メイン: 受信バッファを超えたため、応答の一部を破棄しました (") + slot.portName + ")\r\n");
      } else if (how == FrameEnd::Interrupted) {
        reply += sj("\r\n応答の途中で地震発生情報を受信したため、応答が途切れました。");
        log_.line(sj("メイン: 応答の途中で地震発生情報を受信しました (") + slot.portName + ")\r\n");
      }
      console_.showConsole(reply);
      end(i, how == FrameEnd::Complete     ? ExchangeEnd::Terminator
             : how == FrameEnd::Overflowed ? ExchangeEnd::Overflowed
                                           : ExchangeEnd::Interrupted);
      break;
    }
    case FrameEnd::WriteEnded:
      console_.showConsole(reply);
      end(i, ExchangeEnd::Terminator);
      break;
    case FrameEnd::Rejected:
      console_.showConsole(reply);
      end(i, ExchangeEnd::Rejected);
      break;
    case FrameEnd::None: break;
  }
}

void SerialConsole::onFailure(int i, const std::string& reason) {
  if (!exchanges_[i] || exchanges_[i]->ended) return;
  if (exchanges_[i]->borrowed)
    log_.line(sj("メイン: モデムの回線が切断されたため、受信を終了しました\r\n"));
  else
    log_.line(sj("メイン: シリアルポートの読み込みに失敗しました (") + slots_[i].portName + ": " + reason + ")\r\n");
  slots_[i].stopRequest = true;
  end(i, ExchangeEnd::LineFailed);
}

// Ticks take the same gate as the data, so no time limit runs out while a box is open. tick()
// checks the slot again because the exchange may finish while its tick waits.
void SerialConsole::onTick(int i) {
  if (i < 0 || i >= PortSlotCount || !exchanges_[i]) return;
  gate_.feed(Tick{i});
}

void SerialConsole::tick(int i) {
  if (i < 0 || i >= PortSlotCount || !exchanges_[i]) return;
  if (auto fired = TickPortSlot(slots_[i])) {
    message(SlotTimeoutMessage(*fired, i), "Error", Icon::Error);
    end(i, ExchangeEnd::TimedOut);
  }
}

void SerialConsole::stop(int i) {
  if (i < 0 || i >= PortSlotCount) return;
  slots_[i].stopRequest = true;
  if (exchanges_[i]) end(i, ExchangeEnd::Stopped);
}

void SerialConsole::stopAll() {
  for (int i = 0; i < 20; ++i)
    if (slots_[i].threadRunning) stop(i);
}

// The first reason stays: when Stop comes before the word and the word then fails to go out,
// lastEnd() remains Stopped, not WriteFailed.
void SerialConsole::end(int i, ExchangeEnd how) {
  auto& ex = exchanges_[i];
  if (!ex) return;
  if (!ex->ended) ends_[i] = how;
  ex->ended = true;
  if (!ex->senderBusy) finish(i);
}

void SerialConsole::finish(int i) {
  PortSlot& slot = slots_[i];
  // The receive side's leaving: its row goes.
  slot.tickCount = 0;
  if (slot.listRow >= 0) list_.removeRow(slot.listRow);
  slot.listRow = -1;
  nextRow_ = 0;
  // The main window's end of the exchange.
  if (SerialLink* port = exchanges_[i]->borrowed) {
    // The modem's port goes back to its line with nothing pending; the call stays up.
    port->onBytes = nullptr;
    port->onFailure = nullptr;
    port->discard();
  } else {
    list_.setPortTimer(i, false);
  }
  if (exchanges_[i]->link) {
    exchanges_[i]->link->close();
    // Possibly inside its own receive callback: it goes at the next send.
    retired_.push_back(std::move(exchanges_[i]->link));
  }
  // The slot is freed before the view is told, so running() is already false inside
  // exchangeFinished() and a new send on it is accepted.
  exchanges_[i].reset();
  slot.threadRunning = false;
  console_.setCommandControls(CommandControls::Enabled);
  console_.setStopEnabled(true);
  console_.setEventMonitorEnabled(true);
  console_.exchangeFinished(i);
}

// No Exchange exists here, so finish() cannot be used; this repeats its steps for the view.
void SerialConsole::openFailed(int i) {
  PortSlot& slot = slots_[i];
  slot.awaiting = false;
  slot.stopRequest = false;
  list_.setPortTimer(i, false);
  console_.setCommandControls(CommandControls::Enabled);
  console_.setStopEnabled(true);
  console_.setEventMonitorEnabled(true);
  console_.exchangeFinished(i);
}

}  // namespace zadezi
