// zadezi-cli monitor: the event monitor's receivers without the window. One line per
// notification and per end summary, as the window shows them, or one JSON object per message;
// each is flushed at once, so the output can feed an alerting or archiving program.
//   exit 0: --count messages seen, or interrupted (SIGINT, SIGTERM)
//        2: usage      3: the channel could not be opened
#include "Commands.h"
#include "Stderr.h"

#include "app/Cp932.h"
#include "app/IniFile.h"
#include "app/OperationLog.h"
#include "app/ProgramSettings.h"
#include "app/TextUtil.h"
#include "link/qt/QtLinks.h"
#include "monitor/EventMonitor.h"
#include "monitor/PushedWaveformSave.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace zadezi::cli {
namespace {

enum Status { Ok = 0, Usage = 2, ChannelFailed = 3 };

int usage() {
  std::fputs("usage: zadezi-cli monitor (--com COMn | --udp PORT | --tcp-server PORT | --tcp HOST:PORT)"
             " [--json] [--count N] [--verbose]\n",
             stderr);
  return Usage;
}

void errUtf8(const std::string& utf8Text) { std::fprintf(stderr, "zadezi-cli: %s\n", utf8Text.c_str()); }

// The window's lines are not shown; notices go to stderr.
class NoWindow final : public EventMonitorView {
 public:
  void showLine(int, const std::string&) override {}
  void showMessages(const std::string&) override {}
  void notice(const std::string& text, const std::string&, Icon) override { errUtf8(utf8(text)); }
};

std::string json(std::string_view utf8Text) {
  std::string out = "\"";
  for (unsigned char c : utf8Text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// JSON has no way to write NaN or infinity, so a value that is not finite becomes null and the
// object stays parsable.
std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string held(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Splits at line feeds and drops one carriage return before each. Empty lines inside the text are
// kept, but a final line feed adds no empty entry: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view l = text.substr(0, lf);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.emplace_back(l);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return out;
}

// A summary is built from m.shown, and the JSON of a notification from m.text. The plain line of a
// notification comes from core.state() instead, so call this while m is being delivered, before a
// later message can change that state.
std::string describe(const CutMessage& m, const EventMonitor& core, bool asJson) {
  if (m.kind == EventKind::Summary) {
    const auto summary = lines(m.shown);
    std::string out;
    if (asJson) {
      out = "{\"keyword\":\"EQEND\",\"summary\":[";
      for (size_t i = 0; i < summary.size(); ++i) out += (i ? "," : "") + json(utf8(summary[i]));
      return out + "]}";
    }
    out = "EQEND";
    for (const auto& l : summary) out += " | " + utf8(l);
    return out;
  }
  // The fields as sent, the last one to the end of its line.
  std::string body = m.text.substr(0, m.text.find('\r'));
  std::vector<std::string> fields;
  NextToken next(body, ',');
  while (auto f = next()) fields.emplace_back(*f);
  // A message with too few fields reads as empty strings past its end, so the fixed keys below are
  // present in the object whatever its length.
  auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  if (asJson) {
    // Fields 3 to 7, counted from 0, get keys of their own; "fields" repeats the whole list as
    // sent, so a reader can still reach the others.
    std::string out = "{\"keyword\":\"EQUAK\",\"time\":" + json(utf8(field(3))) + ",\"class\":" +
                      json(utf8(field(4))) + ",\"intensity\":" + number(ReadEventDecimal(field(5))) +
                      ",\"si\":" + number(ReadEventDecimal(field(6))) + ",\"peak\":" +
                      number(ReadEventDecimal(field(7))) + ",\"fields\":[";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out += ',';
      out += json(utf8(fields[i]));
    }
    return out + "]}";
  }
  // The values the window holds, in its order.
  const EventDisplayState& s = core.state();
  return utf8(sj("地震感知時刻 ") + formatCivil(s.detection) + sj("  震度階相当値 ") + s.classText +
              sj("  計測震度相当値 ") + held(s.intensity) + sj("  ＳＩ値 ") + held(s.si) + sj("  最大加速度 ") +
              held(s.peak));
}

// A signal handler may call only a few functions, and write() is one of them while
// QCoreApplication::exit() is not. The handler therefore writes one byte to this pipe, and the
// notifier in runMonitor() turns it into an ordinary event.
int signalPipe[2] = {-1, -1};
void onSignal(int) {
  const char c = 1;
  (void)!::write(signalPipe[1], &c, 1);
}

// The whole text must be the number: in "80x" the x is left over and the port is refused. port is
// overwritten even when the result is false, so use it only after true.
bool parsePort(const std::string& text, int& port) {
  size_t used = 0;
  port = ReadSaturatedInt(text, &used);
  return used == text.size() && port >= 1 && port <= 65535;
}

}  // namespace

// Works in a fixed order: arguments, core and its callbacks, signals and tick, then the one link,
// then the event loop until something calls exit(). argv begins with the first option, not with a
// program name, and an option that lacks its value falls through to usage().
int runMonitor(int argc, char** argv) {
  std::string com, udpArg, serverArg, tcpArg;
  bool asJson = false, verbose = false;
  long count = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--com" && i + 1 < argc) com = argv[++i];
    else if (a == "--udp" && i + 1 < argc) udpArg = argv[++i];
    else if (a == "--tcp-server" && i + 1 < argc) serverArg = argv[++i];
    else if (a == "--tcp" && i + 1 < argc) tcpArg = argv[++i];
    else if (a == "--json") asJson = true;
    else if (a == "--verbose") verbose = true;
    else if (a == "--count" && i + 1 < argc) count = std::atol(argv[++i]);
    else return usage();
  }
  // Exactly one source must be named. An option given an empty value counts as not given, so --udp
  // "" alone ends in usage().
  if (int(!com.empty()) + int(!udpArg.empty()) + int(!serverArg.empty()) + int(!tcpArg.empty()) != 1 || count < 0)
    return usage();

