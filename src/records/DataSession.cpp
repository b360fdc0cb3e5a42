/*
 * Carries list, download and deletion runs over TCP, a serial port or a modem call, one at a time.
 * Each button checks that nothing is under way, builds a new run object, lets it prepare, gets the
 * port if one is needed and then begins. Two inner adapters turn what the links report into chunks
 * and framed replies for the run in progress. The runs report to the session as their view, which
 * updates its own state before passing the news to the caller. Finish, time-out, closed connection
 * and closing window all abandon the runs.
 */
#include "DataSession.h"

#include "app/Cp932.h"
#include "link/TcpLink.h"
#include "link/UnitLinks.h"
#include "link/WindowLink.h"

namespace zadezi::records {

// The TCP/IP link as the runs use it, and its replies routed to the run in progress.
class DataSession::Tcp final : public TcpRunLink {
 public:
  // windowOpen is kept as a reference and read at each reply, so the caller's flag has to outlive
  // this object.
  Tcp(DataSession& session, TcpLink& link, const bool& windowOpen)
      : session_(session), link_(link), windowOpen_(windowOpen), alive_(std::make_shared<DataSession*>(&session)) {
    handler_ = link_.router().add([this](ReplyWord w, CommandCode c, TcpLink& l) { return route(w, c, l); });
    watched_ = link_.watch(watchdog_);
    // The hooks are one function each: chain in front of whoever set them, and leave a guard so
    // a closed window is never called.
    std::weak_ptr<DataSession*> alive = alive_;
    // The old hook is copied twice: the lambda calls its copy first on each chunk, and the member
    // keeps one for the destructor to put back.
    previousChunk_ = link_.hooks().chunkReceived;
    link_.hooks().chunkReceived = [alive, previous = previousChunk_](std::string_view chunk) {
      if (previous) previous(chunk);
      if (auto s = alive.lock()) (*s)->chunk(chunk);
    };
    previousClosed_ = link_.hooks().dataReplyTimeoutClosed;
    link_.hooks().dataReplyTimeoutClosed = [alive, closed = previousClosed_] {
      if (closed) closed();
      if (auto s = alive.lock()) (*s)->connectionClosed();
    };
  }
  // The hooks go back to what they were, so windows opened one after another do not pile up.
  ~Tcp() override {
    // This restores the hooks as they stood at construction, so anything chained in later has to
    // be gone by now or it is dropped too.
    link_.hooks().chunkReceived = std::move(previousChunk_);
    link_.hooks().dataReplyTimeoutClosed = std::move(previousClosed_);
  }

  // A closed connection counts as a failed send; the text is not offered to the link.
  bool send(std::string_view text) override { return link_.isConnected() && link_.send(text); }
  void closeSocket() override { link_.shutdown(); }
  void setOutstanding(CommandCode c) override { link_.setOutstanding(c); }
  void startWatchdog() override { watchdog_.start(); }
  void stopWatchdog() override { watchdog_.stop(); }
  void setCounting(bool on) override { watchdog_.setCounting(on); }
  void resetCounter() override { watchdog_.dataArrived(); }

  bool timerRunning() const { return watchdog_.running(); }
  // One second of the window's watchdog timer (held while the link pauses); true at 16 s
  // without data.
  bool tick() { return !link_.busy() && watchdog_.tick(); }
  void toStopSoon() { watchdog_.setCounter(5); }

 private:
  // Claims a reply only while the window is open and a run is under way, and only in fitting
  // pairs: ETR for RQINF or RQDAT, ETW for WQCLR, NAK for each of the three. An ETR under WQCLR,
  // for example, falls through to NotMine.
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
    // A refused list or download stops the watchdog before the run sees the reply; for a refused
    // deletion it is left as it is.
    if (w == ReplyWord::Nak && c != code::Wqclr) stopWatchdog();
    session_.feed(r);
    return HandlerResult::Handled;
  }

  DataSession& session_;
  TcpLink& link_;
  const bool& windowOpen_;
  ReplyWatchdog watchdog_;
  std::shared_ptr<DataSession*> alive_;
  std::function<void(std::string_view)> previousChunk_;
  std::function<void()> previousClosed_;
  Registration handler_;
  Registration watched_;
};

