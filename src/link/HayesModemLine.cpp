/*
 * Drives a Hayes modem through one outgoing call: it finds modems that answer, opens the chosen
 * one, initialises it, dials, and drops the call. Bytes from the open device enter portBytes(),
 * which cuts them into result lines for commandLine() or, once connected, passes them to
 * dataBytes() and on to the exchange that borrows the port. Progress is held in state_, with
 * stage_ as the step inside a state, and nothing blocks on the modem: waits are scheduler
 * callbacks. Those callbacks compare a captured generation_ or check the state, so a step that was
 * overtaken does nothing. Calls end through callIdle(), failures before the dial through
 * cleanup().
 */
#include "HayesModemLine.h"

#include "LineError.h"
#include "app/Cp932.h"

#include <algorithm>

namespace zadezi {

using namespace std::chrono_literals;

namespace {
constexpr size_t MaxLine = 256;     // a command-mode line longer than this is not a result
constexpr int CheckMs = 2000, InitMs = 3000, ProbeMs = 2000;
// The guard exceeds the one second of silence that Hayes modems expect by default around "+++".
// The modem answers the escape only after a second silence, so PlusAnswerMs has to cover that
// silence as well as the reply.
constexpr int GuardMs = 1100, PlusAnswerMs = 3100, HangAnswerMs = 3000, DtrDropMs = 1000;

// Whole-line match, so an echoed command or a longer line that merely contains the word is not
// taken for a result.
bool isResult(const std::string& line, std::string_view word) { return line == word; }
}  // namespace

// A control character such as CR would end the dial command early, and ";" would return the modem
// to command mode after dialling. Bytes from 0x80 up are refused on either kind of platform: as a
// signed char they are negative and fail the first test, as an unsigned one they fail the second.
bool DiallableNumber(std::string_view number) {
  if (number.empty()) return false;
  for (char c : number)
    if (c < 0x20 || c >= 0x7f || c == ';') return false;
  return true;
}

// ---- ModemDataPort ----

bool ModemDataPort::write(std::string_view bytes) {
  // Tied to the Connected state so that a borrower's late write cannot mix with the commands of a
  // hang-up; it gets false instead.
  return line_.state_ == HayesModemLine::State::Connected && line_.write(bytes);
}

void ModemDataPort::discard() {
  if (line_.port_ && !line_.portFailed_) line_.port_->discard();
}

void ModemDataPort::setReading(bool on) {
  if (line_.port_ && !line_.portFailed_) line_.port_->setReading(on);
}

void ModemDataPort::close() {
  // Handed back: the device stays open for the call.
  onBytes = nullptr;
  onFailure = nullptr;
  // Undoes a pause the borrower may have left behind. The line goes on reading after the loan,
  // because on a pseudo-terminal the end of the call shows only as received text.
  setReading(true);
}

// With a read size of 1024, a chunk of 2500 bytes arrives as 1024, 1024 and 452. The callback is
// tested before each piece, so once the borrower hands the port back the remaining pieces are not
// delivered to it. Calling a copy keeps the callable alive while it clears its own slot.
void ModemDataPort::deliver(std::string_view chunk) {
  while (!chunk.empty() && onBytes) {
    const auto piece = chunk.substr(0, readSize_);
    chunk.remove_prefix(piece.size());
    auto handler = onBytes;  // the borrower may hand the port back from inside
    handler(piece);
  }
}

// ---- HayesModemLine ----

HayesModemLine::HayesModemLine(ModemPortFactory& ports, Scheduler& scheduler, Operator& op, OperationLog& log,
                     ModemView& view, const IniFile& ini)
    : ports_(ports), scheduler_(scheduler), op_(op), log_(log), view_(view), ini_(ini) {}

// Dropping alive_ first makes the weak pointers held by scheduled steps and port callbacks fail to
// lock, so none of them touches the destroyed object. The borrower is not notified here;
// shutdown() does that.
HayesModemLine::~HayesModemLine() {
  alive_.reset();
  dataPort_.onBytes = nullptr;
  dataPort_.onFailure = nullptr;
  if (probePort_) probePort_->close();
  if (port_) port_->close();
}

std::string HayesModemLine::prefix() const { return sj("モデム通信: "); }

// Resets stage_ as well, so a stage has to be set after entering the state, not before.
void HayesModemLine::enter(State s) {
  state_ = s;
  stage_ = Stage::None;
  ++generation_;  // pending time-outs of the state left do nothing
}

// Time-outs are not cancelled but outdated. If the "AT" timer is armed at generation 5 and "OK"
// raises it to 6, the timer later finds 5 != 6 and returns. The alive test comes first because
// generation_ may be read only while the object exists.
void HayesModemLine::timeout(int ms, void (HayesModemLine::*step)()) {
  std::weak_ptr<int> alive = alive_;
  const int generation = generation_;
  scheduler_.after(std::chrono::milliseconds(ms), [this, alive, generation, step] {
    if (alive.lock() && generation == generation_) (this->*step)();
  });
}

bool HayesModemLine::write(std::string_view bytes) {
  return port_ && !portFailed_ && port_->write(bytes);
}

// Leaves the caller's pointer null, so a second call is a no-op. The callbacks are detached before
// the close, so closing cannot report back into the line.
void HayesModemLine::closePort(std::unique_ptr<ModemPort>& port) {
  if (!port) return;
  port->onBytes = nullptr;
  port->onFailure = nullptr;
  port->onCarrierLost = nullptr;
  port->close();
  // Possibly inside its own callback: released at the next open.
  retired_.push_back(std::move(port));
}

// ---- ダイヤル ----

void HayesModemLine::dial(const std::string& numberField) {
  // A call in Disconnected still counts as busy: hangUp() has to bring the line back to Idle
  // before the next dial.
  if (state_ != State::Idle) return;
  retired_.clear();
  view_.setDialEnabled(false);
  view_.setHangUpEnabled(true);
  // Cut before the check, so characters beyond the 99th neither get dialled nor cause a refusal.
  number_ = numberField.substr(0, MaxDialledLength);
  if (!DiallableNumber(number_)) {
    makeCallRefused(lineerr::InvalAddress, number_.empty() ? sj("電話番号がありません")
                                                           : sj("電話番号に使用できない文字があります"));
    return;
  }
  if (configuredThroughMenu_) {
    openLine();
    return;
  }
  startProbe(After::Dial);
}

// Serves both a refused number, when no device is open yet, and a failed dial write, when one is.
// Only the second runs cleanup(), so a bad number keeps the modem configured through the menu
// while a write failure makes the next dial probe again.
void HayesModemLine::makeCallRefused(uint32_t code, std::string_view detail) {
  ShowLineError(op_, code);
  op_.message("ERROR", "Error making call", Icon::None);
  log_.line(prefix() + sj("ダイアルに失敗しました (") + std::string(detail) + ")\r\n");
  if (port_) cleanup();
  dialFailed();
}

void HayesModemLine::dialFailed() {
  enter(State::Idle);
  view_.setDialEnabled(true);
  view_.setHangUpEnabled(false);
}

// ---- probing the configured modems ----

void HayesModemLine::startProbe(After after) {
  after_ = after;
  enter(State::Probing);
  candidates_ = ReadModemConfigs(ini_);
  found_.clear();
  probeIndex_ = 0;
  probeNext();
}

// Devices that fail to open are logged and skipped within the loop. The first that opens ends it,
// and the probe goes on from that port's callbacks or the time-out; probeFinished() then calls
// back here for the next index.
void HayesModemLine::probeNext() {
  while (probeIndex_ < candidates_.size()) {
    const ModemConfig& c = candidates_[probeIndex_];
    ModemOpenResult opened = ports_.open(c.device, c.port());
    if (opened.status == ModemOpenResult::Opened) {
      probePort_ = std::move(opened.port);
      identity_.clear();
      std::weak_ptr<int> alive = alive_;
      probePort_->onBytes = [this, alive](std::string_view chunk) {
        if (alive.lock()) probeBytes(chunk);
      };
      probePort_->onFailure = [this, alive](const std::string&) {
        if (alive.lock()) probeFinished(false);
      };
      line_.clear();
      lineOverflow_ = false;
      // Raised before the timer is armed, so each device's time-out belongs to that device alone.
      ++generation_;
      stage_ = Stage::At;
      probePort_->write("AT\r");
      timeout(ProbeMs, &HayesModemLine::probeTimedOut);
      return;
    }
    log_.line(prefix() + sj("モデムを開けません (") + c.name + ": " + c.device + ": " + opened.reason + ")\r\n");
    ++probeIndex_;
  }
  probesDone();
}

// CR and LF both end a line and empty lines are skipped, so "\r\nOK\r\n" yields a single "OK".
// State and port are tested for each character because probeLine() can finish the probe and close
// the port in the middle of a chunk. A line of more than 256 characters is dropped whole, not cut.
void HayesModemLine::probeBytes(std::string_view chunk) {
  for (char c : chunk) {
    if (state_ != State::Probing || !probePort_) return;
    if (c == '\r' || c == '\n') {
      if (!line_.empty() && !lineOverflow_) probeLine(line_);
      line_.clear();
      lineOverflow_ = false;
    } else if (line_.size() < MaxLine) {
      line_ += c;
    } else {
      lineOverflow_ = true;
    }
  }
}

void HayesModemLine::probeLine(const std::string& line) {
  if (stage_ == Stage::At) {
    if (!isResult(line, "OK")) return;  // the echo, or noise
    ++generation_;
    stage_ = Stage::Ati;
    probePort_->write("ATI\r");
    timeout(ProbeMs, &HayesModemLine::probeTimedOut);
  } else if (stage_ == Stage::Ati) {
    if (isResult(line, "OK") || isResult(line, "ERROR")) {
      // "ERROR" to "ATI" still counts as an answer: the modem has already said "OK" to "AT" and
      // just has no identity to give.
      probeFinished(true);
    } else if (identity_.empty() && line.rfind("AT", 0) != 0 && line.rfind("at", 0) != 0) {
      for (char c : line)
        if (c >= 0x20 && c < 0x7f && identity_.size() < 64) identity_ += c;
    }
  }
}

void HayesModemLine::probeTimedOut() {
  // No "OK" to "AT": not a modem that answers. Silence after "ATI" still is one.
  probeFinished(stage_ == Stage::Ati);
}

// Reached from a result line, a time-out or a port failure. A failure counts as no answer even if
// "AT" had been acknowledged.
void HayesModemLine::probeFinished(bool answered) {
  if (state_ != State::Probing || probeIndex_ >= candidates_.size()) return;
  ModemConfig c = candidates_[probeIndex_];
  closePort(probePort_);
  if (answered) {
    c.identity = identity_;
    found_.push_back(std::move(c));
  } else {
    log_.line(prefix() + sj("モデムが応答しません (") + c.name + ": " + c.device + ")\r\n");
  }
  ++probeIndex_;
  // Disarms the probe timer still pending for this device, which would otherwise fire during the
  // next one and finish it too early.
  ++generation_;
  std::weak_ptr<int> alive = alive_;
  const int generation = generation_;
  // Out of the port's own callback before the next device is opened.
  scheduler_.after(0ms, [this, alive, generation] {
    if (alive.lock() && generation == generation_ && state_ == State::Probing) probeNext();
  });
}

void HayesModemLine::probesDone() {
  if (found_.empty()) {
    noModemAnswers();
    return;
  }
  const int row = view_.chooseModem(found_);
  // With two modems found, rows 0 and 1 are valid. Any other value, such as the -1 of a caller
  // without a choice, ends like a probe nobody answered.
  if (row < 0 || row >= static_cast<int>(found_.size())) {
    found_.clear();
    noModemAnswers();
    return;
  }
  current_ = found_[static_cast<size_t>(row)];
  if (after_ == After::Dial)
    openLine();
  else
    editConfig();
}

void HayesModemLine::noModemAnswers() {
  const bool listed = !candidates_.empty();
  op_.message(sj("モデムが接続されていない可能性があります。"), "ERROR", Icon::None);
  // Brings the line back to Idle. The dial buttons are restored only on the dial path below, since
  // configuring did not change them.
  cleanup();
  if (after_ == After::Configure) {
    log_.line(sj("メニュー: モデムが接続されていない可能性があります\r\n"));
  } else {
    log_.line(prefix() + sj("モデムが接続されていない可能性があります (デフォルト設定読み出し)\r\n"));
    dialFailed();
  }
  if (!listed) log_.line(prefix() + sj("conf.ini の [MODEMS] にモデムがありません\r\n"));
}

// ---- 設定 > モデム(&M) ----

void HayesModemLine::configure() {
  log_.line(sj("メニュー: モデムが選択されました\r\n"));
  // Probing opens the listed devices itself, so it must not start while a call or another probe
  // holds one.
  if (state_ != State::Idle) {
    op_.message(sj("モデムの設定に失敗しました。"), "ModemFunc", Icon::None);
    log_.line(sj("メニュー: モデムの設定に失敗しました\r\n"));
    return;
  }
  retired_.clear();
  startProbe(After::Configure);
}

void HayesModemLine::editConfig() {
  // The probe is over and its ports are closed, so the line is already idle while the dialog is
  // open.
  enter(State::Idle);
  if (auto edited = view_.editConfig(current_)) {
    ModemConfig c = *edited;
    // The dialog may change settings but not which modem they belong to, so the identifying fields
    // are taken back from the chosen one.
    c.id = current_.id;
    c.name = current_.name;
    c.device = current_.device;
    c.identity = current_.identity;
    c.init = CleanInitString(c.init);
    c.dialTimeoutSeconds = std::clamp(c.dialTimeoutSeconds, MinDialTimeout, MaxDialTimeout);
    current_ = c;
    // A failed save is reported, but the edited settings stay in current_ and apply to the next
    // dial.
    if (!WriteModemConfig(ini_, current_)) {
      op_.message(sj("モデムの設定に失敗しました。"), "ModemFunc", Icon::None);
      log_.line(sj("メニュー: モデムの設定に失敗しました\r\n"));
    }
  }
  // Set even when the dialog was cancelled: the modem has been chosen, so the next dial opens it
  // without probing. cleanup() clears this again.
  configuredThroughMenu_ = true;
  log_.line(sj("メニュー: モデムの設定を終了しました\r\n"));
}

// ---- opening the chosen modem and dialling ----

void HayesModemLine::openLine() {
  enter(State::Opening);
  ModemOpenResult opened = ports_.open(current_.device, current_.port());
  if (opened.status != ModemOpenResult::Opened) {
    if (opened.status == ModemOpenResult::Busy) ShowLineError(op_, lineerr::Allocated);
    if (opened.status == ModemOpenResult::Missing) ShowLineError(op_, lineerr::NoDevice);
    op_.message("Error", sj("回線のオープンに失敗しました。"), Icon::None);
    log_.line(prefix() + sj("回線のオープンに失敗しました\r\n"));
    log_.line(prefix() + sj("モデムを開けません (") + current_.name + ": " + current_.device + ": " + opened.reason +
              ")\r\n");
    // Also forgets the menu choice, so the next dial probes and asks again.
    cleanup();
    dialFailed();
    return;
  }
  port_ = std::move(opened.port);
  portFailed_ = false;
  std::weak_ptr<int> alive = alive_;
  port_->onBytes = [this, alive](std::string_view chunk) {
    if (alive.lock()) portBytes(chunk);
  };
  port_->onFailure = [this, alive](const std::string& reason) {
    if (alive.lock()) portFailed(reason);
  };
  port_->onCarrierLost = [this, alive] {
    if (alive.lock()) carrierLost();
  };
  line_.clear();
  lineOverflow_ = false;
  // Stale input is discarded before "AT" goes out; afterwards it could take the answer with it. If
  // the write fails, the check time-out reports it.
  port_->discard();
  write("AT\r");
  timeout(CheckMs, &HayesModemLine::checkTimedOut);
}

// The state is tested for each byte because one chunk can hold both the result and the first data.
// In "CONNECT 9600\r\nabc" the CR completes the line and connects the call, so "\nabc", LF
// included, goes to dataBytes().
void HayesModemLine::portBytes(std::string_view chunk) {
  for (size_t i = 0; i < chunk.size(); ++i) {
    if (state_ == State::Connected) {
      dataBytes(chunk.substr(i));
      return;
    }
    if (!port_ || state_ == State::Idle || state_ == State::Ending) return;
    const char c = chunk[i];
    if (c == '\r' || c == '\n') {
      if (!line_.empty() && !lineOverflow_) commandLine(line_);
      line_.clear();
      lineOverflow_ = false;
    } else if (line_.size() < MaxLine) {
      line_ += c;
    } else {
      lineOverflow_ = true;
    }
  }
}

void HayesModemLine::commandLine(const std::string& line) {
  switch (state_) {
    case State::Opening:
      if (isResult(line, "OK")) {
        // Without an init string the Initialising state is skipped and dialling follows at once.
        if (current_.init.empty()) {
          startDial();
          return;
        }
        enter(State::Initialising);
        write(current_.init + "\r");
        timeout(InitMs, &HayesModemLine::initTimedOut);
      }
      return;
    case State::Initialising:
      if (isResult(line, "OK")) startDial();
      else if (isResult(line, "ERROR")) notAnswering(true);
      return;
    case State::Dialling:
      dialResult(line);
      return;
    case State::HangingUp:
      // Accepted at any stage of the hang-up, as the far end may drop the call before the escape
      // has finished. An "OK" counts only after "+++" or "ATH0" has been sent, because until then
      // stage_ is None.
      if (isResult(line, "NO CARRIER")) {
        dropDone(true);
      } else if (isResult(line, "OK") && stage_ == Stage::Plus) {
        // Disarms the time-out of "+++" before the one for "ATH0" is armed.
        ++generation_;
        stage_ = Stage::Hang;
        write("ATH0\r");
        timeout(HangAnswerMs, &HayesModemLine::dropFailed);
      } else if (isResult(line, "OK") && stage_ == Stage::Hang) {
        dropDone(true);
      }
      return;
    default:
      return;  // RING, a late "OK" and the like mean nothing here
  }
}

void HayesModemLine::checkTimedOut() { notAnswering(false); }
void HayesModemLine::initTimedOut() { notAnswering(true); }

// The flag selects only the log text; either way the device is closed and the line returns to
// Idle.
void HayesModemLine::notAnswering(bool initString) {
  op_.message(sj("モデムが接続されていない可能性があります。"), "ERROR", Icon::None);
  cleanup();
  log_.line(prefix() + sj(initString ? "モデムが接続されていない可能性があります (設定読み出し)\r\n"
                                     : "モデムが接続されていない可能性があります (デフォルト設定読み出し)\r\n"));
  dialFailed();
}

void HayesModemLine::startDial() {
  enter(State::Dialling);
  view_.showStatus(number_ + sj(" にダイアル中"));
  log_.line(prefix() + number_ + sj(" にダイアル中\r\n"));
  if (!write(std::string(current_.pulse ? "ATDP" : "ATDT") + number_ + "\r")) {
    makeCallRefused(lineerr::OperationFailed, sj("モデムに書き込めません"));
    return;
  }
  // Set once the dial command is out and kept through a failed call until the line is hung up or
  // fails; shutdown() uses it to decide whether to log a disconnection.
  callPlaced_ = true;
  timeout(current_.dialTimeoutSeconds * 1000, &HayesModemLine::dialTimedOut);
}

// The device stays open in Disconnected, and a result that arrives late is ignored there. hangUp()
// releases it.
void HayesModemLine::dialTimedOut() {
  write("\r");  // any character aborts the dial
  enter(State::Disconnected);
  log_.line(prefix() + sj("接続できませんでした (応答がありません)\r\n"));
  view_.showStatus(prefix() + sj("接続できませんでした (応答がありません)。"));
}

void HayesModemLine::dialResult(const std::string& line) {
  // The speed may follow after a blank, as in "CONNECT 9600"; a word that merely begins with
  // CONNECT does not match.
  if (line == "CONNECT" || line.rfind("CONNECT ", 0) == 0) {
    callConnected();
    return;
  }
  // Stays 0 for BUSY, NO ANSWER and NO CARRIER, which are ordinary outcomes: they are logged and
  // shown without an error message.
  uint32_t code = 0;
  if (line == "NO DIALTONE" || line == "NO DIAL TONE") code = lineerr::DialDialtone;
  else if (line == "ERROR") code = lineerr::OperationFailed;
  else if (line != "BUSY" && line != "NO ANSWER" && line != "NO CARRIER") return;  // echo, RING, noise
  enter(State::Disconnected);
  if (code) ShowLineError(op_, code);
  log_.line(prefix() + sj("接続できませんでした (") + line + ")\r\n");
  view_.showStatus(prefix() + sj("接続できませんでした (") + line + sj(")。"));
}

void HayesModemLine::callConnected() {
  // Entering the state also outdates the dial time-out, which would otherwise break the live call.
  enter(State::Connected);
  dataLine_.clear();
  dataLineOpen_ = true;
  hangUpSeen_ = false;
  view_.callStateChanged(true);
  view_.setHangUpEnabled(true);
  view_.setModemMenuEnabled(false);
  log_.line(prefix() + sj("接続しました\r\n"));
  view_.showStatus(prefix() + sj("接続しました。"));
}

// ---- the connected line ----

void HayesModemLine::dataBytes(std::string_view chunk) {
  // Noted before delivery, because the borrower may hand the port back while it handles this very
  // chunk. In that case a final "NO CARRIER" ends the call at once instead of waiting.
  const bool lent = dataPort_.lent();
  dataPort_.deliver(chunk);
  // Delivery runs the borrower's code, which may have ended the call, so state and port are tested
  // again.
  if (state_ != State::Connected || !port_ || port_->pseudoTerminal() == false) return;
  // A real port trusts its carrier line; a pseudo-terminal has only the modem's words, and only
  // a "NO CARRIER" alone on its line counts.
  bool ended = false;
  // The partial line is kept between chunks, so a split "NO CARRIER" is still recognised. "NO
  // CARRIER\r\n" at the end of a chunk leaves ended true, as LF only closes an empty line; "NO
  // CARRIER\r\nA" clears it again, because data followed.
  for (char c : chunk) {
    if (c == '\r' || c == '\n') {
      if (dataLineOpen_ && dataLine_ == "NO CARRIER") ended = true;
      dataLine_.clear();
      dataLineOpen_ = true;
      continue;
    }
    ended = false;
    hangUpSeen_ = false;  // more data followed: it was part of a reply
    if (!dataLineOpen_) continue;
    // "NO CARRIER" has 10 characters, so a line that outgrows 16 cannot be one. It is no longer
    // collected until the next CR or LF, which keeps the buffer small during binary transfers.
    if (dataLine_.size() >= 16) {
      dataLineOpen_ = false;
      dataLine_.clear();
    } else {
      dataLine_ += c;
    }
  }
  if (!ended) return;
  if (lent && dataPort_.lent()) {
    hangUpSeen_ = true;  // decided when the exchange hands the port back
    watchHandBack();
  } else {
    farEndHungUp();
  }
}

void HayesModemLine::farEndHungUp() {
  if (state_ != State::Connected) return;
  log_.line(prefix() + sj("相手側が回線を切断しました\r\n"));
  callPlaced_ = false;
  endLoan();
  callIdle();
}

// Ignored outside a connected call. While hanging up, lowering DTR makes the carrier drop as
// intended, and the pending step finishes the job.
void HayesModemLine::carrierLost() {
  if (state_ == State::Connected) farEndHungUp();
}

void HayesModemLine::portFailed(const std::string& reason) {
  if (portFailed_) return;
  // Set before the borrower is told, so anything it still tries to write is refused. It also
  // limits the report to one per opened device.
  portFailed_ = true;
  log_.line(prefix() + sj("モデムとの通信に失敗しました (") + reason + ")\r\n");
  op_.message(sj("モデムとの通信に失敗しました。"), "ERROR", Icon::None);
  endLoan();
  // No call has been dialled yet, so there is no call end to announce and the line goes straight
  // back to Idle.
  if (state_ == State::Opening || state_ == State::Initialising) {
    cleanup();
    dialFailed();
    return;
  }
  if (state_ == State::Idle || state_ == State::Ending) return;
  callPlaced_ = false;
  callIdle();
}

// ---- 切断 ----

void HayesModemLine::hangUp() {
  switch (state_) {
    case State::HangingUp:
    case State::Ending:
      return;
    case State::Connected: {
      // The borrower is told first, so it has let go of the port before the escape or the DTR drop
      // begins.
      endLoan();
      enter(State::HangingUp);
      view_.setHangUpEnabled(false);
      if (port_) port_->discard();
      line_.clear();
      lineOverflow_ = false;
      std::weak_ptr<int> alive = alive_;
      const int generation = generation_;
      scheduler_.after(100ms, [this, alive, generation] {
        if (!alive.lock() || generation != generation_) return;
        if (!port_ || portFailed_) {
          dropDone(false);
        } else if (!port_->pseudoTerminal()) {
          // Lowering DTR makes the modem hang up by itself, so no command is sent and the
          // one-second wait is taken as success.
          if (!port_->setDataTerminalReady(false)) {
            dropDone(false);
            return;
          }
          ++generation_;
          scheduler_.after(std::chrono::milliseconds(DtrDropMs), [this, alive, g = generation_] {
            if (alive.lock() && g == generation_) dropDone(true);
          });
        } else {
          // No modem-control lines: the escape needs silence on both sides of "+++".
          ++generation_;
          scheduler_.after(std::chrono::milliseconds(GuardMs), [this, alive, g = generation_] {
            if (!alive.lock() || g != generation_) return;
            // Set only now, so an "OK" received during the guard time is not mistaken for the
            // answer to the escape. If nothing answers at any step, the drop is given up after at
            // most 100 + 1100 + 3100 + 3000 = 7300 ms.
            stage_ = Stage::Plus;
            if (!write("+++")) {
              dropDone(false);
              return;
            }
            timeout(PlusAnswerMs, &HayesModemLine::plusTimedOut);
          });
        }
      });
      return;
    }
    case State::Dialling:
      write("\r");  // aborts the dial
      [[fallthrough]];
    default:
      // No live call: nothing to drop, the idle steps still run.
      ++generation_;
      // Only the probe port needs closing here; a device opened for dialling is closed by
      // callIdle().
      if (state_ == State::Probing) closePort(probePort_);
      dropDone(true);
      return;
  }
}

void HayesModemLine::plusTimedOut() { dropDone(false); }
void HayesModemLine::dropFailed() { dropDone(false); }

// A failure adds messages but takes the same way out, so the device is released and the line can
// be used again whether or not the modem confirmed.
void HayesModemLine::dropDone(bool ok) {
  if (!ok) {
    ShowLineError(op_, lineerr::OperationFailed);
    op_.message(sj("切断に失敗しました。"), "ERROR", Icon::None);
    log_.line(prefix() + sj("切断に失敗\r\n"));
  }
  callPlaced_ = false;
  log_.line(prefix() + sj("切断しました\r\n"));
  callIdle();
}

// The pending step tests the state instead of the generation. Input is ignored during Ending, and
// dial() is refused until the last line of the step sets Idle, so the view's callbacks cannot
// start a new call on a device about to be closed.
void HayesModemLine::callIdle() {
  enter(State::Ending);
  if (port_ && !portFailed_) port_->discard();
  std::weak_ptr<int> alive = alive_;
  scheduler_.after(100ms, [this, alive] {
    if (!alive.lock() || state_ != State::Ending) return;
    view_.showStatus(prefix() + sj("切断しました。"));
    view_.callStateChanged(false);
    view_.setHangUpEnabled(false);
    view_.setDialEnabled(true);
    view_.setModemMenuEnabled(true);
    // The device is released between calls; a real port drops DTR as it closes.
    closePort(port_);
    enter(State::Idle);
  });
}

// ---- the port lent to an exchange ----

ModemDataPort* HayesModemLine::dataPort() {
  if (state_ != State::Connected || !port_ || portFailed_) return nullptr;
  return &dataPort_;
}

// Marks nothing by itself: the loan begins when the borrower sets onBytes, and from then on
// further requests get null.
ModemDataPort* HayesModemLine::lend(size_t readSize) {
  ModemDataPort* port = dataPort();
  if (!port || port->lent()) return nullptr;
  port->setReadSize(readSize);
  return port;
}

// The failure callback is moved out and called last, so the borrower finds the port already handed
// back. Without a borrower this does nothing but clear the pending hang-up.
void HayesModemLine::endLoan() {
  hangUpSeen_ = false;
  auto failed = std::move(dataPort_.onFailure);
  dataPort_.onBytes = nullptr;
  dataPort_.onFailure = nullptr;
  if (failed) failed("call ended");
}

void HayesModemLine::watchHandBack() {
  // The borrower hands the port back by clearing its callbacks; looked at twice a second.
  std::weak_ptr<int> alive = alive_;
  // If "NO CARRIER" comes at 0 ms and the port is handed back at 700 ms, the check at 500 ms waits
  // again and the one at 1000 ms ends the call. Data received in between clears hangUpSeen_, and
  // the watch stops.
  scheduler_.after(500ms, [this, alive] {
    if (!alive.lock() || !hangUpSeen_ || state_ != State::Connected) return;
    if (dataPort_.lent()) {
      watchHandBack();
      return;
    }
    hangUpSeen_ = false;
    // The last thing the line said was "NO CARRIER" on its own: the call ended meanwhile.
    farEndHungUp();
  });
}

// ---- releasing everything ----

void HayesModemLine::cleanup() {
  // Goes to Idle at once, without the pause and the view updates of callIdle(), so callers on the
  // dial path follow it with dialFailed() to restore the buttons.
  ++generation_;
  endLoan();
  closePort(probePort_);
  closePort(port_);
  configuredThroughMenu_ = false;
  portFailed_ = false;
  state_ = State::Idle;
}

void HayesModemLine::shutdown() {
  endLoan();
  if (port_ && callPlaced_) log_.line(prefix() + sj("切断しました\r\n"));
  // DTR is lowered explicitly so that a real modem drops the call; there is no time at exit for
  // the timed hang-up steps.
  if (port_ && !portFailed_ && !port_->pseudoTerminal()) port_->setDataTerminalReady(false);
  callPlaced_ = false;
  cleanup();
}

}  // namespace zadezi
