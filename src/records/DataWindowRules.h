#pragma once
// Which buttons of the data management window are enabled, moment by moment. The window applies
// these to its widgets; the exchanges name the moment.
//
//   opened --run starts--> running --list ready / run ended / download ended--> idle
//      ^                      | TCP time-out, connection closed, deletion ended
//      +---- plotted (any time: the magnifications and print, which then stay on) ----+
#include <string>

namespace zadezi::records {

// Control ids of IDD_DLG1.
namespace dm {
constexpr int List = 1032, Save = 1031, Delete = 1036, Stop = 1079, SelectAll = 1041, ClearSelection = 1078,
              SaveList = 1082, Print = 1094, Plot = 1020, HorizontalMag = 1004, VerticalMag = 1005;
}  // namespace dm

struct DataButtons {
  bool list = true, save = false, del = false, stop = true, selectAll = false, clearSelection = false;
  bool saveList = false, print = false, plot = true, hmag = false, vmag = false;
  bool operator==(const DataButtons&) const = default;
  bool enabled(int id) const;
  void set(int id, bool on);
};

enum class DataMoment {
  Opened,
  RunStarted,             // list, download or deletion starts
  ListReady,              // a valid list was parsed
  RunEnded,               // a serial or modem run ended (ExchangeFinished)
  RunEndedWithoutList,    // the same, after an RQINF that built no list
  TcpDownloadEnded,       // DownloadEnded
  Plotted,                // a file was plotted
  TcpTimeout,             // ReplyTimeout 0
  TcpClosed,              // ReplyTimeout 1
  TcpDeletionEnded,       // DeletionEnded over TCP: the list is being read again
  SerialDeletionEnded,    // DeletionEnded after a serial or modem run that ended without its ETW
};

DataButtons Apply(DataButtons buttons, DataMoment moment);

std::string ToString(const DataButtons& b);  // "list save ..." of the enabled ones, for failures

}  // namespace zadezi::records
