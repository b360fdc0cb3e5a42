/*
 * Asks the unit for its record list and turns the answer into the window's table. prepare or
 * refresh clears the old state, a request goes out over either line_ or tcp_, and the call
 * returns; the answer comes in later through reply, which parses it into run_.table, keeps the raw
 * text and finishes the run. prepare has to precede begin, because begin itself does not clear
 * listValid_ or the stop request. Waiting is done with pause and a continuation, not by blocking.
 */
#include "ListRead.h"

#include "app/Cp932.h"

namespace zadezi::records {

using namespace std::chrono_literals;

ListRead::ListRead(RunContext& run, Path path) : SerialRunBase(run), path_(path) {}

void ListRead::prepare() {
  run_.log.line(sj("データ管理: 地震情報読み出しボタンが押されました\r\n"));
  listValid_ = false;
  run_.stopRequest = false;
  run_.view.moment(DataMoment::RunStarted);
  run_.view.setStatus(sj("地震情報読み込み中..."));
}

void ListRead::begin(RunLine& line) {
  start(line);
  line_->expect(code::Rqinf, true);
  auto send = [this] {
    // On the modem path this runs after a pause, by which time the run may have lost its line.
    if (!line_) return;
    line_->writeLine("RQINF");
    line_->setReceiving(true);
    run_.log.line(sj(path_ == Path::Serial ? "データ管理: RQINF 送信 (COM)\r\n" : "データ管理: RQINF 送信 (MODEM)\r\n"));
  };
  // The modem's port is borrowed as it is: the first write waits 500 ms.
  if (path_ == Path::Modem) pause(500ms, send);
  else send();
}

void ListRead::begin(TcpRunLink& tcp) {
  start(tcp);
  tcp_->startWatchdog();
  tcp_->setOutstanding(code::Rqinf);
  if (!tcp_->send("RQINF\r\n")) {
    run_.op.message(sj("コマンドの送信に失敗しました。"), "Error", Icon::Error);
    tcp_->closeSocket();
    run_.log.line(sj("データ管理: コマンドの送信に失敗しました (RQINF)\r\n"));
    finish();
    return;
  }
  run_.log.line(sj("データ管理: RQINF 送信 (TCP)\r\n"));
}

void ListRead::refresh(TcpRunLink& tcp) {
  start(tcp);
  // refresh is entered without prepare, so the old list has to be marked invalid here.
  listValid_ = false;
  run_.view.moment(DataMoment::TcpDeletionEnded);
  run_.view.setStatus(sj("地震情報読み込み中.."));
  pause(1500ms, [this] {
    if (!tcp_) return;
    tcp_->setOutstanding(code::Rqinf);
    if (!tcp_->send("RQINF\r\n")) {
      run_.op.message(sj("送信に失敗しました。"), "Error", Icon::Error);
      tcp_->closeSocket();
      run_.log.line(sj("データ管理: 送信に失敗しました (UMS_DELDT:RQINF)\r\n"));
      finish();
    }
  });
}

void ListRead::refresh(RunLine& line) {
  start(line);
  listValid_ = false;
  // Bytes left over from the deletion would otherwise stand in front of the list reply.
  line_->discardInput();
  auto send = [this] {
    if (!line_) return;
    line_->expect(code::Rqinf, false);
    line_->writeLine("RQINF");
    line_->setReceiving(true);
    run_.log.line(sj("データ管理: RQINF 送信 (リスト更新)\r\n"));
  };
  if (path_ == Path::Modem) pause(100ms, send);
  else send();
}

void ListRead::chunk(const std::string& chunk) { run_.view.setStatus(chunk); }

// A refusal leaves run_.table as it was, since the table is replaced only where a complete list is
// parsed.
void ListRead::reply(const FramedReply& reply) {
  if (reply.end == FramedReply::End::Nak) {
    run_.view.setStatus(sj("NAKを受信しました。"));
    if (tcp_) {
      // The link logged the refusal; the buttons come back as after a failed list read instead
      // of staying off until the window is closed.
      tcp_->stopWatchdog();
      run_.view.moment(DataMoment::RunEndedWithoutList);
    } else {
      run_.log.line(sj("データ管理: NAK 受信(RQINF)\r\n"));
    }
    finish();
    return;
  }
  // Other endings are ignored and the run goes on waiting for its ETR.
  if (reply.end != FramedReply::End::Etr) return;
  if (tcp_) {
    std::string text = reply.text;
    TrimReply(text);
    listValid_ = true;
    ParseEventList(text, run_.table);
    listText_ = text;
    // The table and listText_ are both filled before this call, because the view is handed the two
    // together.
    run_.view.listReady(run_.table, listText_);
    run_.view.setStatus(sj("完了"));
    tcp_->setOutstanding(code::None);
    tcp_->stopWatchdog();
    run_.log.line(sj("データ管理: ETR 受信 (RQINF)\r\n"));
    finish();
    return;
  }
  if (reply.overflowed || reply.interrupted) {
    // The start of the list is gone; what is left is not the unit's list.
    listValid_ = false;
    run_.log.line(sj("データ管理: 受信データが長すぎます (RQINF)\r\n"));
    line_->setReceiving(false);
    pause(1000ms, [this] {
      run_.view.setStatus("Error");
      finish();
    });
    return;
  }
  run_.log.line(sj("データ管理: ETR 受信 (RQINF)\r\n"));
  std::string text = reply.text;
  TrimReply(text);
  line_->setReceiving(false);
  // The text moves into the continuation because reply is only a reference and may be gone when
  // the 500 ms are over. listValid_ turns true only then, together with the parsed table.
  pause(500ms, [this, text = std::move(text)] {
    listValid_ = true;
    ParseEventList(text, run_.table);
    listText_ = text;
    run_.view.listReady(run_.table, listText_);
    run_.view.setStatus(sj("完了"));
    finish();
  });
}

}  // namespace zadezi::records
