// Latency of the event monitor: from the unit's write of a notification to the value line shown,
// over 1,000 notifications per channel, every channel through the real window and the program's
// real links: UDP, the TCP server and the TCP/IP link on loopback, COM on a pseudo-terminal.
// Prints the median, the 99th percentile and the worst per channel.
//   monitor_latency_bench [N]        latency per channel
//   monitor_latency_bench flood [N]  N notifications over UDP into the window at 100,000 a minute
#include "app/Cp932.h"
#include "app/OperationLog.h"
#include "app/QtScheduler.h"
#include "link/UnitLinks.h"
#include "link/qt/QtLinks.h"
#include "monitor/EventMonitor.h"
#include "monitor/ui/EventMonitorWindow.h"
#include "ui_UD_DUDP.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace zadezi;

namespace {

class QuietOperator final : public Operator {
 public:
  void message(const std::string&, const std::string&, Icon) override {}
  bool ask(const std::string&, const std::string&, Icon, Buttons) override { return false; }
  OverwriteAnswer askOverwrite(const std::string&) override { return OverwriteAnswer::Cancel; }
  void waitBox(WaitBoxMode) override {}
};

class NoView final : public EventMonitorView {
 public:
  void showLine(int control, const std::string& cp932) override {
    if (control == control::PeakLine) peak = cp932;
  }
  void showMessages(const std::string&) override {}
  void notice(const std::string&, const std::string&, Icon) override {}
  std::string peak;
};

std::string notice(int i) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "EQUAK,ST01,%03d,2026/01/02 03:04:05,4,4.0,3.0,%d.5\r\nETR\r\n", i % 1000,
                i % 50000 + 1);
  return buf;
}
// As "%20g" shows it: six significant digits, so the peaks stay below 100,000.
std::string peakText(int i) { return std::string(" ").append(std::to_string(i % 50000 + 1)).append(".5"); }

// Writes notification i, then runs the event loop until shown(i); returns the microseconds.
struct Channel {
  const char* name;
  std::function<void(const std::string&)> write;
  std::function<bool(int)> shown;
};