// The serial port as the runs use it: the window's link, its framer and time-outs.
class DataSession::Serial final : public RunLine, public WindowLinkClient {
 public:
  Serial(DataSession& session, WindowLink& link, std::string portName, std::string device, PortTemplate port)
      : session_(&session), link_(link), portName_(std::move(portName)), device_(std::move(device)), port_(port) {}
  Serial(DataSession& session, WindowLink& link, std::function<ModemLine*()> modem)
      : session_(&session), link_(link), modem_(std::move(modem)) {}

  // The callback doubles as the kind of line: the serial constructor leaves it empty.
  bool modem() const { return static_cast<bool>(modem_); }

  bool open() {
    // One adapter serves many runs, so what the last one left is cleared before the link can call
    // back.
    acknowledged_ = false;
    last_ = code::None;
    RunContext& run = session_->run_;
    if (modem_) {
      // Asked for at every open, because the call may have ended since the last run. No line, no
      // port and a busy link all end in the same message.
      ModemLine* line = modem_();
      SerialLink* port = line ? line->lend(DataReadSize) : nullptr;
      if (!port || link_.busy()) {
        run.op.message(sj("モデムハンドル取得に失敗しました。"), "ERROR", Icon::None);
        run.log.line(sj("データ管理: モデムハンドル取得に失敗しました\r\n"));
        return false;
      }
      link_.setTiming({});
      link_.borrow(*port, *this);
      link_.setLogRaw(run.settings.detailedLog());
      return true;
    }
    link_.setTiming({});  // the settings window's exchanges count their ticks otherwise
    const SerialOpenResult::Status s = link_.open(device_, port_, *this);
    if (s == SerialOpenResult::Opened) {
      link_.setLogRaw(run.settings.detailedLog());
      return true;
    }
    // Logged for every status but Opened; SetupFailed then adds its own message and a second log
    // line.
    run.log.line(SerialFailureLogLine(sj("データ管理: "), portName_, device_, link_.openFailure()));
    if (s == SerialOpenResult::SetupFailed) {
      run.op.message(sj("ポートの初期化に失敗しました。"), "Error", Icon::Error);
      run.log.line(sj("データ管理: ポートの初期化に失敗しました\r\n"));
    } else {
      run.op.message(sj("ポートのオープンに失敗しました。"), "Error", Icon::Error);
    }
    return false;
  }
  WindowLink& link() { return link_; }

  // RunLine
  bool writeLine(std::string_view text) override { return link_.writeLine(text); }
  // The framer drops what comes after a reply's end, and what comes before the next
  // acknowledgement, so nothing stale reaches the next record.
  void discardInput() override {}
  void setReceiving(bool on) override { link_.setReceiving(on); }
  void finish() override { link_.stop(); }
  void expect(CommandCode c, bool first) override {
    // Kept for onFinished(). A follow-up overwrites it, so a run that moved on from WQCLR to RQINF
    // ends as a list read and not as a broken-off deletion.
    last_ = c;
    // The modem's first WQCLR has its 5 s limit too; the serial port's has none.
    link_.expect(c, first && (modem() || c != code::Wqclr));
  }

  // WindowLinkClient
  // The window closed while the port was still closing: this adapter stays until the link is
  // done with it, then goes.
  void orphan() { session_ = nullptr; }

