#pragma once
// The unit side of the data management window without the widgets: the list, the unit folder,
// the run in progress (list read, download or deletion) on the link the window was handed, the
// stop button, the reply watchdog and the ends of a run. The window and the command-line tool
// both drive one of these.
//
//   idle --list/download/delete--> running --run ends (ListReady, DownloadEnded, DeletionEnded,
//        ExchangeFinished, ReplyTimeout)--> idle
//
// Only one run at a time; a button pressed while one runs is ignored.
#include "DataRun.h"
#include "ListRead.h"
#include "RecordDeletion.h"
#include "RecordDownload.h"

#include "app/AppState.h"

#include <memory>
#include <variant>

namespace zadezi {
class ModemLine;
class TcpLink;
class WindowLink;
}

namespace zadezi::records {

class DataSession final : private DataView {
 public:
  DataSession(Scheduler& scheduler, Operator& op, OperationLog& log, DataView& view, const ProgramSettings& settings);
  ~DataSession() override;
  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;

  // The TCP/IP link: its replies for the data management window come here while open is true.
  void useTcp(TcpLink& link, const bool& windowOpen);
  // The serial port: opened on the window's link for each run, with the device of the port name
  // (COMn) the window shows.
  void useSerial(WindowLink& link, std::string portName, std::string device, PortTemplate port);
  // The modem line: each run borrows the connected call's port (reads of 128 bytes) on the
  // window's link and hands it back open; modem() is looked at when a button is pressed.
  void useModem(WindowLink& link, std::function<ModemLine*()> modem);
  // Which link a button uses (the main window's tab when the button is pressed).
  void setKind(std::function<ConnectionKind()> kind) { kind_ = std::move(kind); }

  // The buttons. false when nothing was sent.
  bool list();
  bool download(const std::vector<bool>& ticked);
  bool remove(const std::vector<bool>& ticked, bool confirmed = false);
  void stop();
  // The window's one-second timer.
  void onTick();
  // The TCP/IP connection was closed by the unit (ReplyTimeout 1).
  void connectionClosed();
  // The window closes: the run stops, nothing more is sent.
  void close();

  bool running() const;
  const EventListTable& table() const { return table_; }
  const UnitFolder& folder() const { return folder_; }
  bool listValid() const { return listValid_; }
  const std::string& listText() const { return listText_; }
  const RecordDownload* lastDownload() const { return download_.get(); }
  const RecordDeletion* lastDeletion() const { return deletion_.get(); }
  // Bytes received since the run started (progress).
  size_t received() const { return received_; }
  bool timedOut() const { return timedOut_; }

 private:
  class Tcp;
  class Serial;
  bool serialPath() const;
  bool modemPath() const;
  // The line of a serial or modem run, by the tab.
  Serial* line() const;
  // Opens the port (or borrows the call's) for a run; false (with the messages shown) when it
  // cannot be had.
  bool openSerial();
  void exchangeFinished(CommandCode last);
  // A download cut short says so (the status only while the window stays).
  void abandonRuns(bool closing = false);
  // DataView, in front of the caller's view: the folder is prepared before the list is shown.
  void setStatus(std::string_view cp932) override { view_.setStatus(cp932); }
  void moment(DataMoment m) override;
  void listReady(const EventListTable& table, const std::string& listText) override;
  void clearList() override { view_.clearList(); }

  void feed(const FramedReply& reply);
  void chunk(std::string_view chunk);
  void replyTimeout();
  SerialRunBase* current();

  DataView& view_;
  RunContext run_;
  EventListTable table_;
  UnitFolder folder_;
  bool listValid_ = false;
  std::string listText_;
  std::unique_ptr<Tcp> tcp_;
  std::unique_ptr<Serial> serial_;
  std::unique_ptr<Serial> modem_;
  std::function<ConnectionKind()> kind_;
  std::unique_ptr<ListRead> list_;
  std::unique_ptr<RecordDownload> download_;
  std::unique_ptr<RecordDeletion> deletion_;
  size_t received_ = 0;
  bool timedOut_ = false;
  bool pending_ = false;  // DeletionEnded is due
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zadezi::records