  const std::filesystem::path workDir = QDir::currentPath().toStdString();
  const IniFile ini(workDir / "conf.ini");
  // A missing conf.ini is no error; the run then goes on with the default settings.
  const ProgramSettings program = std::filesystem::exists(ini.path())
                                      ? readProgramSettings(ini, pathToCp932(workDir))
                                      : ProgramSettings{};
  MonitorSettings settings;
  settings.displayMode = program.logDisp;
  settings.holdSeconds = holdSecondsForIndex(program.logTime);
  settings.rcvTime = program.rcvTime;
  settings.sp0 = 0;  // the lines are the output here
  StderrLog log(verbose);
  NoWindow view;
  EventMonitor core(settings, log, view);
  core.open();

  long seen = 0;
  core.onMessage = [&](const CutMessage& m) {
    std::fputs((describe(m, core, asJson) + "\n").c_str(), stdout);
    std::fflush(stdout);
    // Without --count the test stops at count > 0, seen stays 0, and the run lasts until a signal
    // or a link failure.
    if (count > 0 && ++seen >= count) QCoreApplication::exit(Ok);
  };
  // Pushed records (COM) are saved in DATAPATH, as the window saves them.
  core.onWaveform = [&](const PushedWaveform& w) {
    // An empty dataPath means the working directory.
    const auto folder = pathFromCp932(program.dataPath.empty() ? pathToCp932(workDir) : program.dataPath);
    if (auto file = SavePushedWaveform(folder, w, log)) errUtf8("EWAVE saved " + utf8(pathToCp932(*file)));
    else errUtf8("EWAVE not saved (see the log with --verbose)");
  };