  void onChunk(std::string_view chunk) override {
    if (!session_) return;
    // Bytes count even when no run is there to take them.
    session_->received_ += chunk.size();
    if (SerialRunBase* r = session_->current()) r->onChunk(chunk);  // the run decides what it shows
  }
  void onAcknowledged() override {
    // A run can have several commands acknowledged; the status changes at the first one.
    if (!session_ || acknowledged_) return;
    acknowledged_ = true;
    session_->view_.setStatus(sj("通信中..."));
  }
  void onReplyEnd(FrameEnd end) override {
    if (!session_) return;
    FramedReply r;
    r.text = link_.framer().reply();
    // An overflowed or interrupted reply still arrives as ETR, so the run has to look at the two
    // flags before it uses the text.
    switch (end) {
      case FrameEnd::Complete: r.end = FramedReply::End::Etr; break;
      case FrameEnd::Overflowed: r.end = FramedReply::End::Etr; r.overflowed = true; break;
      case FrameEnd::Interrupted: r.end = FramedReply::End::Etr; r.interrupted = true; break;
      case FrameEnd::Rejected: r.end = FramedReply::End::Nak; break;
      case FrameEnd::WriteEnded: r.end = FramedReply::End::Etw; break;
      case FrameEnd::None: return;
    }
    session_->feed(r);
  }
  // Reports and marks the time-out but does not end the run here; the runs are let go when the
  // link calls onFinished().
  void onTimeout(WindowTimeout t) override {
    if (!session_) return;
    RunContext& run = session_->run_;
    const bool send = t == WindowTimeout::Send;
    link_.message(sj(send ? "タイムアウト(送信)\r\nQuaxelが応答できない状態又は\r\nシリアルポートが使用できません。"
                          : "タイムアウト(受信)\r\nQuaxelが応答できない状態又は\r\nシリアルポートが使用できません。"),
                  "ZADezi", Icon::None);
    run.log.line(sj(send ? "データ管理: タイムアウト(送信)\r\n" : "データ管理: タイムアウト(受信)\r\n"));
    session_->timedOut_ = true;
  }
  void onLineFailed(const std::string&) override {
    if (!session_) return;
    link_.message("ERROR: ReadFile", "ERROR", Icon::None);
    session_->run_.log.line(sj("データ管理: 受信に失敗しました (ReadFile)\r\n"));
  }
  void onFinished() override {
    if (!session_) {
      // After orphan() the session has released this object, so it owns itself and goes here. No
      // member may be touched after the delete.
      delete this;
      return;
    }
    session_->exchangeFinished(last_);
  }

 private:
  DataSession* session_;  // null once the window has gone and the port is still closing
  WindowLink& link_;
  std::string portName_, device_;
  PortTemplate port_;
  std::function<ModemLine*()> modem_;
  bool acknowledged_ = false;
  CommandCode last_ = code::None;
};

// The runs get the session itself as their view, so moments and lists pass through here first.
// run_ is declared before table_ and folder_: it may bind references to them, but nothing may read
// through those until the members are built.
DataSession::DataSession(Scheduler& scheduler, Operator& op, OperationLog& log, DataView& view,
                         const ProgramSettings& settings)
    : view_(view), run_{scheduler, op, log, *this, settings, table_, folder_} {}

// A busy link still holds its adapter as client. close() detaches that adapter first; otherwise
// the unique_ptr would destroy it under the link.
DataSession::~DataSession() { close(); }

void DataSession::useTcp(TcpLink& link, const bool& windowOpen) { tcp_ = std::make_unique<Tcp>(*this, link, windowOpen); }

void DataSession::useSerial(WindowLink& link, std::string portName, std::string device, PortTemplate port) {
  serial_ = std::make_unique<Serial>(*this, link, std::move(portName), std::move(device), port);
}

void DataSession::useModem(WindowLink& link, std::function<ModemLine*()> modem) {
  modem_ = std::make_unique<Serial>(*this, link, std::move(modem));
}

// Without a kind callback the links that were set decide: serial first, then modem, then TCP.
bool DataSession::serialPath() const {
  const ConnectionKind k =
      kind_ ? kind_() : (serial_ ? ConnectionKind::Com : modem_ ? ConnectionKind::Modem : ConnectionKind::Tcp);
  return k != ConnectionKind::Tcp;
}

// Means something only once serialPath() is true: with no callback and no serial line it answers
// modem even for a TCP session, which is why callers test serial first.
bool DataSession::modemPath() const {
  const ConnectionKind k = kind_ ? kind_() : (serial_ ? ConnectionKind::Com : ConnectionKind::Modem);
  return k == ConnectionKind::Modem;
}

// Null when the chosen line was not set up; openSerial() checks for that before anyone uses the
// result.
DataSession::Serial* DataSession::line() const { return modemPath() ? modem_.get() : serial_.get(); }

bool DataSession::openSerial() {
  if (modemPath() && !modem_) {
    run_.op.message(sj("モデムハンドル取得に失敗しました。"), "ERROR", Icon::None);
    run_.log.line(sj("データ管理: モデムハンドル取得に失敗しました\r\n"));
    return false;
  }
  if (!line()) {
    run_.op.message(sj("ポートのオープンに失敗しました。"), "Error", Icon::Error);
    return false;
  }
  return line()->open();
}

