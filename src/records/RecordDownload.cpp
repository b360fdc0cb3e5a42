/*
 * Fetches the ticked records one at a time and writes each to a file. prepare builds plan_ and
 * picks the first row, begin requests it, and the run then circles from request through reply and
 * save to nextStep, which schedules the following request. The plan decides what becomes of a
 * received record and which row comes next; the code here sends, asks, saves and logs. begin may
 * follow only a prepare that returned true, because it reads the current row from the plan.
 */
#include "RecordDownload.h"

#include "WaveformFile.h"
#include "app/Cp932.h"
#include "app/TextUtil.h"

namespace zadezi::records {

using namespace std::chrono_literals;

RecordDownload::RecordDownload(RunContext& run, Path path)
    : SerialRunBase(run), path_(path), overwrite_(run.op, run.log) {}

bool RecordDownload::prepare(const std::vector<bool>& ticked) {
  run_.log.line(sj("データ管理: データ保存ボタンが押されました\r\n"));
  run_.view.moment(DataMoment::RunStarted);
  // Cleared before plan_->next below, which may already put the overwrite question for the first
  // record.
  overwrite_.reset();
  run_.stopRequest = false;
  saved_.clear();
  failures_ = intact_ = 0;
  SelectionList selection =
      BuildSelection(run_.table, ticked, SelectionMode::Save, run_.settings.detailedLog(), run_.log);
  // RunStarted has been reported by now, so each early return has to report RunEnded as well.
  if (selection.entries.empty()) {
    run_.view.moment(DataMoment::RunEnded);
    return false;
  }
  plan_.emplace(std::move(selection),
                DownloadSettings{run_.settings.arFlg, run_.settings.rgt, run_.settings.ugFlg}, overwrite_,
                [this](int row) { return RecordTargetPath(run_.folder, run_.table, row, false); },
                [](const std::string& p) { return FileExists(p); });
  const DownloadPlan::Next n = plan_->next(false);
  // With nothing left to request, for instance when every ticked record is skipped, the run ends
  // here before a link is needed.
  if (n.step != DownloadPlan::Step::Request) {
    run_.view.setStatus(sj("完了"));
    run_.view.moment(DataMoment::RunEnded);
    return false;
  }
  run_.view.setStatus(Format(sj("波形データを受信中...(No:%d)").c_str(), n.row));
  return true;
}

void RecordDownload::begin(RunLine& line) {
  start(line);
  request(plan_->current(), true);
}

void RecordDownload::begin(TcpRunLink& tcp) {
  start(tcp);
  tcp_->startWatchdog();
  requestTcp(plan_->current(), true);
}

void RecordDownload::interrupted(bool show) {
  // Keeps a run that is already over from being counted as a failure once more.
  if (!running()) return;
  const int row = plan_->current();
  ++failures_;
  if (show) run_.view.setStatus(Format(sj("データの受信が中断されました。(No:%d)").c_str(), row));
  run_.log.line(Format(sj("データ管理: データ受信中断 (RQDAT No:%d)\r\n").c_str(), row));
  abandon();
}

void RecordDownload::sendFailed(bool first) {
  run_.op.message(sj("コマンドの送信に失敗しました。"), "Error", Icon::Error);
  // Tested after the message, because the run can end while the box is open.
  if (!tcp_) return;
  tcp_->closeSocket();
  if (!first) run_.log.line(sj("データ管理: 送信に失敗しました RQDAT (TCP)\r\n"));
  // The watchdog, still counting, ends the run and frees the buttons.
  finish();
}

void RecordDownload::requestTcp(int row, bool first) {
  // Counter and counting are set before the word is sent, so the time limit runs from this request
  // and not from the previous record.
  tcp_->resetCounter();
  tcp_->setCounting(true);
  tcp_->setOutstanding(code::Rqdat);
  if (!tcp_->send("RQDAT\r\n")) {
    sendFailed(first);
    return;
  }
  if (!first && run_.settings.detailedLog()) run_.log.line(sj("データ管理: RQDAT送信 (TCP)\r\n"));
  pause(900ms, [this, row, first] {
    if (!tcp_) return;
    if (!tcp_->send(std::to_string(row) + "\r\n")) {
      sendFailed(first);
      return;
    }
    run_.log.line(Format(sj(first ? "データ管理: RQDAT %d 送信(TCP)\r\n" : "データ管理: 保存開始 No:%d \r\n").c_str(), row));
  });
}

// Sends the word, then the number 600 ms later. The first request goes out on the line as it
// stands; later ones clear held replies and input beforehand, and a modem gets an extra wait of
// 500 ms the first time and 100 ms after that.
void RecordDownload::request(int row, bool first) {
  const std::string n = std::to_string(row);
  auto sendNumber = [this, n, first] {
    if (!line_) return;
    line_->writeLine(n);
    if (path_ == Path::Serial)
      run_.log.line(Format(sj("データ管理: RQDAT %s 送信(COM)\r\n").c_str(), n.c_str()));
    else if (first)
      run_.log.line(Format(sj("データ管理: RQDAT %s 送信(MODEM)\r\n").c_str(), n.c_str()));
    else
      run_.log.line(Format(sj("データ管理: RQDAT %d 送信 (MODEM)\r\n").c_str(), std::stoi(n)));
    // Receiving starts only once the number is out, as no record can come before it.
    line_->setReceiving(true);
  };
  auto sendWord = [this, sendNumber, first] {
    if (!line_) return;
    line_->expect(code::Rqdat, first);
    line_->writeLine("RQDAT");
    pause(600ms, sendNumber);
  };
  if (first && path_ == Path::Modem) {
    pause(500ms, sendWord);
  } else if (first) {
    sendWord();
  } else if (path_ == Path::Modem) {
    dropHeld();
    line_->discardInput();
    pause(100ms, sendWord);
  } else {
    // What the unit sent since its last reply (a split terminator, a dummy message) would stand
    // in front of the next record.
    dropHeld();
    line_->discardInput();
    sendWord();
  }
}

void RecordDownload::chunk(const std::string& chunk) { run_.view.setStatus(chunk); }

// A run has one kind of link, so the pointer that is null is passed over and callers need not tell
// them apart.
void RecordDownload::receiving(bool on) {
  if (line_) line_->setReceiving(on);
  if (tcp_) tcp_->setCounting(on);
}

// Either text may be null and is then left out, which suits callers that have already shown and
// logged their own.
void RecordDownload::end(const char* statusUtf8, const char* logUtf8) {
  if (logUtf8 && path_ == Path::Tcp) run_.log.line(sj(logUtf8));
  if (statusUtf8) run_.view.setStatus(sj(statusUtf8));
  if (logUtf8 && path_ != Path::Tcp) run_.log.line(sj(logUtf8));
  if (tcp_) {
    // DownloadEnded.
    tcp_->stopWatchdog();
    run_.view.moment(DataMoment::TcpDownloadEnded);
  }
  finish();
}

// Returns false only after it has ended the run, so the caller must leave at once and not go on to
// nextStep.
bool RecordDownload::save(int row, const std::string& text, bool error) {
  SavedFile f = SaveRecordFile(run_.folder, run_.table, row, text, error, run_.log);
  if (!f.ok) {
    ++failures_;
    run_.view.setStatus(sj("ファイルを保存できませんでした。"));
    run_.op.message(Format(sj("ファイルを保存できませんでした。\r\n%s").c_str(), f.pathText.c_str()), "Error",
                    Icon::Error);
    end(nullptr, nullptr);
    return false;
  }
  // An error file counts as a failure although it was written, and it is listed in saved_ too:
  // three files with one in error give 3 saved, 2 intact and 1 failure.
  if (error) ++failures_;
  else ++intact_;
  saved_.push_back(f.pathText);
  run_.log.line(Format(sj(error ? "データ管理: データ保存 No:%d (エラーデータ)\r\n" : "データ管理: データ保存 No:%d\r\n").c_str(),
                       row));
  return true;
}

void RecordDownload::reply(const FramedReply& reply) {
  // Read before received or next can move the plan, so the log lines below name the record this
  // reply belongs to.
  const int row = plan_->current();
  if (reply.end == FramedReply::End::Nak) {
    ++failures_;
    run_.view.setStatus(sj("NAKを受信しました。"));
    // Over TCP/IP the link has logged the refusal; the run ends here rather than leaving the
    // buttons off until the window is closed.
    if (path_ != Path::Tcp) run_.log.line(Format(sj("データ管理: NAK 受信 (RQDAT %d)\r\n").c_str(), row));
    end(nullptr, nullptr);
    return;
  }
  if (reply.end != FramedReply::End::Etr) return;
  if (path_ != Path::Tcp && (reply.interrupted || HoldsReplyWord(reply.text, "EQUAK"))) {
    ++failures_;
    run_.view.setStatus(sj("データの受信ができない状態になりました。"));
    run_.log.line(Format(sj("データ管理: データの受信ができない状態です(RQDAT No:%d)\r\n").c_str(), row));
    end(nullptr, nullptr);
    return;
  }
  run_.log.line(Format(sj("データ管理: ETR 受信(RQDAT No:%d)\r\n").c_str(), row));
  std::string text = reply.text;
  TrimReply(text);
  WaveformHeader header;
  // A reply that overflowed is incomplete, so it counts as invalid without its text being checked.
  const bool valid = !reply.overflowed && ValidateWaveformText(text, ValidateMode::Download, CheckSink{run_.log}, header);
  DownloadPlan::Outcome o = plan_->received(valid);
  if (o.verdict == DownloadPlan::Verdict::AskResend) {
    receiving(false);
    // The question can stay open for long; hold keeps further replies out of the run until it is
    // answered.
    hold();
    const bool yes = run_.op.ask(sj("再送信を行いますか？"), sj("確認"), Icon::Question);
    release();
    if (!running()) return;  // the window closed meanwhile
    o = plan_->resendAnswer(yes);
    receiving(o.verdict == DownloadPlan::Verdict::Reread);
  }
  // At most one of these two lines saves. A verdict to read again passes both and goes on to
  // nextStep, where the plan returns the row with reread set.
  if (o.verdict == DownloadPlan::Verdict::Save && !save(o.row, text, false)) return;
  if (o.verdict == DownloadPlan::Verdict::SaveAsError && !save(o.row, text, true)) return;
  if (line_) line_->setReceiving(false);
  nextStep();
}

void RecordDownload::nextStep() {
  hold();  // nothing reaches the run while an overwrite prompt is open
  receiving(false);
  // May open the overwrite prompts and so take any length of time, which is why counting is off
  // before it and the counter is reset after it.
  const DownloadPlan::Next n = plan_->next(run_.stopRequest);
  if (tcp_) tcp_->resetCounter();
  release();
  // The run may have been abandoned while a prompt was open; the result of next is then dropped.
  if (!running()) return;
  const bool tcp = path_ == Path::Tcp;
  switch (n.step) {
    case DownloadPlan::Step::Complete:
      end("完了", tcp && n.skippedToEnd ? nullptr : "データ管理: ファイル書き込み完了 (RQDAT)\r\n");
      return;
    case DownloadPlan::Step::Cancelled:
      // A cancel at the prompt is recorded as a stop request, and serial and modem runs then end
      // exactly as if the stop button had been pressed.
      run_.stopRequest = true;
      if (tcp) {
        end("完了", nullptr);
        return;
      }
      [[fallthrough]];
    case DownloadPlan::Step::Stopped:
      end("完了", "データ管理: ファイル書き込み完了 (RQDAT 停止ボタンが押されました)\r\n");
      return;
    case DownloadPlan::Step::Request:
      break;
  }
  if (n.reread) {
    run_.view.setStatus(Format(sj("再読込み... (No:%d)").c_str(), n.row));
    if (!tcp) run_.log.line(Format(sj("データ管理: 再読込みを行います No:%d\r\n").c_str(), n.row));
  } else {
    run_.view.setStatus(Format(sj("次のデータを取得... (No:%d)").c_str(), n.row));
  }
  if (tcp) {
    // No tick counts while the run pauses; the watchdog starts again with the request.
    pause(2000ms, [this, row = n.row] {
      if (tcp_) requestTcp(row, false);
    });
    return;
  }
  // With the waits inside request, the next number leaves 1,200 + 600 = 1,800 ms from here on a
  // serial line and 1,900 ms over a modem; over TCP it is 2,000 + 900 = 2,900 ms.
  pause(1200ms, [this, row = n.row] {
    if (line_) request(row, false);
  });
}

}  // namespace zadezi::records
