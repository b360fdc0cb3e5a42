// zadezi-cli list | download | delete: the data management window's unit side for scripts that
// fetch records from many units, on the same core code. Settings come from conf.ini in the working
// directory; output is UTF-8; progress goes to standard error.
//   exit 0: done          1: the unit refused, or a ticked record was not saved intact
//        2: usage         3: the link failed (connect, login, dial, send)  4: no answer in time
#include "Commands.h"
#include "Stderr.h"
#include "ModemCall.h"

#include "app/Cp932.h"
#include "app/IniFile.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/ProgramSettings.h"
#include "app/QtScheduler.h"
#include "link/LinkSettings.h"
#include "link/LinkViews.h"
#include "link/TcpLink.h"
#include "link/WindowLink.h"
#include "link/qt/QtLinks.h"
#include "records/DataSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace zadezi::cli {
namespace {

using records::DataMoment;
using records::DataSession;
using records::DataView;
using records::EventListTable;

// run() goes on to the next step only while its status is still Ok, so the first failure decides
// the exit code.
enum Status { Ok = 0, Failed = 1, Usage = 2, LinkFailed = 3, TimedOut = 4 };


// Stands in for the person at the window: messages go to standard error, questions are answered
// with no, and nothing blocks. The shown counter is how run() learns that something went wrong.
class StderrOperator final : public Operator {
 public:
  void message(const std::string& text, const std::string&, Icon) override {
    err(text);
    // Read by failed() in run(). ask() does not raise it, so a declined question alone is not
    // taken for a link failure.
    ++shown;
  }
  bool ask(const std::string& text, const std::string&, Icon, Buttons) override {
    err(text);
    return false;
  }
  // Without --overwrite or --skip-existing an existing file is left as it is, and said so.
  OverwriteAnswer askOverwrite(const std::string& path) override {
    err(path + sj(" は既に存在します。"));
    ++notOverwritten;
    return OverwriteAnswer::Skip;
  }
  void waitBox(WaitBoxMode) override {}
  int shown = 0;
  int notOverwritten = 0;
};

// One object fills three view roles, since there is no window. It keeps only the last console text
// and the last button states; the other notifications are dropped because run() asks the link and
// the session directly.
class Quiet final : public ConsoleView, public TcpSheetView, public DataView {
 public:
  // Replaces the old text, so console holds the latest message alone. The login step compares it
  // with the refusal text.
  void showConsole(std::string_view text) override { console.assign(text); }
  void setCommandControls(CommandControls) override {}
  void setStopEnabled(bool) override {}
  void setEventMonitorEnabled(bool) override {}
  void exchangeFinished(int) override {}
  void setButtons(const SheetButtons& b) override { buttons_ = b; }
  const SheetButtons& buttons() const override { return buttons_; }
  void setWatchdogTimer(bool) override {}
  void setStatus(std::string_view) override {}
  void moment(DataMoment) override {}
  void listReady(const EventListTable&, const std::string&) override {}
  void clearList() override {}
  std::string console;

 private:
  SheetButtons buttons_;
};

// Runs the event loop until done() holds or nothing has moved for idleMs; between the checks the
// loop sleeps on its events. tick runs every second.
bool waitFor(const std::function<bool()>& done, const std::function<size_t()>& progress, int idleMs,
             const std::function<void()>& tick = {}) {
  QEventLoop loop;
  QElapsedTimer quiet;
  quiet.start();
  // Without a progress function the value stays 0, the clock never restarts, and idleMs becomes a
  // limit on the whole wait.
  size_t last = progress ? progress() : 0;
  bool ok = false;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    // Tested before the idle limit, so a condition that comes true on the last check still counts
    // as reached.
    if (done()) {
      ok = true;
      loop.quit();
      return;
    }
    const size_t now = progress ? progress() : 0;
    // A change restarts the idle clock. With idleMs 60000 and data arriving 59 seconds in, the
    // wait can last until about 119 seconds.
    if (now != last) {
      last = now;
      quiet.restart();
    }
    if (quiet.elapsed() > idleMs) loop.quit();
  });
  QTimer second;
  if (tick) QObject::connect(&second, &QTimer::timeout, tick);
  check.start(50);
  second.start(1000);
  // The loop is not entered if the condition already holds. The last done() catches one that came
  // true after the final check.
  if (!done()) loop.exec();
  return ok || done();
}