// A list read that got as far as listReady() ends as RunEnded, one that did not as
// RunEndedWithoutList, which keeps Save and Delete off.
void DataSession::exchangeFinished(CommandCode last) {
  // ExchangeFinished: the run is over whatever its runs thought.
  abandonRuns();
  if (last == code::Rqinf && !listValid_) view_.moment(DataMoment::RunEndedWithoutList);
  else view_.moment(DataMoment::RunEnded);
  if (last == code::Wqclr) {
    // The deletion ended without its last ETW: the operator reads the list again.
    pending_ = true;
    // RunEnded has just turned the run buttons on, so for these 700 ms pending_ makes list(),
    // download() and remove() return false. The weak pointer expires when close() replaces alive_,
    // and a late call then leaves the session alone.
    run_.scheduler.after(std::chrono::milliseconds(700), [this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.expired()) return;
      pending_ = false;
      view_.moment(DataMoment::SerialDeletionEnded);
    });
  }
}

// Finished runs stay in their pointers for lastDownload() and lastDeletion(), so each one is asked
// whether it is running.
SerialRunBase* DataSession::current() {
  if (list_ && list_->running()) return list_.get();
  if (download_ && download_->running()) return download_.get();
  if (deletion_ && deletion_->running()) return deletion_.get();
  return nullptr;
}

// A busy link counts as running even after its run is over, so no new run can start while the port
// is still being closed or handed back.
bool DataSession::running() const {
  if (serial_ && serial_->link().busy()) return true;
  if (modem_ && modem_->link().busy()) return true;
  return (list_ && list_->running()) || (download_ && download_->running()) || (deletion_ && deletion_->running());
}

bool DataSession::list() {
  const bool serial = serialPath();
  // All refusals come before any state is reset, so an ignored press leaves the current run's
  // counters and list flag alone.
  if (running() || pending_ || (!serial && !tcp_)) return false;
  received_ = 0;
  timedOut_ = false;
  listValid_ = false;
  const bool modem = serial && modemPath();
  list_ = std::make_unique<ListRead>(run_, !serial ? ListRead::Path::Tcp
                                           : modem ? ListRead::Path::Modem
                                                   : ListRead::Path::Serial);
  list_->prepare();
  if (!serial) {
    list_->begin(*tcp_);
    // The run may already be over when begin() returns, for instance after a failed send, so its
    // own state is the answer.
    return list_->running();
  }
  if (!openSerial()) {
    // The link did not start, so it will report no finish; the end moment has to come from here.
    view_.moment(DataMoment::RunEndedWithoutList);
    return false;
  }
  list_->begin(*line());
  return true;
}

bool DataSession::download(const std::vector<bool>& ticked) {
  const bool serial = serialPath();
  if (running() || pending_ || (!serial && !tcp_)) return false;
  received_ = 0;
  timedOut_ = false;
  const bool modem = serial && modemPath();
  download_ = std::make_unique<RecordDownload>(run_, !serial ? RecordDownload::Path::Tcp
                                                     : modem ? RecordDownload::Path::Modem
                                                             : RecordDownload::Path::Serial);
  // Refused before a port is opened, so no end moment is sent from here. The new object has
  // already replaced the previous download that lastDownload() returned.
  if (!download_->prepare(ticked)) return false;
  if (!serial) {
    download_->begin(*tcp_);
    return download_->running();
  }
  if (!openSerial()) {
    // A download does not touch listValid_, so this ends as a plain RunEnded and Save and Delete
    // come back on.
    view_.moment(DataMoment::RunEnded);
    return false;
  }
  download_->begin(*line());
  return true;
}