void measure(const Channel& c, int n) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    QElapsedTimer t;
    t.start();
    c.write(notice(i));
    while (!c.shown(i)) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      if (t.elapsed() > 5000) {
        std::printf("%-11s notification %d not shown within 5 s\n", c.name, i);
        return;
      }
    }
    us.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
  }
  std::vector<double> sorted = us;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%-11s n=%d  median %8.1f us  p99 %8.1f us  worst %8.1f us\n", c.name, n, sorted[sorted.size() / 2],
              sorted[sorted.size() * 99 / 100], sorted.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const bool flood = argc > 1 && std::string(argv[1]) == "flood";
  const int n = argc > 1 + flood ? std::atoi(argv[1 + flood]) : (flood ? 100000 : 1000);
  QTemporaryDir dir;
  NullLog log;
  QuietOperator op;
  QtScheduler scheduler;
  AppContext ctx(dir.path().toStdString(), log, op, scheduler);
  ctx.settings.logDisp = 1;  // the latest value: every notification changes the line
  ctx.settings.qxv = 2;
  ctx.settings.logTime = 4;  // kept always: no display reset in the middle of a run
  ctx.windows.eventMonitorOpen = true;
  UnitLinks links(ctx, QtLinkFactories());

  if (flood) {
    // 1,667 a second, in bursts every 30 ms; the window must keep up and stay bounded.
    ctx.windows.eventMonitorOpen = true;  // the main window sets it before each opening
    EventMonitorWindow w(ctx, links);
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 port = probe.localPort();
    probe.close();
    w.ui().udpPortEdit->setText(QString::number(port));
    w.ui().udpStartButton->click();
    w.show();
    QUdpSocket unit;
    QElapsedTimer t;
    t.start();
    int sent = 0;
    long long worstTurn = 0;
    while (sent < n) {
      const int due = std::min<long long>(n, t.elapsed() * 100000 / 60000 + 1);
      for (; sent < due; ++sent) {
        const std::string m = notice(sent);
        unit.writeDatagram(m.data(), static_cast<qint64>(m.size()), QHostAddress::LocalHost, port);
      }
      // The window's own event loop runs until the next burst is due (no busy waiting here, so
      // the CPU figure is the window's).
      QElapsedTimer turn;
      turn.start();
      QEventLoop loop;
      QTimer::singleShot(30, &loop, &QEventLoop::quit);
      loop.exec();
      worstTurn = std::max(worstTurn, turn.elapsed() - 30);
    }
    QEventLoop drain;
    QTimer::singleShot(2000, &drain, &QEventLoop::quit);
    drain.exec();
    const bool last = w.ui().peakLine->text().endsWith(QString::fromStdString(peakText(n - 1)));
    std::printf("flood: %d sent in %.1f s, last shown: %s, box %lld lines, worst delay of a burst %lld ms\n", n,
                t.elapsed() / 1000.0, last ? "yes" : "no", static_cast<long long>(w.ui().messageBox->blockCount()),
                worstTurn);
    return 0;
  }
  {  // UDP, through the window
    ctx.windows.eventMonitorOpen = true;  // the main window sets it before each opening
    EventMonitorWindow w(ctx, links);
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 port = probe.localPort();
    probe.close();
    w.ui().udpPortEdit->setText(QString::number(port));
    w.ui().udpStartButton->click();
    QUdpSocket unit;
    measure({"UDP",
             [&](const std::string& m) {
               unit.writeDatagram(m.data(), static_cast<qint64>(m.size()), QHostAddress::LocalHost, port);
             },
             [&](int i) { return w.ui().peakLine->text().endsWith(QString::fromStdString(peakText(i))); }},
            n);
  }
  {  // TCP server, through the window
    ctx.windows.eventMonitorOpen = true;  // the main window sets it before each opening
    EventMonitorWindow w(ctx, links);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    w.ui().tcpServerPortEdit->setText(QString::number(port));
    w.ui().serverStartButton->click();
    QTcpSocket unit;
    unit.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    unit.connectToHost(QHostAddress::LocalHost, port);
    unit.waitForConnected(5000);
    measure({"TCP server",
             [&](const std::string& m) {
               unit.write(m.data(), static_cast<qint64>(m.size()));
               unit.flush();
             },
             [&](int i) { return w.ui().peakLine->text().endsWith(QString::fromStdString(peakText(i))); }},
            n);
  }
  {  // TCP client: the unit's server pushes over the TCP/IP link, through the window
    QTcpServer unitServer;
    unitServer.listen(QHostAddress::LocalHost, 0);
    links.tcp().connect("127.0.0.1", unitServer.serverPort(), true);
    unitServer.waitForNewConnection(5000);
    QTcpSocket* unit = unitServer.nextPendingConnection();
    QElapsedTimer ready;
    ready.start();
    while (!(links.tcp().state().linkReady && !links.tcp().busy()) && ready.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ctx.settings.qxv = 1;
    ctx.windows.eventMonitorOpen = true;  // the main window sets it before each opening
    EventMonitorWindow w(ctx, links);
    w.ui().tcpStartButton->click();
    unit->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    measure({"TCP client",
             [&](const std::string& m) {
               unit->write(m.data(), static_cast<qint64>(m.size()));
               unit->flush();
             },
             [&](int i) { return w.ui().peakLine->text().endsWith(QString::fromStdString(peakText(i))); }},
            n);
    w.ui().tcpStopButton->click();
    links.tcp().shutdown();
  }
  {  // COM: a pseudo-terminal, read on arrival in 12-byte pieces, through the window
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    ctx.settings.devicePaths[0] = name;
    ctx.settings.com = 0;
    ctx.windows.eventMonitorOpen = true;  // the main window sets it before each opening
    EventMonitorWindow w(ctx, links);
    w.ui().comCombo->setCurrentIndex(0);
    w.ui().comStartButton->click();
    measure({"COM (pty)", [&](const std::string& m) { (void)!::write(master, m.data(), m.size()); },
             [&](int i) { return w.ui().peakLine->text().endsWith(QString::fromStdString(peakText(i))); }},
            n);
    w.ui().comStopButton->click();
    ::close(slave);
    ::close(master);
  }
  return 0;
}
