/*
 * Runs a settings exchange from button press to closed line, driven by its row in ExchangeTable.
 * start() takes the busy flag, asks the user and prepares the second line; run() opens the line,
 * and writeFirst() and writeSecond() send after the waits. Events from the line's adapter then
 * lead through onReply() to endSerial() or endTcp(), which update the window and call stopRun().
 * Stopping is only a request: once a run is open, busy_ and running_ stay set until the adapter
 * calls finished().
 */
#include "SettingsExchanges.h"

#include "app/Cp932.h"
#include "app/TextUtil.h"

namespace zadezi::settings {

using namespace std::chrono_literals;

// A nullptr text skips its step: no log line, no question or no status. A row with a second line
// needs its last text, because writeSecond() converts it without a check.
const std::array<ExchangeRow, 9> ExchangeTable = {{
    {Exchange::Rinit, code::Rinit, "RINIT", 1, "設定: 設定を表示ボタンが押されました\r\n", nullptr, "設定を受信中...",
     SecondLine::None, "設定: RINIT 送信 (COM)\r\n", "設定: RINIT 送信 (TCP)\r\n",
     "設定: コマンドの送信に失敗しました (TCP)\r\n", nullptr},
    {Exchange::Chidever, code::Chidever, "CHIDEVER", 1, "設定: バージョン表示ボタンが押されました\r\n", nullptr,
     "設定を受信中...", SecondLine::None, "設定: CHIDEVER 送信 (COM)\r\n", "設定: CHIDEVER 送信 (TCP)\r\n",
     "設定: コマンドの送信に失敗しました (TCP)\r\n", nullptr},
    {Exchange::Rseti, code::Rseti, "RSETI", 2, "設定: 設定読込みボタンが押されました\r\n", nullptr,
     "設定情報を読み込み中...", SecondLine::None, "設定: RSETI 送信 (COM)\r\n", "設定: RSETI 送信 (TCP)\r\n",
     "設定: コマンドの送信に失敗しました (TCP)\r\n", nullptr},
    {Exchange::Wsall, code::Wsall, "WSALL", 2, "設定: 設定送信ボタンが押されました\r\n", "設定を送信しますか？",
     "設定を送信中...", SecondLine::Body, "設定: WSALL 送信 (COM) %s\r\n", "設定: WSALL 送信 (TCP) %s\r\n",
     "設定: コマンドの送信に失敗しました WSALL (TCP)\r\n", "設定: コマンドの送信に失敗しました (TCP) %s \r\n"},
    {Exchange::Rrtcl, code::Rrtcl, "RRTCL", 3, "設定: 時刻表示ボタンが押されました\r\n", nullptr, "時刻を取得中...",
     SecondLine::None, "設定: RRTCL 送信 (COM)\r\n", "設定: RRTCL 送信 (TCP)\r\n",
     "設定: コマンドの送信に失敗しました (TCP)\r\n", nullptr},
    {Exchange::Wrtcl, code::Wrtcl, "WRTCL", 3, "設定: PCの時刻に合わせるボタンが押されました\r\n", nullptr,
     "設定を送信中...", SecondLine::Clock, "設定: WRTCL 送信 (COM) %s\r\n", "設定: WRTCL 送信 (TCP) %s\r\n",
     "設定: 送信に失敗しました WRTCL (TCP)\r\n", "設定: 送信に失敗しました WRTCL(TCP)\r\n"},
    {Exchange::Wdclr, code::Wdclr, "WDCLR", 3, "設定: ダイアグ情報クリアボタンが押されました\r\n",
     "ダイアグ情報をクリアしますか？", "ダイアグ情報クリア中...", SecondLine::None, "設定: WDCLR 送信 (COM)\r\n",
     "設定: WDCLR 送信 (TCP)\r\n", "設定: コマンドの送信に失敗しました (TCP)\r\n", nullptr},
    {Exchange::Sysrs, code::Sysrs, "SYSRS", 3, "設定: システムリセットボタンが押されました\r\n",
     "システムリセットを行いますか？", nullptr, SecondLine::None, "設定: SYSRS 送信 (COM) %s\r\n",
     "設定: SYSRS 送信 (TCP) %s\r\n", "設定: コマンドの送信に失敗しました (TCP)\r\n", nullptr},
    {Exchange::Wslpw, code::Wslpw, "WSLPW", 3, nullptr, nullptr, "設定を送信中...", SecondLine::Passwords, nullptr,
     nullptr, "設定: コマンドの送信に失敗しました (TCP)\r\n", "設定: コマンドの送信に失敗しました (TCP)\r\n"},
}};

const ExchangeRow& rowOf(Exchange e) {
  for (const auto& s : ExchangeTable)
    if (s.exchange == e) return s;
  // An exchange without a row would get the first one, RINIT, so the returned reference is valid
  // in any case.
  return ExchangeTable[0];
}

namespace {

const char* const kSendTimeout =
    "タイムアウト(送信)\r\nQuaxelが応答できない状態\r\n         又は\r\nシリアルポートが使用できません。";
const char* const kReceiveTimeout =
    "タイムアウト(受信)\r\nQuaxelが応答できない状態\r\n         又は\r\nシリアルポートが使用できません。";

bool holds(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The modem line's log lines: sent, no handle, a failed write (nullptr where a write's failure
// has no line of its own: the general one is written).
struct ModemTexts {
  Exchange exchange;
  const char* sent;
  const char* noHandle;
  const char* writeFailed;
};
constexpr ModemTexts kModemTexts[] = {
    {Exchange::Rinit, "設定: RINIT 送信(モデム)\r\n", "設定: モデムハンドル取得に失敗しました (モデム)\r\n",
     "設定: コマンドの送信に失敗しました (モデム)\r\n"},
    {Exchange::Chidever, "設定: CHIDEVER 送信(モデム)\r\n", "設定: モデムハンドル取得に失敗しました (モデム)\r\n",
     "設定: コマンドの送信に失敗しました (モデム)\r\n"},
    {Exchange::Rseti, "設定: RSETI 送信 (MODEM)\r\n", "設定: モデムハンドル取得に失敗しました (MODEM)\r\n",
     "設定: コマンドの送信に失敗しました (MODEM)\r\n"},
    {Exchange::Wsall, "設定: WSALL 送信 (MODEM) %s\r\n", "設定: モデムハンドル取得に失敗しました", nullptr},
    {Exchange::Rrtcl, "設定: RRTCL 送信 (MODEM)\r\n", "設定: モデムハンドル取得に失敗しました (MODEM)\r\n",
     "設定: コマンドの送信に失敗しました。 (MODEM)\r\n"},
    {Exchange::Wrtcl, "設定: WRTCL 送信 (MODEM)  %s\r\n", "設定: モデムハンドル取得に失敗しました\r\n",
     "設定: 送信に失敗しました WRTCL (MODEM)\r\n"},
    {Exchange::Wdclr, "設定: WDCLR 送信 (MODEM)\r\n", "設定: モデムハンドル取得に失敗しました。 (MODEM)\r\n",
     "設定: WriteFile:失敗しました。 (MODEM)\r\n"},
    {Exchange::Sysrs, "設定: SYSRS 送信 (MODEM)\r\n", "設定: モデムハンドル取得に失敗しました (MODEM)\r\n", nullptr},
};
const ModemTexts* modemTexts(Exchange e) {
  for (const auto& t : kModemTexts)
    if (t.exchange == e) return &t;
  // WSLPW has no row here, so modemLog() writes nothing for it.
  return nullptr;
}

}  // namespace

SettingsExchanges::SettingsExchanges(AppContext& app, SettingsState& state, SettingsView& view)
    : app_(app), state_(state), view_(view) {}

// Paused steps capture this together with a weak_ptr to alive_. Once that has expired they return
// without touching the destroyed object.
SettingsExchanges::~SettingsExchanges() { alive_.reset(); }

// This one takes text that is already CP932, such as a reply; log() and status() take UTF-8
// literals and convert them through sj().
void SettingsExchanges::logLine(const std::string& cp932) { app_.log.line(cp932); }
void SettingsExchanges::log(const char* utf8) { app_.log.line(sj(utf8)); }
void SettingsExchanges::status(const char* utf8) { view_.setStatus(sj(utf8)); }

void SettingsExchanges::waitBox(WaitBoxMode mode) {
  if (app_.settings.qxv == 2) app_.op.waitBox(mode);
}

std::string SettingsExchanges::clockDigits() const {
  // Two digits per part, year first: 5 March 2024, 14:07:09 gives 240305140709.
  return toCp932(app_.wallClock.now().toString("yyMMddHHmmss"));
}

void SettingsExchanges::start(Exchange e) {
  const ExchangeRow& row = rowOf(e);
  if (busy_) {
    if (row.sheet == 1 && app_.settings.detailedLog()) log("設定: 通信中の為コマンドがキャンセルされました\r\n");
    return;
  }
  // Taken before the question and the encoder's prompts, so a second start() while one of them is
  // open is turned away. Each early return below has to release it again.
  busy_ = true;
  row_ = &row;
  if (row.pressLog) log(row.pressLog);
  auto cancel = [this] {
    log("設定: キャンセルが押されました\r\n");
    busy_ = false;
  };
  if (row.confirm && !app_.op.ask(sj(row.confirm), sj("確認"), Icon::Question, Buttons::YesNo)) {
    cancel();
    return;
  }
  // Cleared for each exchange, so that a body or time from the run before cannot be sent or logged
  // again.
  second_.clear();
  argument_.clear();
  switch (row.second) {
    case SecondLine::Body: {
      std::optional<SheetValues> values = view_.sheetValues();
      if (!values) {
        cancel();
        return;
      }
      // Without the callback, the chosen line itself tells whether the encoder should assume
      // TCP/IP.
      const bool tcp = tcpConnected_ ? tcpConnected_() : line_ && line_->isTcp();
      const bool modem = modemCallConnected_ && modemCallConnected_();
      EncodeContext context{app_.settings.qxv, app_.settings.shortSettingsLayout(), tcp, modem};
      EncodeResult r = EncodeSettingsBody(*values, context, app_.op, state_.record, state_.memory, app_.settings.rcvTime);
      // Whatever else the encoder returns ends the exchange before the line is opened, so nothing
      // has been sent.
      if (r.status != EncodeResult::Body) {
        cancel();
        return;
      }
      second_ = argument_ = r.body;
      // Off while the body is under way. A refused or incomplete reply, or a serial time-out,
      // switches the buttons on again.
      view_.setSheet2ButtonsEnabled(false);
      break;
    }
    case SecondLine::Clock:
      second_ = argument_ = clockDigits();
      break;
    case SecondLine::Passwords: {
      const std::string oldPw = view_.oldPassword(), newPw = view_.newPassword();
      // A comma or a line end would split the line the unit reads.
      for (const std::string* pw : {&oldPw, &newPw})
        if (pw->find_first_of(",\r\n") != std::string::npos) {
          app_.op.message(sj("パスワードにカンマ(,)や改行は使用できません。"), "Error", Icon::Error);
          busy_ = false;
          return;
        }
      // argument_ stays empty here, which keeps the passwords out of the log lines. Old "ab" and
      // new "cd" are sent as "ab,cd".
      second_ = oldPw + "," + newPw;
      break;
    }
    case SecondLine::None:
      // The ID code for the sent log line; on the modem, run() reads it again after encoding the
      // sheet.
      if (e == Exchange::Sysrs) argument_ = state_.record.fields[3];
      break;
  }
  if (row.runningStatus) status(row.runningStatus);
  run();
}

bool SettingsExchanges::modem() const { return line_ && !line_->isTcp() && line_->isModem(); }

void SettingsExchanges::modemLog(int column) {
  const ModemTexts* t = modemTexts(row_->exchange);
  if (!t) return;
  // Column 0 is the sent line, 1 the missing handle, and any other value the failed write.
  const char* f = column == 0 ? t->sent : column == 1 ? t->noHandle : t->writeFailed;
  // A failed write the unit's own lines leave unsaid is still logged.
  if (!f && column == 2) f = "設定: コマンドの送信に失敗しました (MODEM)\r\n";
  if (!f) return;
  std::string text = Format(sj(f).c_str(), argument_.c_str());
  // The WSALL text for a missing handle has no line end of its own and gets it here.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";  // one line each
  logLine(text);
}

// Opens the line and arranges the first write. As long as running_ is false no finished() is
// awaited, so each failure to open releases busy_ itself. After that, the release is left to
// finished().
void SettingsExchanges::run() {
  if (!line_) {
    busy_ = false;
    return;
  }
  sending_ = receiving_ = ended_ = false;
  tcpWatchdog_.stop();
  const bool tcp = line_->isTcp();
  const bool onModem = modem();
  // Short reads are asked for only on the direct serial port with sheet 3; TCP/IP and modem pass
  // false.
  switch (line_->open(!tcp && !onModem && row_->sheet == 3)) {
    case SettingsLine::OpenResult::NoModemHandle:
      app_.op.message(sj("モデムハンドル取得に失敗しました。"), "ERROR", Icon::None);
      modemLog(1);
      if (row_->exchange == Exchange::Wsall) view_.setSheet2ButtonsEnabled(true);
      busy_ = false;
      return;
    case SettingsLine::OpenResult::Opened:
      break;
    case SettingsLine::OpenResult::OpenFailed:
      app_.op.message(sj("ポートのオープンに失敗しました。"), "Error", Icon::Error);
      busy_ = false;
      return;
    case SettingsLine::OpenResult::SetupFailed:
      app_.op.message(sj("ポートの初期化に失敗しました。"), "Error", Icon::Error);
      busy_ = false;
      return;
    case SettingsLine::OpenResult::NotConnected:
      // sendFailed() ends in stopRun(), which does nothing here because running_ is not yet set.
      sendFailed(row_->tcpFirstFailLog, "コマンドの送信に失敗しました。");
      busy_ = false;
      return;
  }
  running_ = true;
  if (tcp) {
    // The expected reply is named before the write, so the line already knows the command when the
    // answer comes.
    line_->expect(row_->code, false);
    // Only these two have a time limit on TCP/IP; onTick() checks it.
    if (row_->exchange == Exchange::Rseti || row_->exchange == Exchange::Rrtcl) {
      line_->watch(tcpWatchdog_);
      tcpWatchdog_.start();
    }
    writeFirst();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  if (onModem) {
    const Exchange e = row_->exchange;
    if (e == Exchange::Rrtcl || e == Exchange::Wrtcl || e == Exchange::Wdclr || e == Exchange::Sysrs) {
      // On the modem these read sheet 2 as a WSALL would (its prompts included) first; the answers
      // do not stop the command, and SYSRS takes the ID code from the sheet.
      if (std::optional<SheetValues> values = view_.sheetValues()) {
        const bool tcpUp = tcpConnected_ && tcpConnected_();
        EncodeContext context{app_.settings.qxv, app_.settings.shortSettingsLayout(), tcpUp, true};
        // The result is dropped on purpose: the call is made for its prompts and for what it
        // leaves in the record, not for a body to send.
        EncodeSettingsBody(*values, context, app_.op, state_.record, state_.memory, app_.settings.rcvTime);
      }
      if (e == Exchange::Sysrs) argument_ = state_.record.fields[3];
      // The run may have ended while the prompts were open; then there is nothing left to expect
      // or write.
      if (!running_) return;
    }
    line_->expect(row_->code, true);
    // RINIT and CHIDEVER go out at once, the other commands after half a second.
    if (e == Exchange::Rinit || e == Exchange::Chidever) writeFirst();
    else
      line_->pause(500ms, [this, alive] {
        if (!alive.expired()) writeFirst();
      });
    return;
  }
  // Sheet 3 never sets sending: its exchanges have only the receive limit.
  line_->expect(row_->code, row_->sheet != 3);
  if (row_->exchange == Exchange::Wslpw) writeFirst();
  else
    line_->pause(100ms, [this, alive] {
      if (!alive.expired()) writeFirst();
    });
}

void SettingsExchanges::writeFirst() {
  // The call may come from a pause, and the run can have ended in the meantime.
  if (!running_) return;
  const bool tcp = line_->isTcp();
  const bool onModem = modem();
  std::string text = row_->word;
  if (row_->exchange == Exchange::Sysrs) {
    const std::string& id = state_.record.fields[3];
    // The command and the ID code are sent three times on one line: ID 0001 gives
    // "SYSRS,0001,SYSRS,0001,SYSRS,0001".
    text = Format("SYSRS,%s,SYSRS,%s,SYSRS,%s", id.c_str(), id.c_str(), id.c_str());
    // The serial send adds its own CR LF: an empty line follows. The modem's line is written as built.
    if (!tcp && !onModem) text += "\r\n";
  }
  // TCP/IP reports the failure to the user and closes the connection. The serial and modem lines
  // are only stopped, the modem with a log line first.
  if (!line_->writeLine(text)) {
    if (tcp) {
      sendFailed(row_->tcpFirstFailLog, "コマンドの送信に失敗しました。");
      return;
    }
    if (onModem) modemLog(2);
    line_->stop();
    return;
  }
  if (!tcp && (row_->sheet != 3 || onModem)) sending_ = true;
  // Captures its flags by value, because the copy kept for the second line runs after this method
  // has returned.
  auto sentLog = [this, tcp, onModem] {
    if (onModem) {
      modemLog(0);
      return;
    }
    const char* f = tcp ? row_->tcpSentLog : row_->comSentLog;
    if (f) logLine(Format(sj(f).c_str(), argument_.c_str()));
  };
  if (row_->second == SecondLine::None) {
    sentLog();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  // The first line counts as sent only when the second has followed: the log entry is written
  // after writeSecond(), and only if the run still stands.
  line_->pause(tcp || onModem ? 700ms : 600ms, [this, alive, sentLog] {
    if (alive.expired() || !running_) return;
    writeSecond();
    if (running_) sentLog();
  });
}

void SettingsExchanges::writeSecond() {
  if (line_->writeLine(second_)) return;
  if (!line_->isTcp()) {
    if (modem()) modemLog(2);
    line_->stop();
    return;
  }
  const char* f = row_->tcpSecondFailLog;
  // Only the WSALL text has a place for the argument, the body; the others are logged as they are.
  std::string logText = row_->exchange == Exchange::Wsall ? Format(sj(f).c_str(), argument_.c_str()) : sj(f);
  app_.op.message(sj(row_->exchange == Exchange::Wslpw ? "サーバへの送信に失敗しました。" : "コマンドの送信に失敗しました。"),
                  "Error", Icon::Error);
  logLine(logText);
  line_->closeConnection();
  stopRun();
}

void SettingsExchanges::sendFailed(const char* logUtf8, const char* messageUtf8) {
  app_.op.message(sj(messageUtf8), "Error", Icon::Error);
  if (logUtf8) log(logUtf8);
  if (line_) line_->closeConnection();
  stopRun();
}

// Asks the line to stop and changes no flag itself. Repeated calls are possible until finished()
// clears running_, and calls without an open run do nothing.
void SettingsExchanges::stopRun() {
  if (running_ && line_) line_->stop();
}

void SettingsExchanges::onChunk(std::string_view chunk) {
  // Once the ending is known, late blocks must not overwrite the final status text.
  if (!running_ || ended_) return;
  if (line_->isTcp()) {
    tcpWatchdog_.dataArrived();  // every received block sets the TCP/IP time-out back
    view_.setStatus(std::string(chunk));
    return;
  }
  // Only this first block is replaced by the fixed text; the following ones are shown as received.
  if (row_->sheet == 3 && !receiving_ && !modem()) {
    // The short-read receiver: its first block counts as the start of the reply.
    receiving_ = true;
    sending_ = false;
    status("受信中...");
    return;
  }
  view_.setStatus(std::string(chunk));
}

void SettingsExchanges::onAcknowledged(bool staleTerminator) {
  if (!running_ || ended_) return;
  sending_ = false;
  receiving_ = true;
  // A terminator left over from an earlier exchange counts as a refusal (not on sheet 3).
  if (staleTerminator && (row_->sheet != 3 || modem())) {
    // Ends the exchange without waiting for more: the made-up refusal takes the same path as a
    // received NAK.
    onReply(Ending::Nak, "NAK");
    return;
  }
  // For SYSRS the acknowledgement is already the whole answer, so the exchange ends here.
  if (row_->exchange == Exchange::Sysrs) onReply(Ending::Ack, "ACK");
}

// Single way in for all endings. ended_ is set before the outcome is handled, so a second ending
// is ignored, even one that comes while a message box is open. The trimmed body is for the
// parsers; replyText keeps the full text for display.
void SettingsExchanges::onReply(Ending ending, std::string_view replyText) {
  if (!running_ || ended_) return;
  std::string body(replyText);
  if (holds(body, "ETR")) TrimReply(body);
  ended_ = true;
  // Handled before any parser sees the text, so an incomplete reply cannot change the record.
  if (ending == Ending::Lost) {
    status("受信データが不完全です。");
    log("設定: 受信データが不完全です\r\n");
    if (row_->exchange == Exchange::Wsall) view_.setSheet2ButtonsEnabled(true);
    stopRun();
    return;
  }
  if (line_->isTcp()) endTcp(ending, body, replyText);
  else endSerial(ending, body, replyText);
}

// Chooses by exchange and ending together. A pair without a branch of its own clears handled, and
// only a NAK among those still gets a status. Except for a refused RSETI, which stops after a
// pause, each path ends in stopRun().
void SettingsExchanges::endSerial(Ending ending, const std::string& body, std::string_view text) {
  const Exchange e = row_->exchange;
  const bool shortReads = row_->sheet == 3 && !modem();  // the modem runs every sheet on the main receiver
  bool handled = true;
  if (e == Exchange::Sysrs && ending == Ending::Ack) {
    status("システムリセットしました");
    if (!shortReads) log("設定: システムリセットしました\r\n");
    waitBox(WaitBoxMode::SystemReset);
  } else if (ending == Ending::Etr && e == Exchange::Rinit) {
    state_.factory[0] = ParseFactoryReply(body);
    view_.showFactory(false);
    status("完了");
    log("設定: ETR   受信 (RINIT)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Chidever) {
    view_.showVersion(body);
    view_.showFactory(true);
    status("完了");
    log("設定: ETR   受信 (CHIDEVER)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Rseti) {
    ParseOutcome outcome = ParseSettingsReply(body, app_.settings.shortSettingsLayout(), state_.record);
    logLine(sj("設定: ETR   受信 (RSETI) ") + StripLineBreaks(body) + "\r\n");
    if (!outcome.notes.empty()) {
      std::string notes;
      // The line break goes between notes, not after the last: "a" and "b" give "a\r\nb".
      for (const auto& n : outcome.notes) notes += (notes.empty() ? "" : "\r\n") + n;
      app_.op.message(notes, "ZADezi", Icon::Warning);
    }
    // Only a stored reply redraws the sheet; notes alone do not mean failure.
    if (outcome.stored) {
      view_.showRecord(false);
      status("読込み完了");
    } else {
      status("設定の読込みに失敗しました。");
    }
  } else if (ending == Ending::Nak && e == Exchange::Rseti) {
    status("設定の読込みに失敗しました。");
    log("設定: NAK   受信 (RSETI)\r\n");
    std::weak_ptr<int> alive = alive_;
    // The line stays open for one more second after the refusal, so busy_ holds off the next
    // exchange for that time too.
    line_->pause(1000ms, [this, alive] {
      if (!alive.expired()) stopRun();
    });
    return;
  } else if (ending == Ending::Etr && e == Exchange::Wsall) {
    status("設定完了");
    log("設定: ETR   受信 (WSALL)\r\n");
    waitBox(WaitBoxMode::SettingsWritten);
    view_.sendFinished();
  } else if (ending == Ending::Nak && e == Exchange::Wsall) {
    status("設定を更新できませんでした。");
    log("設定: NAK   受信 (WSALL)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Rrtcl) {
    // An unreadable time changes the status only; the terminator did arrive and is logged either
    // way.
    if (auto shown = FormatUnitClock(body)) {
      view_.showUnitClock(*shown);
      status("完了");
    } else {
      status("時刻を読み取れませんでした。");
    }
    log("設定: ETR   受信 (RRTCL)\r\n");
  } else if (ending == Ending::Nak && e == Exchange::Rrtcl && !shortReads) {
    log("設定: NAK   受信 (RRTCL)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Wrtcl) {
    status("完了");
    log("設定: ETR   受信 (WRTCL)\r\n");
  } else if (ending == Ending::Etw && e == Exchange::Wdclr) {
    status("完了");
    log("設定: ETW   受信 (WDCLR)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Wslpw) {
    // Shows the untrimmed text, not body.
    view_.setStatus(std::string(text));
  } else if (ending == Ending::Nak && e == Exchange::Wslpw) {
    status("NAKを受信しました。");
    log("設定: NAK   受信 (WSLPW)\r\n");
  } else {
    handled = false;
  }
  if (!handled && ending == Ending::Nak) {
    status("NAKを受信しました。");
    // Reached by sheet 3 on the direct port, such as a refused WRTCL; a refused RINIT sets just
    // the status.
    if (shortReads) log("設定: NAK   受信\r\n");
  }
  if (e == Exchange::Wsall && ending != Ending::Etr) view_.setSheet2ButtonsEnabled(true);
  stopRun();
}

// The TCP/IP counterpart of endSerial(), with its own log texts. There is no general refusal
// branch and no pause after a refused RSETI: an unmatched pair goes straight to stopRun().
void SettingsExchanges::endTcp(Ending ending, const std::string& body, std::string_view text) {
  const Exchange e = row_->exchange;
  // The reply is in, so the limit ends before any message box below can hold things up.
  tcpWatchdog_.stop();
  if (ending == Ending::Etr && e == Exchange::Rinit) {
    state_.factory[0] = ParseFactoryReply(body);
    view_.showFactory(false);
    status("完了");
    log("設定: ETR 受信 (RINIT)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Chidever) {
    view_.showVersion(body);
    view_.showFactory(true);
    status("完了");
    log("設定: ETR 受信 (CHIDEVER)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Rseti) {
    ParseOutcome outcome = ParseSettingsReply(body, app_.settings.shortSettingsLayout(), state_.record);
    log("設定: ETR 受信 (RSETI)\r\n");
    if (!outcome.notes.empty()) {
      std::string notes;
      for (const auto& n : outcome.notes) notes += (notes.empty() ? "" : "\r\n") + n;
      app_.op.message(notes, "ZADezi", Icon::Warning);
    }
    if (outcome.stored) {
      view_.showRecord(false);
      status("読込み完了");
    } else {
      status("設定の読込みに失敗しました。");
    }
  } else if (ending == Ending::Etr && e == Exchange::Wsall) {
    log("設定: ETR 受信 (WSALL)\r\n");
    status("設定完了");
    view_.sendFinished();
    waitBox(WaitBoxMode::SettingsWritten);
  } else if (ending == Ending::Etr && e == Exchange::Rrtcl) {
    if (auto shown = FormatUnitClock(body)) {
      view_.showUnitClock(*shown);
      status("完了");
    } else {
      status("時刻を読み取れませんでした。");
    }
    log("設定: ETR 受信 (RRTCL)\r\n");
  } else if (ending == Ending::Etr && e == Exchange::Wrtcl) {
    status("完了");
  } else if (ending == Ending::Etr && e == Exchange::Wslpw) {
    view_.setStatus(std::string(text));
  } else if (ending == Ending::Etw && e == Exchange::Wdclr) {
    status("完了");
    log("設定: ETW   受信 (WDCLR)\r\n");
  } else if (ending == Ending::Ack && e == Exchange::Sysrs) {
    log("設定: システムリセットしました (SYSRS)\r\n");
    status("システムリセットしました");
    waitBox(WaitBoxMode::SystemReset);
  } else if (ending == Ending::Nak && e == Exchange::Wsall) {
    status("更新に失敗しました。");  // other refusals are logged by the TCP/IP reply path itself
  }
  if (e == Exchange::Wsall && ending != Ending::Etr) view_.setSheet2ButtonsEnabled(true);
  stopRun();
}

void SettingsExchanges::onTick() {
  // tick() comes last in the condition, so ticks count only while a TCP/IP exchange is running.
  if (!running_ || !line_ || !line_->isTcp() || !tcpWatchdog_.tick()) return;
  ended_ = true;
  // Stopped before the message, so the line need not wait for the user to close the box.
  stopRun();
  app_.op.message(sj("タイムアウトしました(TCP)"), "ZADezi", Icon::None);
}

void SettingsExchanges::onTimeout(bool whileSending) {
  if (!running_) return;
  // Set before the message box opens: a reply that arrives while it is shown is then dropped.
  ended_ = true;
  app_.op.message(sj(whileSending ? kSendTimeout : kReceiveTimeout), "Error", Icon::Error);
  log(whileSending ? "設定: タイムアウト(送信)\r\n" : "設定: タイムアウト(受信)\r\n");
  if (row_ && row_->exchange == Exchange::Wsall) view_.setSheet2ButtonsEnabled(true);
  stopRun();
}

// The adapter's last call of a run. Only from here on can start() accept another exchange, so an
// adapter that stops without calling it would leave the buttons refused.
void SettingsExchanges::finished() {
  running_ = false;
  busy_ = false;
  sending_ = receiving_ = false;
  tcpWatchdog_.stop();
}

// Only requests the stop; an exchange that is not yet open is left as it is.
void SettingsExchanges::closeWindow() { stopRun(); }

}  // namespace zadezi::settings