bool DataSession::remove(const std::vector<bool>& ticked, bool confirmed) {
  const bool serial = serialPath();
  if (running() || pending_ || (!serial && !tcp_)) return false;
  received_ = 0;
  timedOut_ = false;
  const bool modem = serial && modemPath();
  deletion_ = std::make_unique<RecordDeletion>(run_, !serial ? RecordDeletion::Path::Tcp
                                                     : modem ? RecordDeletion::Path::Modem
                                                             : RecordDeletion::Path::Serial);
  // Same order as a download: prepare() can turn the deletion down while the line is still
  // untouched.
  if (!deletion_->prepare(ticked, confirmed)) return false;
  if (!serial) {
    deletion_->begin(*tcp_);
    return deletion_->running();
  }
  if (!openSerial()) {
    view_.moment(DataMoment::RunEnded);
    return false;
  }
  deletion_->begin(*line());
  return true;
}

// Raises the flag the runs share but does not abandon them. If a TCP time-out follows,
// replyTimeout() sees the flag and shows no message.
void DataSession::stop() {
  run_.stopRequest = true;
  if (tcp_) tcp_->toStopSoon();
  run_.log.line(sj("データ管理: 通信停止\r\n"));
}

// Ticks through one adapter even when both are set; going through each would count every second
// twice.
void DataSession::onTick() {
  // Both lines run on the window's one link.
  if (Serial* l = serial_ ? serial_.get() : modem_.get()) l->link().onTick();
  if (tcp_ && tcp_->tick()) replyTimeout();
}

void DataSession::replyTimeout() {
  // Overwrites the run's command first, so that a late reply is no longer dispatched under it.
  tcp_->setOutstanding(static_cast<CommandCode>(-1));
  tcp_->stopWatchdog();
  timedOut_ = true;
  // The run in hand is over: nothing more will come for it.
  abandonRuns();
  if (!run_.stopRequest)
    run_.op.message(sj("タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。"), "Error", Icon::Error);
  view_.moment(DataMoment::TcpTimeout);
  // Goes with the TcpTimeout moment, which turns Save and Delete off. The stop flag is cleared
  // last because the message above depends on it.
  listValid_ = false;
  run_.stopRequest = false;
}

// Reached from the link's closed hook. listValid_ and the table stay, though the TcpClosed moment
// turns List, Save and Delete off.
void DataSession::connectionClosed() {
  if (tcp_ && tcp_->timerRunning()) tcp_->stopWatchdog();
  abandonRuns();
  view_.moment(DataMoment::TcpClosed);
}

void DataSession::close() {
  run_.stopRequest = true;
  ++*alive_;
  // Dropping the one shared owner expires the weak pointer in a waiting deletion callback.
  alive_ = std::make_shared<int>(0);
  pending_ = false;
  // An idle adapter stays owned here. A busy one must be orphaned before it is released, since the
  // null session is what makes onFinished() delete it. A second close() finds the released pointer
  // empty and skips it.
  for (std::unique_ptr<Serial>* l : {&serial_, &modem_}) {
    if (!*l || !(*l)->link().busy()) continue;
    (*l)->link().stop();
    (*l)->orphan();
    l->release();  // it deletes itself when the link has closed (or handed back) the port
  }
  if (tcp_ && tcp_->timerRunning()) tcp_->stopWatchdog();
  abandonRuns(true);
}

void DataSession::abandonRuns(bool closing) {
  if (list_) list_->abandon();
  if (download_) {
    // Comes before abandon(), while the download still has its link and its running state.
    download_->interrupted(!closing);
    download_->abandon();
  }
  if (deletion_) {
    deletion_->abandon();
    deletion_->abandonRefresh();
  }
}

// A reply that finds no active run is dropped.
void DataSession::feed(const FramedReply& reply) {
  if (SerialRunBase* r = current()) r->onReply(reply);
}

// TCP chunks go straight to the status line and are not handed to the run, unlike those of the
// serial adapter.
void DataSession::chunk(std::string_view chunk) {
  received_ += chunk.size();
  if (running()) view_.setStatus(chunk);
}

void DataSession::moment(DataMoment m) { view_.moment(m); }

void DataSession::listReady(const EventListTable& table, const std::string& listText) {
  listValid_ = true;
  listText_ = listText;
  // The flag, text and folder are set before the view hears of the list, so it can already read
  // them from the session. The text is copied and so outlives the run that read it.
  folder_ = PrepareUnitFolder(run_.settings.dataPath, table, run_.log);
  view_.listReady(table, listText);
}

}  // namespace zadezi::records