struct Options {
  std::string tcp, com, modem, dial;
  bool login = false, json = false, all = false, overwrite = false, skipExisting = false, yes = false;
  bool verbose = false;
  // Row numbers as typed, counted from 1, possibly repeated. run() turns them into flags, so order
  // and repeats do not matter.
  std::vector<int> rows;
  std::string into;
  int retries = 1;
  int timeout = 60;
};

// Returns the exit code so callers can write "return usage()". run() uses it too, for COM and port
// numbers that parse() does not check.
int usage() {
  std::fputs("usage: zadezi-cli list LINK [--json]\n"
             "       zadezi-cli download LINK (--all | N ...) [--into DIR] [--overwrite | --skip-existing] [--retries K]\n"
             "       zadezi-cli delete LINK (--all | N ...) [--yes]\n"
             "       LINK: --tcp HOST:PORT [--login] | --com COMn | --modem NAME --dial NUMBER\n"
             "       common: [--timeout S] (seconds without data, default 60) [--verbose]\n",
             stderr);
  return Usage;
}

// An option is accepted only for the commands that know it; otherwise it falls through to the last
// branch and the whole command line is refused. A repeated option overwrites its earlier value,
// while row numbers add up.
bool parse(const char* name, int argc, char** argv, Options& o) {
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next word as the value and steps past it, so the loop does not read it again as an
    // option. Fails when the option is the last word.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--tcp") {
      if (!value(o.tcp)) return false;
    } else if (a == "--com") {
      if (!value(o.com)) return false;
    } else if (a == "--modem") {
      if (!value(o.modem)) return false;
    } else if (a == "--dial") {
      if (!value(o.dial)) return false;
    } else if (a == "--login") {
      o.login = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--timeout" && value(v)) {
      o.timeout = std::atoi(v.c_str());
      // atoi gives 0 for text that does not start with a number, so that is refused here along
      // with zero and negative values.
      if (o.timeout <= 0) return false;
    } else if (std::strcmp(name, "list") == 0 && a == "--json") {
      o.json = true;
    } else if (std::strcmp(name, "list") != 0 && a == "--all") {
      o.all = true;
    } else if (std::strcmp(name, "download") == 0 && a == "--into") {
      if (!value(o.into)) return false;
    } else if (std::strcmp(name, "download") == 0 && a == "--overwrite") {
      o.overwrite = true;
    } else if (std::strcmp(name, "download") == 0 && a == "--skip-existing") {
      o.skipExisting = true;
    } else if (std::strcmp(name, "download") == 0 && a == "--retries" && value(v)) {
      o.retries = std::atoi(v.c_str());
      // atoi would read "3x" as 3, so the digits are checked separately.
      if (o.retries < 0 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    } else if (std::strcmp(name, "delete") == 0 && a == "--yes") {
      o.yes = true;
    } else if (std::strcmp(name, "list") != 0 && !a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      const int n = std::atoi(a.c_str());
      // Only a rough bound: the real number of records is not known until the list has been read,
      // and run() checks the rows again then.
      if (n < 1 || n > records::kMaxRecords) return false;
      o.rows.push_back(n);
    } else {
      return false;
    }
  }
  // The flags add up as 0 or 1, so exactly one kind of link must be given. The second part demands
  // --modem and --dial together: --tcp with --dial passes the sum but fails here.
  if (!o.tcp.empty() + !o.com.empty() + !o.modem.empty() != 1 || o.modem.empty() != o.dial.empty()) return false;
  if (o.overwrite && o.skipExisting) return false;
  // Refuses both and neither: "--all 3" compares true with true, and no selection at all compares
  // false with false.
  if (std::strcmp(name, "list") != 0 && o.all == !o.rows.empty()) return false;
  return true;
}

