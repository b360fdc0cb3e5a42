#include "DataSession.h"

#include "app/Cp932.h"
#include "link/TcpLink.h"

namespace zadezi::records {

// The TCP/IP link as the runs use it, and its replies routed to the run in progress.
class DataSession::Tcp final : public TcpRunLink {
 public:
  Tcp(DataSession& session, TcpLink& link, const bool& windowOpen)
      : session_(session), link_(link), windowOpen_(windowOpen), alive_(std::make_shared<DataSession*>(&session)) {
    std::weak_ptr<DataSession*> alive = alive_;
    link_.addReplyHandler([alive](ReplyWord w, CommandCode c, TcpLink& l) {
      auto s = alive.lock();
      if (!s || !(*s)->tcp_) return HandlerResult::NotMine;
      return (*s)->tcp_->route(w, c, l);
    });
    const auto previous = link_.hooks().chunkReceived;
    link_.hooks().chunkReceived = [alive, previous](std::string_view chunk) {
      if (previous) previous(chunk);
      if (auto s = alive.lock()) (*s)->chunk(chunk);
    };
    const auto closed = link_.hooks().dataReplyTimeoutClosed;
    link_.hooks().dataReplyTimeoutClosed = [alive, closed] {
      if (closed) closed();
      if (auto s = alive.lock()) (*s)->connectionClosed();
    };
  }

  bool send(std::string_view text) override { return link_.isConnected() && link_.send(text); }
  void closeSocket() override { link_.shutdown(); }
  void setOutstanding(CommandCode c) override { link_.setOutstanding(c); }
  void startWatchdog() override {
    timer_ = true;
    link_.watchdog().counter = 0;
    link_.watchdog().counting = true;
  }
  void stopWatchdog() override {
    timer_ = false;
    link_.watchdog().counter = 0;
    link_.watchdog().counting = false;
  }
  void setCounting(bool on) override { link_.watchdog().counting = on; }
  void resetCounter() override { link_.watchdog().counter = 0; }

  bool timerRunning() const { return timer_; }
  // One second of the window's watchdog timer; true at 16 s without data.
  bool tick() { return timer_ && !link_.busy() && link_.watchdog().tick(); }
  void toStopSoon() { link_.watchdog().counter = 5; }

 private:
  HandlerResult route(ReplyWord w, CommandCode c, TcpLink& l) {
    if (!windowOpen_ || !session_.running()) return HandlerResult::NotMine;
    const bool data = c == code::Rqinf || c == code::Rqdat || c == code::Wqclr;
    if (!data) return HandlerResult::NotMine;
    FramedReply r;
    r.text = l.buffer().text();
    if (w == ReplyWord::Etr && c != code::Wqclr) r.end = FramedReply::End::Etr;
    else if (w == ReplyWord::Etw && c == code::Wqclr) r.end = FramedReply::End::Etw;
    else if (w == ReplyWord::Nak) r.end = FramedReply::End::Nak;
    else return HandlerResult::NotMine;
    if (w == ReplyWord::Nak && c != code::Wqclr) stopWatchdog();
    session_.feed(r);
    return HandlerResult::Handled;
  }

  DataSession& session_;
  TcpLink& link_;
  const bool& windowOpen_;
  bool timer_ = false;
  std::shared_ptr<DataSession*> alive_;
};

DataSession::DataSession(Scheduler& scheduler, Operator& op, OperationLog& log, DataView& view,
                         const ProgramSettings& settings)
    : view_(view), run_{scheduler, op, log, *this, settings, table_, folder_} {}

DataSession::~DataSession() = default;

void DataSession::useTcp(TcpLink& link, const bool& windowOpen) { tcp_ = std::make_unique<Tcp>(*this, link, windowOpen); }

SerialRunBase* DataSession::current() {
  if (list_ && list_->running()) return list_.get();
  if (download_ && download_->running()) return download_.get();
  if (deletion_ && deletion_->running()) return deletion_.get();
  return nullptr;
}

bool DataSession::running() const {
  return (list_ && list_->running()) || (download_ && download_->running()) || (deletion_ && deletion_->running());
}

bool DataSession::list() {
  if (running() || !tcp_) return false;
  received_ = 0;
  timedOut_ = false;
  listValid_ = false;
  list_ = std::make_unique<ListRead>(run_, ListRead::Path::Tcp);
  list_->prepare();
  list_->begin(*tcp_);
  return list_->running();
}

bool DataSession::download(const std::vector<bool>& ticked) {
  if (running() || !tcp_) return false;
  received_ = 0;
  timedOut_ = false;
  download_ = std::make_unique<RecordDownload>(run_, RecordDownload::Path::Tcp);
  if (!download_->prepare(ticked)) return false;
  download_->begin(*tcp_);
  return download_->running();
}

bool DataSession::remove(const std::vector<bool>& ticked, bool confirmed) {
  if (running() || !tcp_) return false;
  received_ = 0;
  timedOut_ = false;
  deletion_ = std::make_unique<RecordDeletion>(run_, RecordDeletion::Path::Tcp);
  if (!deletion_->prepare(ticked, confirmed)) return false;
  deletion_->begin(*tcp_);
  return deletion_->running();
}

void DataSession::stop() {
  run_.stopRequest = true;
  if (tcp_) tcp_->toStopSoon();
  run_.log.line(sj("データ管理: 通信停止\r\n"));
}

void DataSession::onTick() {
  if (tcp_ && tcp_->tick()) replyTimeout();
}

void DataSession::replyTimeout() {
  tcp_->setOutstanding(static_cast<CommandCode>(-1));
  tcp_->stopWatchdog();
  timedOut_ = true;
  // The run in hand is over: nothing more will come for it.
  list_.reset();
  download_.reset();
  deletion_.reset();
  if (!run_.stopRequest)
    run_.op.message(sj("タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。"), "Error", Icon::Error);
  view_.moment(DataMoment::TcpTimeout);
  listValid_ = false;
  run_.stopRequest = false;
}

void DataSession::connectionClosed() {
  if (tcp_ && tcp_->timerRunning()) tcp_->stopWatchdog();
  list_.reset();
  download_.reset();
  deletion_.reset();
  view_.moment(DataMoment::TcpClosed);
}

void DataSession::close() {
  run_.stopRequest = true;
  if (tcp_ && tcp_->timerRunning()) tcp_->stopWatchdog();
  list_.reset();
  download_.reset();
  deletion_.reset();
}

void DataSession::feed(const FramedReply& reply) {
  if (SerialRunBase* r = current()) r->onReply(reply);
}

void DataSession::chunk(std::string_view chunk) {
  received_ += chunk.size();
  if (running()) view_.setStatus(chunk);
}

void DataSession::moment(DataMoment m) { view_.moment(m); }

void DataSession::listReady(const EventListTable& table, const std::string& listText) {
  listValid_ = true;
  listText_ = listText;
  folder_ = PrepareUnitFolder(run_.settings.dataPath, table, run_.log);
  view_.listReady(table, listText);
}

}  // namespace zadezi::records
