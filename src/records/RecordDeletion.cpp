/*
 * Deletes the ticked records by number, or all of them with a single "00", and then reads the list
 * again over the same link. prepare builds plan_ and must have returned true before begin, since
 * the sending steps take their number from the plan. After that the replies drive the run: an ETW
 * or NAK asks the plan for the next step, which leads to another send after a pause or to the list
 * read. Once refreshing_ is set, replies and chunks are passed to list_, which finishes the work.
 */
#include "RecordDeletion.h"

#include "app/Cp932.h"
#include "app/TextUtil.h"

namespace zadezi::records {

using namespace std::chrono_literals;

RecordDeletion::RecordDeletion(RunContext& run, Path path)
    : SerialRunBase(run),
      path_(path),
      list_(run, path == Path::Serial ? ListRead::Path::Serial
                 : path == Path::Modem ? ListRead::Path::Modem
                                       : ListRead::Path::Tcp) {}

// A cancelled question returns before RunStarted is reported, so nothing has to be undone. An
// empty selection is found after it and therefore reports RunEnded.
bool RecordDeletion::prepare(const std::vector<bool>& ticked, bool confirmed) {
  run_.log.line(sj("データ管理: データ削除ボタンが押されました\r\n"));
  if (!confirmed && !run_.op.ask(sj("選択されたデータを削除しますか？"), sj("確認"), Icon::Question)) {
    run_.log.line(sj("データ管理: キャンセルが押されました\r\n"));
    return false;
  }
  run_.stopRequest = false;
  run_.view.moment(DataMoment::RunStarted);
  SelectionList selection =
      BuildSelection(run_.table, ticked, SelectionMode::Delete, run_.settings.detailedLog(), run_.log);
  if (selection.entries.empty()) {
    run_.view.moment(DataMoment::RunEnded);
    return false;
  }
  // Worked out before the selection is moved into the plan, as it cannot be relied on afterwards.
  const bool all = DeletesAll(selection, run_.table);
  plan_.emplace(std::move(selection), all);
  refused_ = 0;
  refreshing_ = false;
  if (!all) run_.view.setStatus(Format(sj("データ削除中...(No:%d)").c_str(), plan_->current()));
  return true;
}

void RecordDeletion::begin(RunLine& line) {
  start(line);
  send(true);
}

void RecordDeletion::begin(TcpRunLink& tcp) {
  start(tcp);
  sendTcp(true, false, 500ms);
}

// Sends the command word, waits for between, then sends the number. first and resend only choose
// the log texts; which entry goes out is the plan's affair.
void RecordDeletion::sendTcp(bool first, bool resend, std::chrono::milliseconds between) {
  tcp_->setOutstanding(code::Wqclr);
  auto failed = [this](const std::string& logText) {
    run_.op.message(sj("コマンドの送信に失敗しました。"), "Error", Icon::Error);
    tcp_->closeSocket();
    run_.log.line(logText);
    finish();
  };
  if (!tcp_->send("WQCLR\r\n")) {
    failed(sj(first ? "データ管理: コマンドの送信に失敗しました (TCP) WQCLR\r\n"
                    : "データ管理: コマンドの送信に失敗しました (WQCLR)\r\n"));
    return;
  }
  // failed is copied into the continuation, because sendTcp has returned by the time the number is
  // sent.
  pause(between, [this, first, resend, failed] {
    if (!tcp_) return;
    const std::string n = plan_->numberText();
    if (first)
      run_.log.line(plan_->all() ? sj("データ管理: WQCLR 00 送信(TCP)\r\n")
                                 : Format(sj("データ管理: WQCLR %02d 送信_(TCP)\r\n").c_str(), plan_->current()));
    if (!tcp_->send(n + "\r\n")) {
      failed(first ? Format(sj("データ管理: 送信に失敗しました WQCLR %02d (TCP) WQCLR\r\n").c_str(), plan_->current())
                   : Format(sj("データ管理: コマンドの送信に失敗しました (%s)\r\n").c_str(), n.c_str()));
      return;
    }
    if (resend)
      run_.log.line(Format(sj("データ管理: WQCLR %02d 再送 (TCP)\r\n").c_str(), plan_->all() ? 0 : plan_->current()));
    else if (!first)
      run_.log.line(Format(sj("データ管理: WQCLR %02d 送信 (TCP)\r\n").c_str(), plan_->current()));
  });
}

void RecordDeletion::deletionEnded() {
  // Set before the request so that replies already go to list_, and running() answers for the list
  // read from here on.
  refreshing_ = true;
  list_.refresh(*tcp_);
}

void RecordDeletion::tcpReply(const FramedReply& reply) {
  if (reply.end == FramedReply::End::Etw) {
    run_.log.line(sj("データ管理: ETW 受信 (WQCLR)\r\n"));
    const DeletionPlan::Next n = plan_->tcpEtw(run_.stopRequest);
    if (n.step == DeletionPlan::Step::End) {
      run_.view.setStatus(sj("データを消去しました。"));
      deletionEnded();
      return;
    }
    run_.view.setStatus(Format(sj("次のデータを消去... (No:%d)").c_str(), n.row));
    if (run_.settings.detailedLog())
      run_.log.line(sj(n.afterContinuous ? "データ管理:(削除処理) 連続データの為待ち時間を増やします\r\n"
                                         : "データ管理:(削除処理) 標準待ち時間\r\n"));
    // sendTcp adds its own 500 ms before the number, so the number leaves 2,000 ms after the ETW
    // following a continuous record and 1,000 ms after it otherwise.
    pause(n.afterContinuous ? 1500ms : 500ms, [this] {
      if (tcp_) sendTcp(false, false, 500ms);
    });
    return;
  }
  if (reply.end != FramedReply::End::Nak) return;
  // Counts refusals, not records: an entry refused again after its resend adds 2.
  ++refused_;
  run_.view.setStatus(sj("NAKを受信しました。"));
  // The plan is asked only after the wait, so a stop pressed during these 3,000 ms still counts. A
  // resent number leaves 3,000 + 2,000 + 800 = 5,800 ms after the NAK.
  pause(3000ms, [this] {
    if (!tcp_) return;
    const DeletionPlan::Next n = plan_->tcpNak(run_.stopRequest);
    if (n.step == DeletionPlan::Step::End) {
      run_.view.setStatus(sj("データを消去しました。"));
      deletionEnded();
      return;
    }
    // The list is read here too, because entries before the refused one may already be deleted.
    if (n.step == DeletionPlan::Step::EndAfterNaks) {
      run_.view.setStatus(sj("NAK を複数回受信した為処理を終了しました。"));
      run_.log.line(sj("データ管理: NAK を複数回受信した為処理を終了しました WQCLR (TCP)\r\n"));
      deletionEnded();
      return;
    }
    run_.view.setStatus(Format(sj("コマンド再送... (No:%d)").c_str(), n.row));
    pause(2000ms, [this] {
      if (tcp_) sendTcp(false, true, 800ms);
    });
  });
}

// Works as a chain: word sends "WQCLR" and schedules number, which sends the digits and only then
// turns receiving on. A failed write at either step finishes the run without reading the list.
void RecordDeletion::send(bool first) {
  auto number = [this, first] {
    if (!line_) return;
    const std::string n = plan_->numberText();
    const bool modem = path_ == Path::Modem;
    if (!line_->writeLine(n)) {
      if (modem) run_.log.line(Format(sj("データ管理: 送信に失敗しました WQCLR  %02d (MODEM)\r\n").c_str(), plan_->all() ? 0 : plan_->current()));
      finish();
      return;
    }
    line_->setReceiving(true);
    const char* where = modem ? "MODEM" : "COM";
    if (plan_->all())
      run_.log.line(Format(sj("データ管理: WQCLR 00 送信(%s)\r\n").c_str(), where));
    else if (first && path_ == Path::Serial)
      run_.log.line(Format(sj("データ管理: WQCLR %d 送信(COM)\r\n").c_str(), plan_->current()));
    else if (!afterNak_)
      run_.log.line(Format(sj("データ管理: WQCLR %02d 送信(%s)\r\n").c_str(), plan_->current(), where));
  };
  auto word = [this, first, number] {
    if (!line_) return;
    line_->expect(code::Wqclr, first);
    if (!line_->writeLine("WQCLR")) {
      if (path_ == Path::Modem) run_.log.line(sj("データ管理: 送信に失敗しました WQCLR (MODEM)\r\n"));
      finish();
      return;
    }
    // The first entry over a modem also gets the shorter wait, even when it is a single record.
    const bool short_ = plan_->all() || (first && path_ == Path::Modem);
    pause(short_ ? 600ms : 700ms, number);
  };
  if (first) {
    if (path_ == Path::Modem) pause(500ms, word);
    else word();
    return;
  }
  // Replies held during the pause and unread input belong to the entry before; left in place, they
  // could be taken as the answer to this one.
  dropHeld();
  line_->discardInput();
  if (path_ == Path::Modem) pause(100ms, word);
  else word();
}

void RecordDeletion::readListAgain() {
  run_.view.clearList();
  pause(2000ms, [this] {
    refreshing_ = true;  // the list read carries the run from here
    list_.refresh(*line_);
  });
}

void RecordDeletion::reply(const FramedReply& reply) {
  // Tested before the kind of link, because serial, modem and TCP runs all end in the list read.
  if (refreshing_) {
    list_.onReply(reply);
    return;
  }
  if (tcp_) {
    tcpReply(reply);
    return;
  }
  if (reply.end == FramedReply::End::Etw) {
    const DeletionPlan::Next n = plan_->serialEtw(run_.stopRequest);
    line_->setReceiving(false);
    if (n.step == DeletionPlan::Step::Refresh) {
      run_.view.setStatus(sj("データを消去しました。"));
      run_.log.line(sj(run_.stopRequest ? "データ管理: ETW 受信 (WQCLR 停止ボタンが押されました)\r\n"
                                        : "データ管理: ETW 受信 (WQCLR)\r\n"));
      readListAgain();
      return;
    }
    run_.log.line(sj("データ管理: ETW 受信 (WQCLR)\r\n"));
    run_.view.setStatus(Format(sj("次のデータを消去... (No:%d)").c_str(), n.row));
    afterNak_ = false;
    pause(2000ms, [this] { send(false); });
    return;
  }
  if (reply.end != FramedReply::End::Nak) return;
  ++refused_;
  // Logged before serialNak moves the plan on, so that the line names the refused record and not
  // the next.
  run_.log.line(Format(sj("データ管理: NAK 受信 NO:%d (WQCLR)\r\n").c_str(), plan_->current()));
  line_->setReceiving(false);
  const DeletionPlan::Next n = plan_->serialNak();
  if (n.step == DeletionPlan::Step::Refresh) {
    readListAgain();
    return;
  }
  run_.view.setStatus(Format(sj("次のデータを消去... (No:%d).").c_str(), n.row));
  afterNak_ = true;
  pause(2000ms, [this] { send(false); });
}

}  // namespace zadezi::records