// Converts to UTF-8 before escaping, and the order matters: in CP932 the second byte of a
// character can be 0x5C, the backslash, as in 表 (0x95 0x5C). In UTF-8 the bytes of such characters
// are all 0x80 or above.
std::string jsonString(const std::string& cp932) {
  std::string out = "\"";
  for (unsigned char c : utf8(cp932)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void printList(const EventListTable& table, bool json) {
  const records::EventListContent c = records::FillEventList(table);
  if (json) {
    // The order must match the columns that FillEventList produces, because keys and cells are
    // paired by index. A new column needs a key here, or its entry would be a null pointer.
    static const char* const kKeys[records::kEventColumns] = {"data_no", "trigger", "record", "jma", "seismic",
                                                              "spectrum", "x", "y", "z"};
    // Counted from 1, so the printed row is the number that download and delete take as N.
    int row = 1;
    for (const auto& item : c.items) {
      // One complete object per line with no array around them, so a script can read line by line.
      // An empty list prints nothing.
      std::string line = "{\"row\":" + std::to_string(row++) + ",\"serial\":" + jsonString(table.serial) +
                         ",\"station\":" + jsonString(table.station);
      for (int k = 0; k < records::kEventColumns; ++k)
        line += std::string(",\"") + kKeys[k] + "\":" + jsonString(item[static_cast<size_t>(k)]);
      std::printf("%s}\n", line.c_str());
    }
    return;
  }
  auto printRow = [](const auto& cells) {
    std::string line;
    for (size_t k = 0; k < cells.size(); ++k) {
      if (k) line += '\t';
      line += utf8(cells[k]);
    }
    std::printf("%s\n", line.c_str());
  };
  if (c.columns.empty()) return;
  std::vector<std::string> titles;
  for (const auto& col : c.columns) titles.push_back(col.title);
  printRow(titles);
  for (const auto& item : c.items) printRow(item);
}

// Settles the settings, opens one of the three links, reads the list, then downloads or deletes by
// the rows of that list. Objects are declared in order of use, so the link and session are
// destroyed before the operator, log and scheduler they were built with.
int run(const char* name, const Options& o) {
  const std::filesystem::path workDir = QDir::currentPath().toStdString();
  const IniFile ini(workDir / "conf.ini");
  ProgramSettings settings =
      std::filesystem::exists(ini.path()) ? readProgramSettings(ini, pathToCp932(workDir)) : ProgramSettings{};
  // The working directory is the fallback; --into below overrides both it and the path from
  // conf.ini.
  if (settings.dataPath.empty()) settings.dataPath = pathToCp932(workDir);
  if (!o.into.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.into, ec);
    settings.dataPath = pathToCp932(std::filesystem::absolute(o.into));
  }
  // Unattended: a failing record is read again by itself, K times.
  settings.arFlg = 1;
  settings.rgt = o.retries;
  // parse() has refused the two options together, so the order of the tests does not matter.
  settings.ugFlg = o.overwrite ? 1 : o.skipExisting ? 2 : 0;

  // Stays 0 for the other links, and the code below uses that to tell them apart. "COM3" gives 3,
  // while "COM" or a name with another prefix stays 0 and ends in usage().
  int comNumber = 0;
  if (!o.com.empty()) {
    if (o.com.size() >= 4 && (o.com.rfind("COM", 0) == 0 || o.com.rfind("com", 0) == 0))
      comNumber = std::atoi(o.com.c_str() + 3);
    if (comNumber < 1 || comNumber > kComPortCount) return usage();
  }
  // The last colon separates the port, so a host that contains colons stays whole. "unit:5000"
  // gives port 5000; with no colon the port is 0 and usage() returns before colon is used to cut
  // out the host.
  const auto colon = o.tcp.rfind(':');
  const int port = o.tcp.empty() || colon == std::string::npos ? 0 : std::atoi(o.tcp.c_str() + colon + 1);
  const bool modem = !o.modem.empty();
  if (comNumber == 0 && !modem && (port <= 0 || port > 65535)) return usage();

  StderrOperator op;
  StderrLog log(o.verbose);
  QtScheduler clock;
  Quiet quiet;
  QtTcpSocketFactory sockets;
  bool keyMalformed = false;
  const LinkSettings linkSettings = LinkSettingsFrom(settings, &keyMalformed);
  // Goes through err() and not the operator, so it does not count as a failure and the run
  // continues.
  if (keyMalformed) err(MalformedLoginKeyLogLine());
  WindowFlags windows;
  windows.dataManagementOpen = true;
  TcpLink link(sockets, clock, op, log, quiet, quiet, linkSettings, windows);
  QtSerialFactory ports;
  WindowLink serial(ports, clock, op, log);
  DataSession session(clock, op, log, quiet, settings);
  const int idle = o.timeout * 1000;
  std::unique_ptr<DialledCall> call;
  if (modem) {
    // The call must be up before the session is given its line. Returning early here needs no
    // closeLink(), as the TCP link has not been opened.
    call = std::make_unique<DialledCall>(o.modem, o.dial, ini, clock, op, log);
    switch (call->dial(idle)) {
      case DialledCall::Outcome::Connected: break;
      case DialledCall::Outcome::Failed: return LinkFailed;
      case DialledCall::Outcome::TimedOut: return TimedOut;
    }
    session.useModem(serial, [&call]() -> ModemLine* { return &call->line(); });
    session.setKind([] { return ConnectionKind::Modem; });
  } else if (comNumber > 0) {
    // Devices are counted from 0, so COM1 is device 0.
    session.useSerial(serial, o.com, linkSettings.deviceFor(comNumber - 1), linkSettings.port);
  } else {
    session.useTcp(link, windows.dataManagementOpen);
  }
  auto failed = [&] { return op.shown > 0; };
  // Waits up to five seconds for the link to be both disconnected and idle before run() returns
  // and destroys it. On COM and modem links the TCP link was never connected, so this does
  // nothing.
  auto closeLink = [&] {
    if (link.isConnected()) {
      link.disconnect();
      waitFor([&] { return !link.isConnected() && !link.busy(); }, {}, 5000);
    }
  };

  if (comNumber == 0 && !modem) {
    link.connect(o.tcp.substr(0, colon), port, !o.login);
    // An operator message also ends the wait, so an error is reported at once and not after the
    // full time-out. That is why failed() is tested again afterwards.
    if (!waitFor([&] { return (link.isConnected() && !link.busy()) || failed(); }, {}, idle) || failed()) {
      if (!failed()) err(sj("接続できません"));
      return LinkFailed;
    }
  }
  if (comNumber == 0 && !modem && o.login) {
    link.login();
    // A refused login is recognised by this exact console text. If the link's wording changed, the
    // refusal would no longer be noticed here.
    auto refused = [&] { return utf8(quiet.console) == "ログインに失敗しました"; };
    // The watchdog is ticked from here because Quiet ignores setWatchdogTimer().
    if (!waitFor([&] { return (link.state().linkReady && link.state().loggedIn && !link.busy()) || refused() || failed(); },
                 {}, idle, [&] { link.onWatchdogTick(); }) ||
        refused() || failed()) {
      if (!failed()) err(sj("ログインに失敗しました"));
      closeLink();
      return LinkFailed;
    }
  }
  // Starts one exchange and waits for it to end. Ok means only that it ended without a time-out;
  // callers check the list, the saved files or the refusals themselves.
  auto runOnce = [&](const std::function<bool()>& start) -> int {
    // Forgets earlier messages, so failed() speaks for this exchange alone.
    op.shown = 0;
    if (!start()) return failed() ? LinkFailed : Ok;
    // The received byte count is the progress, so a long transfer may run past the time-out as
    // long as data keeps coming.
    if (!waitFor([&] { return !session.running() && !link.busy(); }, [&] { return session.received(); }, idle,
                 [&] { session.onTick(); })) {
      session.close();
      err(sj("応答がありません"));
      return TimedOut;
    }
    if (session.timedOut()) return TimedOut;
    return Ok;
  };

  // Read for download and delete as well, since the rows they are given refer to this list.
  int status = runOnce([&] { return session.list(); });
  // No usable list: a message from the operator points to the link, silence to a refusal by the
  // unit.
  if (status == Ok && !session.listValid()) status = failed() ? LinkFailed : Failed;
  if (status == Ok && std::strcmp(name, "list") == 0) printList(session.table(), o.json);

  std::vector<bool> ticked;
  if (status == Ok && std::strcmp(name, "list") != 0) {
    const int records = session.table().records();
    // One flag per listed record, all set for --all. Row 2 sets index 1, and naming it twice
    // changes nothing.
    ticked.assign(static_cast<size_t>(records), o.all);
    for (int r : o.rows) {
      if (r > records) {
        err("no record " + std::to_string(r) + " in the list");
        // One bad row stops the whole command, since the blocks below need Ok; even the valid rows
        // are left alone. The loop continues so that each bad row is named.
        status = Failed;
      } else {
        ticked[static_cast<size_t>(r - 1)] = true;
      }
    }
  }
  if (status == Ok && std::strcmp(name, "download") == 0) {
    // Counts flags and not arguments, so "3 3" asks for one record.
    const size_t wanted = static_cast<size_t>(std::count(ticked.begin(), ticked.end(), true));
    QElapsedTimer t;
    t.start();
    size_t reported = 0;
    QTimer progress;
    auto report = [&] {
      const auto* d = session.lastDownload();
      // Prints only when the number of saved records has changed; two saved between timer ticks
      // give one line.
      if (!d || d->saved().size() == reported) return;
      reported = d->saved().size();
      // The lower bound avoids dividing by zero. 512000 bytes in 4 seconds are shown as 125.0
      // KB/s.
      const double s = std::max(0.001, t.elapsed() / 1000.0);
      std::fprintf(stderr, "record %zu of %zu: %zu bytes, %.1f KB/s\n", reported, wanted, session.received(),
                   session.received() / 1024.0 / s);
    };
    QObject::connect(&progress, &QTimer::timeout, report);
    // Fires inside the event loop that runOnce() runs.
    progress.start(200);
    status = runOnce([&] { return session.download(ticked); });
    progress.stop();
    // Reports records saved after the last timer tick.
    report();
    const auto* d = session.lastDownload();
    if (d) {
      // Printed whatever the status, so a script also learns which files were saved before a
      // time-out.
      for (const auto& p : d->saved()) std::printf("%s\n", utf8(p).c_str());
      const int skipped = o.skipExisting ? d->skipped() : 0;
      // Each wanted record must be intact, or skipped on request. Of 5 wanted, 3 intact and 2
      // skipped are Ok with --skip-existing; without it the skipped ones count as 0 and the result
      // is Failed.
      if (status == Ok && d->intact() + skipped != static_cast<int>(wanted)) status = Failed;
    }
  }
  if (status == Ok && std::strcmp(name, "delete") == 0) {
    bool confirmed = o.yes;
    // Asks only at a terminal. A script without --yes gets exit code 2 and does not hang on the
    // question.
    if (!confirmed && ::isatty(0)) {
      std::fprintf(stderr, "%s [y/N] ", utf8(sj("選択されたデータを削除しますか？")).c_str());
      char answer[16] = {};
      // Only the first letter counts, so "yes" works too; an empty line or end of input means no.
      confirmed = std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y');
    }
    if (!confirmed) {
      err("nothing deleted (confirm with --yes)");
      status = Usage;
    } else {
      status = runOnce([&] { return session.remove(ticked, true); });
      if (status == Ok) printList(session.table(), false);
      if (status == Ok && session.lastDeletion() && session.lastDeletion()->refused() > 0) status = Failed;
    }
  }
  // Reached by every outcome from the list onwards, so a failed command also disconnects.
  closeLink();
  return status;
}

}  // namespace

// The whole command line is parsed before any settings are read or a link is opened.
int runDataCommand(const char* name, int argc, char** argv) {
  Options o;
  if (!parse(name, argc, argv, o)) return usage();
  return run(name, o);
}

}  // namespace zadezi::cli