  // An interrupt ends the run like --count does, after the last line has gone out.
  if (::pipe(signalPipe) != 0) return ChannelFailed;
  // The byte is not read from the pipe, which does no harm because its first arrival already ends
  // the run.
  QSocketNotifier interrupted(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&interrupted, &QSocketNotifier::activated, [] { QCoreApplication::exit(Ok); });
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { core.TimerTick(); });
  tick.start(1000);

  QtUdpSocketFactory udpSockets;
  QtTcpServerFactory servers;
  QtTcpSocketFactory sockets;
  QtSerialFactory serial;
  // Declared after core, so they are destroyed before the object their callbacks refer to, on the
  // early returns as well.
  std::unique_ptr<UdpSocket> udp;
  std::unique_ptr<TcpServer> server;
  std::unique_ptr<TcpSocket> peer;
  std::unique_ptr<SerialLink> port;
  std::string collected;  // the TCP client's replies, as the link collects them
  int p = 0;

  if (!udpArg.empty()) {
    if (!parsePort(udpArg, p)) return usage();
    udp = udpSockets.create();
    if (!udp || !udp->bind(p)) {
      errUtf8(utf8(sj("UDP受信ポート番号の指定に失敗(bind)")) + (udp ? ": " + udp->errorText() : ""));
      return ChannelFailed;
    }
    udp->onDatagram = [&](std::string_view d) { core.onStreamBytes(d); };
  } else if (!serverArg.empty()) {
    if (!parsePort(serverArg, p)) return usage();
    server = servers.create();
    if (!server || !server->listen(p, 1)) {
      errUtf8(utf8(sj("受信ポート番号の指定に失敗(bind)")) + (server ? ": " + server->errorText() : ""));
      return ChannelFailed;
    }
    server->onAccepted = [&](std::unique_ptr<TcpSocket> s) {
      if (peer) peer->close();  // a new connection replaces the old one
      s->onBytes = [&](std::string_view b) { core.onStreamBytes(b); };
      s->onClosed = [&] { QTimer::singleShot(0, [&] { peer.reset(); }); };
      peer = std::move(s);
    };
  } else if (!tcpArg.empty()) {
    // The last colon divides host and port, so a host that contains colons keeps them: "::1:5000"
    // gives "::1" and 5000.
    const auto colon = tcpArg.rfind(':');
    if (colon == std::string::npos || !parsePort(tcpArg.substr(colon + 1), p)) return usage();
    peer = sockets.create();
    if (!peer || !peer->connectTo(tcpArg.substr(0, colon), p)) {
      errUtf8(utf8(sj("サーバへの接続に失敗しました。")));
      return ChannelFailed;
    }
    core.setTcpClientReception(true);
    // The outcome of the connection arrives here, while the loop runs; connectTo() returning true
    // does not yet mean connected.
    peer->onConnected = [&](int error) {
      if (error == 0) return;
      errUtf8(utf8(sj("接続できません")));
      QCoreApplication::exit(ChannelFailed);
    };
    peer->onBytes = [&](std::string_view b) {
      core.onTcpClientChunk();
      // Tested before appending: when the new chunk would go past the limit, the text collected so
      // far is dropped and this chunk starts the buffer afresh.
      if (collected.size() + b.size() > EventCollectCapacity) {
        errUtf8("received text past its limit was thrown away");
        collected.clear();
      }
      collected.append(b);
      // The search covers all the collected text, not just the new chunk, so an end mark split
      // over two chunks, such as "ET" and then "R\r\n", is still found.
      if (collected.find("ETR\r\n") != std::string::npos || collected.find("\nEND") != std::string::npos)
        core.onTcpClientText(collected);
    };
    peer->onClosed = [&] {
      errUtf8(utf8(sj("TCP接続:ネットワークが切断されました。")));
      QCoreApplication::exit(ChannelFailed);
    };
  } else {
    int n = 0;
    // The prefix must be all capitals or all small letters; any other text leaves n at 0 and ends
    // in usage(). COM3 gives 3, and devicePath() is then asked for index 2.
    if (com.size() >= 4 && (com.rfind("COM", 0) == 0 || com.rfind("com", 0) == 0)) n = std::atoi(com.c_str() + 3);
    if (n < 1 || n > kComPortCount) return usage();
    SerialOpenResult opened = serial.open(program.devicePath(n - 1), program.portTemplate, MonitorReadSize);
    if (opened.status != SerialOpenResult::Opened) {
      errUtf8(utf8(sj(opened.status == SerialOpenResult::OpenFailed ? "ポートのオープンに失敗しました。"
                                                                 : "ポートの初期化に失敗しました。")) +
          " " + opened.reason);
      return ChannelFailed;
    }
    port = std::move(opened.link);
    port->discard();
    // Called before onBytes is set, so no piece can reach the core ahead of it.
    core.comStarted();
    // The COM receiver reads 12 bytes at a time; its rules are written for such pieces.
    port->onBytes = [&](std::string_view piece) { core.onComPiece(piece); };
    port->onFailure = [&](const std::string& reason) {
      errUtf8("ERROR: ReadFile " + reason);
      QCoreApplication::exit(ChannelFailed);
    };
  }
  // Returns what was passed to exit(): Ok from the count or a signal, ChannelFailed from a link
  // callback.
  const int status = QCoreApplication::exec();
  core.flushLosses();
  // With the default handling back, another interrupt during the closing below ends the process at
  // once.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // status is already fixed here, so a callback that close() may trigger can still print a message
  // but cannot change the exit code.
  if (udp) udp->close();
  if (server) server->close();
  if (peer) peer->close();
  if (port) port->close();
  return status;
}

}  // namespace zadezi::cli
