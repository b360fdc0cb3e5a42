// A download of N records from quaxel-sim through the program's own data session, over a paced
// pseudo-terminal (57,600 bit/s), over TCP/IP, or over a dialled line (the simulated modem, paced):
//   ratio   = total time / (wire time of the bytes + the pauses the program must keep + the unit's)
//             (dialled line: from ダイヤル to the last record, the list read included, and the
//             dialling, as long as the modem took to CONNECT, in the denominator)
//   cpu     = CPU time of this process per record, against the wire time of one record
// Run: bench/records_download_bench [--records N] [--baud B] [--tcp [--tcp-rate BYTES] | --modem];
// prints one line of figures.
#include "records/DataSession.h"

#include "app/Cp932.h"
#include "app/QtScheduler.h"
#include "app/IniFile.h"
#include "link/HayesModemLine.h"
#include "link/TcpLink.h"
#include "link/qt/QtModemPort.h"
#include "link/WindowLink.h"
#include "link/qt/QtLinks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

using namespace zadezi;
using namespace zadezi::records;

namespace {

// Messages go to stderr, which leaves stdout to the line of figures. Answering Overwrite lets a
// download go on when a file already exists.
class NullOperator final : public Operator {
 public:
  void message(const std::string& t, const std::string&, Icon) override { std::fprintf(stderr, "%s\n", utf8(t).c_str()); }
  bool ask(const std::string&, const std::string&, Icon, Buttons) override { return false; }
  OverwriteAnswer askOverwrite(const std::string&) override { return OverwriteAnswer::Overwrite; }
  void waitBox(WaitBoxMode) override {}
};

// One object stands in for the session's view, the link's console and its sheet. The button state
// is all it has to remember.
class NullView final : public DataView, public ConsoleView, public TcpSheetView {
 public:
  void setStatus(std::string_view) override {}
  void moment(DataMoment) override {}
  void listReady(const EventListTable&, const std::string&) override {}
  void clearList() override {}
  void showConsole(std::string_view) override {}
  void setCommandControls(CommandControls) override {}
  void setStopEnabled(bool) override {}
  void setEventMonitorEnabled(bool) override {}
  void exchangeFinished(int) override {}
  void setButtons(const SheetButtons& b) override { b_ = b; }
  const SheetButtons& buttons() const override { return b_; }
  void setWatchdogTimer(bool) override {}
  SheetButtons b_;
};

// Choosing index 0 takes the first modem; the conf.ini written in main lists just one.
class NullModemView final : public ModemView {
 public:
  void setDialEnabled(bool) override {}
  void setHangUpEnabled(bool) override {}
  void setModemMenuEnabled(bool) override {}
  void callStateChanged(bool) override {}
  void showStatus(std::string_view) override {}
  int chooseModem(const std::vector<ModemConfig>&) override { return 0; }
  std::optional<ModemConfig> editConfig(const ModemConfig&) override { return std::nullopt; }
};

// Runs the event loop until cond holds or ms have passed. Links, timers and the session advance
// only while events are processed, so each wait in main goes through here once the unit has
// started. The 5 ms sleep keeps the polling out of the CPU figure, at the price of noticing the
// end a few milliseconds late. The last call of cond counts a condition met right at the deadline.
bool waitUntil(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
  return cond();
}

// User plus system time of this process; RUSAGE_SELF leaves out the simulator, which runs as a
// child process.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int records = 20, baud = 57600;
  bool tcp = false, modem = false;
  int tcpRate = 0;
  // An option with a value takes the next argument only if there is one; unknown arguments are
  // ignored.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--tcp-rate") && i + 1 < argc) tcpRate = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--records") && i + 1 < argc) records = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--baud") && i + 1 < argc) baud = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--tcp")) tcp = true;
    else if (!std::strcmp(argv[i], "--modem")) modem = true;
  }
  // The simulator is expected in the same directory as this program.
  const QString sim = QCoreApplication::applicationDirPath() + "/quaxel-sim";
  QProcess unit;
  QStringList args = {"--records", QString::number(records), "--continuous", "none", "--baud", QString::number(baud)};
  // TCP is asked for with port 0; the port to connect to is read from the simulator's output
  // below.
  args << (tcp ? QStringList{"--tcp", "0"} : modem ? QStringList{"--modem-pty", "--modem-number", "1"} : QStringList{"--pty"});
  if (tcp && tcpRate > 0) args << "--tcp-rate" << QString::number(tcpRate);
  unit.start(sim, args);
  std::string pty;
  int port = 0;
  unit.waitForStarted(5000);
  QByteArray out;
  QElapsedTimer started;
  started.start();
  // Output can arrive in pieces, so it is collected until READY appears somewhere in it, for at
  // most 30 s.
  while (!out.contains("READY") && started.elapsed() < 30000) {
    unit.waitForReadyRead(200);
    out += unit.readAllStandardOutput();
  }
  // "PTY /dev/pts/3" gives the path after four characters, "MODEM /dev/pts/3" after six. For TCP,
  // the text after the last colon is the port, so "TCP host:40123" gives 40123.
  for (const QByteArray& line : out.split('\n')) {
    const QString l = QString::fromUtf8(line).trimmed();
    if (l.startsWith(modem ? "MODEM " : "PTY ")) pty = l.mid(modem ? 6 : 4).toStdString();
    if (l.startsWith("TCP ")) port = l.section(':', -1).toInt();
  }
  if (!out.contains("READY")) {
    std::fprintf(stderr, "quaxel-sim did not start\n");
    return 1;
  }

  QTemporaryDir dir;
  QtScheduler clock;
  NullOperator op;
  NullLog log;
  NullView view;
  ProgramSettings settings;
  settings.dataPath = pathToCp932(std::filesystem::path(dir.path().toStdString()));
  settings.ugFlg = 1;
  QtSerialFactory ports;
  QtTcpSocketFactory sockets;
  LinkSettings linkSettings;
  WindowFlags windows;
  windows.dataManagementOpen = true;
  WindowLink serial(ports, clock, op, log);
  TcpLink link(sockets, clock, op, log, view, view, linkSettings, windows);
  DataSession session(clock, op, log, view, settings);
  const std::filesystem::path root(dir.path().toStdString());
  {
    // The modem settings name the simulator's pseudo-terminal, so they can be written only after
    // its path is known, and before IniFile is given the file.
    std::FILE* f = std::fopen((root / "conf.ini").c_str(), "wb");
    if (f) {
      std::fprintf(f, "[MODEMS]\r\nSIM=%s\r\n[MODEM:SIM]\r\nSPEED=%d\r\n", pty.c_str(), baud);
      std::fclose(f);
    }
  }
  IniFile ini(root / "conf.ini");
  QtModemPortFactory modems;
  NullModemView modemView;
  HayesModemLine line(modems, clock, op, log, modemView, ini);
  QElapsedTimer fromDial;
  double dialling = 0;
  // fromDial runs on to the end of the download. The part up to the connection is kept as dialling
  // and added to the ideal time below, so a slow dial does not count as lost time.
  if (modem) {
    fromDial.start();
    line.dial("1");
    if (!waitUntil([&] { return line.connected(); }, 30000)) {
      std::fprintf(stderr, "no call\n");
      return 1;
    }
    dialling = fromDial.elapsed() / 1000.0;
    session.useModem(serial, [&line]() -> ModemLine* { return &line; });
    session.setKind([] { return ConnectionKind::Modem; });
  } else if (tcp) {
    session.useTcp(link, windows.dataManagementOpen);
    link.connect("127.0.0.1", port, true);
    // The list is asked for only after the link has connected and is no longer busy, or after 10
    // s.
    waitUntil([&] { return link.isConnected() && !link.busy(); }, 10000);
  } else {
    session.useSerial(serial, "COM1", pty, PortTemplate{});
  }
  // The session needs its tick once a second; the timer fires only while waitUntil processes
  // events.
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] { session.onTick(); });
  ticks.start(1000);

  // Three ways to fail: the list read does not start, it runs longer than 60 s, or it ends without
  // a valid list.
  if (!session.list() || !waitUntil([&] { return !session.running(); }, 60000) || !session.listValid()) {
    std::fprintf(stderr, "no list\n");
    return 1;
  }
  // Selects each record of the list just read, one flag per table row.
  std::vector<bool> all(static_cast<size_t>(session.table().records()), true);
  // Taken after the list read, so the CPU figure covers the download alone.
  const double cpu0 = cpuSeconds();
  QElapsedTimer t;
  t.start();
  if (!session.download(all)) return 1;
  waitUntil([&] { return !session.running(); }, 3600 * 1000);
  // The dialled line is timed from the dial, the other two from the start of the download.
  const double total = modem ? fromDial.elapsed() / 1000.0 : t.elapsed() / 1000.0;
  const double cpu = cpuSeconds() - cpu0;
  // Without a finished download there is nothing to ask, and the count is 0.
  const int saved = session.lastDownload() ? session.lastDownload()->intact() : 0;
  const double bytes = static_cast<double>(session.received());
  // A byte takes ten bits on the line with its start and stop bits: 57,600 bit/s carry 5,760 bytes
  // a second.
  const double bytesPerSecond = baud / 10.0;
  // The program's pauses: between the two request lines, and before each further request.
  const double between = tcp ? 0.9 : 0.6, next = tcp ? 2.0 : modem ? 1.3 : 1.2;
  // 20 records over the serial line: 20 x 0.6 + 19 x 1.2 = 34.8 s. The first request has no pause
  // before it, hence records - 1.
  double pauses = records * between + (records - 1) * next;
  double unitPauses = records * 0.05;  // the unit's pause after each acknowledgement
  // TCP without a rate has no wire time to speak of; it counts as 0, and the last percentage is
  // then printed as 0 instead of dividing by it.
  double wire = tcp ? (tcpRate > 0 ? bytes / tcpRate : 0.0) : bytes / bytesPerSecond;
  if (modem) {
    // The list read and the download each wait 500 ms before their first word; the list is parsed
    // 500 ms after its terminator. The list's bytes are on the wire too.
    pauses += 0.5 + 0.5 + 0.5;
    // The list exchange adds one more pause of the unit.
    unitPauses += 0.05;
    wire += static_cast<double>(session.listText().size() + 10) / bytesPerSecond;
  }
  // A ratio of 1 means that no time was spent beyond the wire, the pauses and the dialling.
  const double ideal = wire + pauses + unitPauses + dialling;
  std::printf("%s records=%d saved=%d bytes=%.0f total=%.2fs wire=%.2fs pauses=%.2fs unit=%.2fs dialling=%.2fs "
              "ratio=%.4f cpu=%.3fs cpu/record=%.1fms (%.3f%% of a record's wire time)\n",
              tcp ? "tcp" : modem ? "modem" : "serial", records, saved, bytes, total, wire, pauses, unitPauses,
              dialling, total / ideal, cpu,
              cpu / records * 1000, wire > 0 ? 100.0 * (cpu / records) / (wire / records) : 0.0);
  // Hanging up needs the simulated modem, so it comes before the quit command, and the wait gives
  // the line time to become idle.
  if (modem) {
    line.hangUp();
    waitUntil([&] { return line.state() == HayesModemLine::State::Idle; }, 10000);
  }
  unit.write("quit\n");
  unit.waitForFinished(3000);
  // Success means that as many records were saved intact as --records asked for, so a script can
  // rely on the exit code.
  return saved == records ? 0 : 1;
}
