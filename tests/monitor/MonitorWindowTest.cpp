// The event monitor window as the operator meets it, with real sockets and the simulated unit
// pushing its notifications.
#include "Fakes.h"
#include "FreePorts.h"
#include "LinkFakes.h"
#include "Sim.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/QtScheduler.h"
#include "link/TcpLink.h"
#include "link/UnitLinks.h"
#include "link/qt/QtLinks.h"
#include "records/WaveformFile.h"
#include "monitor/ui/EventMonitorWindow.h"
#include "ui_UD_DUDP.h"

#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <sstream>

namespace zadezi {
namespace {

using test::freeTcpPort;
using test::freeUdpPort;
using test::waitUntil;

class MonitorWindowTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  QtScheduler scheduler;  // real sockets and ports: real time
  test::FakeWallClock clock{QDateTime(QDate(2005, 1, 2), QTime(3, 4, 5))};
  AppContext app{dir.path(), log, op, scheduler, clock};
  UnitLinks links{app, QtLinkFactories()};
  std::unique_ptr<EventMonitorWindow> window;

  void open() {
    app.settings.dataPath = pathToCp932(dir.path());
    app.windows.eventMonitorOpen = true;
    links.refreshSettings();
    window = std::make_unique<EventMonitorWindow>(app, links);
  }
  // The TCP/IP link connected to the unit without login.
  void connectLink(int port) {
    links.tcp().connect("127.0.0.1", port, true);
    ASSERT_TRUE(waitUntil([&] { return links.tcp().state().linkReady && !links.tcp().busy(); }));
  }
  // The received-lines log of the simulated unit, as its lines.
  int rxCount(const std::filesystem::path& rx, const std::string& escapedLine) {
    std::istringstream in(test::readFile(rx));
    int n = 0;
    for (std::string l; std::getline(in, l);)
      if (l.size() >= escapedLine.size() && l.compare(l.size() - escapedLine.size(), escapedLine.size(), escapedLine) == 0) ++n;
    return n;
  }
  Ui::EventMonitorDialog& ui() { return window->ui(); }
  // Starts the UDP channel on a free port: the port, or 0 when the channel did not start.
  int startUdp() {
    const int port = freeUdpPort();
    ui().udpPortEdit->setText(QString::number(port));
    ui().udpStartButton->click();
    return window->udpPort() == port ? port : 0;
  }
  // The same for the TCP server channel.
  int startServer() {
    const int port = freeTcpPort();
    ui().tcpServerPortEdit->setText(QString::number(port));
    ui().serverStartButton->click();
    return window->serverPort() == port ? port : 0;
  }
  std::string line(QLabel* l) { return l->text().toStdString(); }
  std::string box() { return ui().messageBox->toPlainText().toStdString(); }
  bool logged(const std::string& utf8Line) {
    return std::find(log.lines.begin(), log.lines.end(), utf8Line) != log.lines.end();
  }
};

TEST_F(MonitorWindowTest, OpensWithLabelsListsAndTheChannelsTheUnitOffers) {
  app.settings.qxv = 1;
  app.settings.logTime = 4;
  app.settings.rcvTime = 3;
  open();
  EXPECT_EQ(window->windowTitle().toStdString(), "地震発生情報");
  EXPECT_EQ(line(ui().detectionLine), "  地震感知時刻");
  EXPECT_EQ(ui().comCombo->count(), 20);
  EXPECT_EQ(ui().comCombo->itemText(19).toStdString(), "COM20");
  EXPECT_EQ(ui().holdTimeCombo->currentText().toStdString(), "常に保持");
  EXPECT_EQ(ui().intervalCombo->currentText().toStdString(), "3");
  EXPECT_FALSE(ui().intervalCombo->isEnabled());
  EXPECT_EQ(ui().udpPortEdit->text().toStdString(), "5000");
  EXPECT_EQ(ui().tcpServerPortEdit->text().toStdString(), "5001");
  EXPECT_TRUE(ui().udpStartButton->isEnabled());
  EXPECT_TRUE(ui().comStartButton->isEnabled());
  EXPECT_FALSE(ui().tcpStartButton->isEnabled());  // no TCP/IP link
  EXPECT_FALSE(ui().serverStartButton->isEnabled());
  EXPECT_FALSE(ui().tcpServerPortEdit->isEnabled());
  EXPECT_FALSE(ui().triggerButton->isEnabled());
  EXPECT_TRUE(ui().autoLogCombo->isHidden());
  EXPECT_TRUE(logged("地震発生情報表示\r\n"));

  window.reset();
  app.settings.qxv = 2;
  open();
  EXPECT_TRUE(ui().serverStartButton->isEnabled());
  EXPECT_TRUE(ui().tcpServerPortEdit->isEnabled());
  EXPECT_FALSE(ui().tcpStartButton->isEnabled());
}

TEST_F(MonitorWindowTest, PortZeroOrTooLargeIsRefusedAsABindFailure) {
  app.settings.qxv = 2;
  open();
  for (const char* port : {"0", "65536", "x"}) {
    ui().udpPortEdit->setText(port);
    ui().udpStartButton->click();
    ui().tcpServerPortEdit->setText(port);
    ui().serverStartButton->click();
  }
  EXPECT_EQ(window->udpPort(), 0);
  EXPECT_EQ(window->serverPort(), 0);
  EXPECT_TRUE(ui().udpStartButton->isEnabled());
  EXPECT_EQ(std::count(op.shown.begin(), op.shown.end(), "UDP受信ポート番号の指定に失敗(bind)"), 3);
  EXPECT_EQ(std::count(op.shown.begin(), op.shown.end(), "受信ポート番号の指定に失敗(bind)"), 3);
  EXPECT_EQ(std::count(op.shown.begin(), op.shown.end(), "TCP接続に失敗しました。"), 3);
  EXPECT_TRUE(logged("地震発生情報: 接続失敗 (UDP)\r\n"));
  EXPECT_FALSE(window->timerRunning());
}

TEST_F(MonitorWindowTest, HoldTimeChoiceStartsTheTimer) {
  open();
  EXPECT_FALSE(window->timerRunning());
  ui().holdTimeCombo->activated(1);
  EXPECT_TRUE(window->timerRunning());
}

TEST_F(MonitorWindowTest, UdpQuakeFromTheSimulatorThenLogSave) {
  open();
  const int port = startUdp();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(ui().comStartButton->isEnabled());
  EXPECT_TRUE(ui().udpStopButton->isEnabled());
  test::Sim sim({"--udp-push", QString("127.0.0.1:%1").arg(port), "--seed", "3"});
  ASSERT_TRUE(sim.ready);
  sim.control("quake 3");
  ASSERT_TRUE(waitUntil([&] { return box().find("EQUAK") == std::string::npos && box().find("Records") != std::string::npos; }, 20000))
      << box();
  // Every notification appended in order, the summary last.
  EXPECT_NE(box().find("ST0001,001,"), std::string::npos) << box();
  EXPECT_LT(box().find("ST0001,001,"), box().find("Trigger Time"));
  EXPECT_NE(line(ui().detectionLine).find("/"), std::string::npos);
  EXPECT_FALSE(line(ui().largeClass).empty());
  EXPECT_TRUE(window->core().state().ended || !window->core().state().eventActive);

  ui().saveLogButton->click();
  const auto saved = dir / "050102030405__EQ_LOG.txt";
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(test::readFile(saved), toCp932(ui().messageBox->toPlainText().replace("\n", "\r\n")));

  ui().udpStopButton->click();
  EXPECT_EQ(window->udpPort(), 0);
  EXPECT_TRUE(logged("地震発生情報: 停止 (UDP)\r\n"));
}

TEST_F(MonitorWindowTest, TcpServerTakesTheUnitsPushesAndANewConnectionReplacesTheOld) {
  app.settings.qxv = 2;
  open();
  const int port = startServer();
  ASSERT_NE(port, 0);

  QTcpSocket first;
  first.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(first.waitForConnected(5000));
  waitUntil([] { return false; }, 200);
  QTcpSocket second;
  second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(second.waitForConnected(5000));
  ASSERT_TRUE(waitUntil([&] { return first.state() == QAbstractSocket::UnconnectedState; }, 5000));
  // Two messages in one write, the summary's own "END\r\n" inside "EQEND\r\n" included.
  second.write(sj("EQUAK,ST9,1,2005/01/02 03:04:05,5強,5.2,20.1,300.5\r\nETR\r\n"
                  "EQEND\r\nJMA,5強\r\nEND\r\n").c_str());
  ASSERT_TRUE(waitUntil([&] { return box().find("JMA,5強") != std::string::npos; }));
  EXPECT_EQ(line(ui().largeClass), "5強");
  EXPECT_EQ(box(), "ST9,1,2005/01/02 03:04:05,5強,5.2,20.1,300.5\nJMA,5強\n");
  second.close();

  test::Sim sim({"--tcp-push", QString("127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(sim.ready);
  sim.control("quake 2");
  ASSERT_TRUE(waitUntil([&] { return box().find("Records") != std::string::npos; }, 20000)) << box();
  EXPECT_NE(box().find("ST0001,"), std::string::npos);
  ui().serverStopButton->click();
  EXPECT_EQ(window->serverPort(), 0);
  EXPECT_TRUE(ui().serverStartButton->isEnabled());
}

// The window during a quake, held values in display mode 0: the largest of each quantity stays.
// With ZADEZI_SCREENSHOT set, the window is also saved there as a PNG.
TEST_F(MonitorWindowTest, DuringAQuakeTheLargestValuesStay) {
  app.settings.qxv = 2;
  open();
  const int port = startUdp();
  ASSERT_NE(port, 0);
  QUdpSocket unit;
  auto send = [&](const std::string& utf8Text) {
    const std::string bytes = sj(utf8Text);
    unit.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                       static_cast<quint16>(port));
  };
  send("EQUAK,ST0001,001,2026/01/13 21:31:13,4,4.1,3.2,38.1\r\nETR\r\n");
  send("EQUAK,ST0001,002,2026/01/13 21:31:14,5強,5.3,12.4,164.7\r\nETR\r\n"
       "EQUAK,ST0001,003,2026/01/13 21:31:15,5弱,4.9,14.0,120.2\r\nETR\r\n");
  ASSERT_TRUE(waitUntil([&] { return box().find("ST0001,003") != std::string::npos; }));
  auto blanks = [](int n) { return std::string(static_cast<size_t>(n), ' '); };
  EXPECT_EQ(line(ui().detectionLine), "  地震感知時刻" + blanks(12) + "2026/1/13 21:31:12");
  EXPECT_EQ(line(ui().largeClass), "5強");
  EXPECT_EQ(line(ui().intensityLine), "  計測震度相当値" + blanks(30) + "5.3");
  EXPECT_EQ(line(ui().siLine), "  ＳＩ値" + blanks(46) + "14");
  EXPECT_EQ(line(ui().peakLine), "  最大加速度" + blanks(34) + "164.7");
  if (const char* out = std::getenv("ZADEZI_SCREENSHOT")) {
    window->show();
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(out)));
  }
}

// A scripted quake packed two messages a datagram: the class order, an equal value that does
// not replace, and a gap longer than RCVTIME that corrects the detection time.
TEST_F(MonitorWindowTest, ScriptedQuakeHoldsAndCorrects) {
  open();
  const int port = startUdp();
  ASSERT_NE(port, 0);
  const auto script = dir / "quake.txt";
  test::writeFile(script,
                  "0 EQUAK 5+ 5.2 20.1 300.5\n"
                  "1000 EQUAK 5- 5.2 12.0 150\n"
                  "3000 EQUAK 4 3.0 2.0 40\n"
                  "500 EQEND\n");
  test::Sim sim({"--udp-push", QString("127.0.0.1:%1").arg(port), "--push-pack", "2"});
  ASSERT_TRUE(sim.ready);
  sim.control("script " + script.string());
  ASSERT_TRUE(waitUntil([&] { return box().find("Records,0") != std::string::npos; }, 20000)) << box();
  EXPECT_EQ(line(ui().largeClass), "5強");
  EXPECT_NE(line(ui().peakLine).find(" 300.5"), std::string::npos);
  EXPECT_NE(line(ui().intensityLine).find(" 5.2"), std::string::npos);
  EXPECT_TRUE(logged("地震発生情報: 修正しました\r\n"));
  // The detection time is now the late notification's stamp minus one second.
  const size_t at = box().find(",003,");
  ASSERT_NE(at, std::string::npos);
  const std::string stamp = box().substr(at + 5, 19);
  QDateTime t = QDateTime::fromString(QString::fromStdString(stamp), "yyyy/MM/dd HH:mm:ss").addSecs(-1);
  EXPECT_NE(line(ui().detectionLine).find(t.toString("yyyy/M/d HH:mm:ss").toStdString()), std::string::npos)
      << line(ui().detectionLine) << " " << stamp;
}

// A datagram is read whole: 24 notifications and the summary packed into one datagram of more
// than 1,400 bytes all arrive, and nothing is logged as lost.
TEST_F(MonitorWindowTest, LongDatagramArrivesWhole) {
  open();
  const int port = startUdp();
  ASSERT_NE(port, 0);
  const auto script = dir / "quake.txt";
  std::string lines;
  for (int i = 0; i < 24; ++i) lines += "0 EQUAK 5+ 5.2 20.1 300.5\n";
  test::writeFile(script, lines + "0 EQEND\n");
  test::Sim sim({"--udp-push", QString("127.0.0.1:%1").arg(port), "--push-pack", "30"});
  ASSERT_TRUE(sim.ready);
  sim.control("script " + script.string());
  ASSERT_TRUE(waitUntil([&] { return box().find("Records,") != std::string::npos; }, 20000)) << box();
  for (int i = 1; i <= 24; ++i) {
    char seq[8];
    std::snprintf(seq, sizeof seq, ",%03d,", i);
    EXPECT_NE(box().find(seq), std::string::npos) << seq << " missing from\n" << box();
  }
  window->core().flushLosses();
  for (const std::string& l : log.lines) EXPECT_EQ(l.find("破棄"), std::string::npos) << l;
  for (const std::string& l : log.lines) EXPECT_EQ(l.find("受信できませんでした"), std::string::npos) << l;
}

// The COM channel on the unit's serial line: the remote trigger goes out once however often it is
// pressed, the quake it starts is shown, its summary too, and the record pushed after it is saved
// in the data folder and passes the record checks.
TEST_F(MonitorWindowTest, ComTriggerQuakeSummaryAndPushedRecord) {
  const auto rx = dir / "rx.txt";
  test::Sim sim({"--pty", "--fast", "--quake-length", "3", "--rx-log", QString::fromStdString(rx.string())});
  ASSERT_TRUE(sim.ready);
  app.settings.devicePaths[2] = sim.pty;
  app.settings.com = 2;
  app.settings.qxv = 1;
  open();
  ui().comCombo->setCurrentIndex(2);
  ui().comStartButton->click();
  ASSERT_TRUE(ui().comStopButton->isEnabled()) << (op.shown.empty() ? "" : op.shown.back());
  EXPECT_FALSE(ui().udpStartButton->isEnabled());
  EXPECT_TRUE(ui().triggerButton->isEnabled());
  ui().triggerButton->click();
  ui().triggerButton->click();
  ASSERT_TRUE(waitUntil([&] { return box().find("Records,") != std::string::npos; }, 30000)) << box();
  EXPECT_EQ(rxCount(rx, "pty RTTRG\\r\\n"), 1) << test::readFile(rx);
  // Newest first: the summary on top, the first notification at the bottom.
  EXPECT_EQ(box().rfind("Trigger Time,", 0), 0u) << box();
  EXPECT_NE(box().find("ST0001,001,"), std::string::npos) << box();
  EXPECT_NE(line(ui().detectionLine).find("/"), std::string::npos);
  std::filesystem::path saved;
  ASSERT_TRUE(waitUntil([&] {
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().extension() == ".csv") saved = e.path();
    return !saved.empty();
  }, 60000));
  waitUntil([] { return false; }, 300);  // the rename is complete once the file is there
  const std::string record = test::readFile(saved);
  records::WaveformHeader header;
  EXPECT_TRUE(records::ValidateWaveformText(record, records::ValidateMode::Download, records::CheckSink{log}, header))
      << saved;
  EXPECT_TRUE(saved.filename().string().ends_with("_ST0001.csv")) << saved;
  ui().comStopButton->click();
  EXPECT_FALSE(ui().comStartButton->isEnabled());  // back once the receiver has ended
  ASSERT_TRUE(waitUntil([&] { return ui().comStartButton->isEnabled(); }));
  EXPECT_TRUE(logged("地震発生情報: 停止 (COM)\r\n"));
}

// Closing during COM reception ends the receiver and releases the port once; the next window
// opens it again.
TEST_F(MonitorWindowTest, ClosingDuringComReceptionReleasesThePort) {
  test::Sim sim({"--pty", "--fast"});
  ASSERT_TRUE(sim.ready);
  app.settings.devicePaths[0] = sim.pty;
  for (int round = 0; round < 2; ++round) {
    open();
    ui().comCombo->setCurrentIndex(0);
    ui().comStartButton->click();
    ASSERT_TRUE(ui().comStopButton->isEnabled()) << round << (op.shown.empty() ? "" : op.shown.back());
    ui().closeButton->click();
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return !links.window().busy(); }));
  }
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "地震発生情報終了\r\n"), 2);
}

TEST_F(MonitorWindowTest, ComPortThatCannotBeOpenedLeavesTheWindowStopped) {
  app.settings.devicePaths[0] = (dir / "no-such-port").string();
  open();
  ui().comCombo->setCurrentIndex(0);
  ui().comStartButton->click();
  EXPECT_EQ(op.shown.back(), "ポートのオープンに失敗しました。");
  EXPECT_TRUE(ui().comStartButton->isEnabled());
  EXPECT_FALSE(ui().comStopButton->isEnabled());
  EXPECT_FALSE(window->timerRunning());
}

// The TCP client channel on the TCP/IP link without login: offered, started, the remote
// trigger's reply is no notification, the quake it starts is shown newest first.
TEST_F(MonitorWindowTest, TcpClientOnTheLinkWithTheRemoteTrigger) {
  const auto rx = dir / "rx.txt";
  test::Sim sim({"--tcp", "0", "--fast", "--quake-length", "3", "--rx-log", QString::fromStdString(rx.string())});
  ASSERT_TRUE(sim.ready);
  connectLink(sim.tcpPort);
  TcpLink& tcp = links.tcp();
  app.settings.qxv = 1;
  const size_t handlersBefore = tcp.router().handlerCount();
  open();
  EXPECT_EQ(tcp.router().handlerCount(), handlersBefore + 1);
  ASSERT_TRUE(ui().tcpStartButton->isEnabled());
  EXPECT_TRUE(ui().serverStartButton->isEnabled() == false);
  // The main console behind the monitor: the trigger's acknowledgement is not its reply.
  test::FakeConsole console{nullptr};
  links.attachTcpViews(&console, nullptr);
  ui().tcpStartButton->click();
  EXPECT_EQ(tcp.outstanding(), code::Notifications);
  ui().triggerButton->click();
  ASSERT_TRUE(waitUntil([&] { return box().find("Records,") != std::string::npos; }, 30000)) << box();
  EXPECT_EQ(console.console, "");
  links.attachTcpViews(nullptr, nullptr);
  EXPECT_EQ(rxCount(rx, "RTTRG\\r\\n"), 1);
  EXPECT_EQ(box().rfind("Trigger Time,", 0), 0u) << box();
  EXPECT_NE(box().find("ST0001,001,"), std::string::npos) << box();
  EXPECT_NE(line(ui().detectionLine).find("/"), std::string::npos) << line(ui().detectionLine);
  EXPECT_FALSE(window->core().state().eventActive);
  ui().tcpStopButton->click();
  EXPECT_EQ(tcp.outstanding(), code::ReadyNoLogin);
  window.reset();
  // Closed, the window no longer takes the link's replies.
  EXPECT_FALSE(app.windows.eventMonitorOpen);
  EXPECT_EQ(tcp.router().handlerCount(), handlersBefore);
  tcp.shutdown();
}

// What the link state offers: with QXV 2 the TCP client channel stays off even on a link
// without login, and the TCP server is refused while the link is connected.
TEST_F(MonitorWindowTest, LinkStateDecidesTheTcpChannels) {
  test::Sim sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready);
  connectLink(sim.tcpPort);
  TcpLink& tcp = links.tcp();
  app.settings.qxv = 2;
  open();
  EXPECT_FALSE(ui().tcpStartButton->isEnabled());
  ASSERT_TRUE(ui().serverStartButton->isEnabled());
  ui().tcpServerPortEdit->setText(QString::number(freeTcpPort()));
  ui().serverStartButton->click();
  EXPECT_EQ(op.shown.back(), "TCP/IP接続されています。\r\n切断してください。");
  EXPECT_EQ(window->serverPort(), 0);
  EXPECT_FALSE(window->timerRunning());
  // A UDP start with the link connected offers the remote trigger.
  ui().udpPortEdit->setText(QString::number(freeUdpPort()));
  ui().udpStartButton->click();
  EXPECT_TRUE(ui().triggerButton->isEnabled());
  window.reset();
  tcp.shutdown();
}

// A bad time stamp: its message once per earthquake, shown after the receiver has returned.
TEST_F(MonitorWindowTest, BadStampIsNoticedOnceAfterTheReceiverReturned) {
  open();
  const int port = startUdp();
  ASSERT_NE(port, 0);
  QUdpSocket unit;
  const std::string two = "EQUAK,S,1,0/0/0 0:0:0,3,1,1,1\r\nETR\r\nEQUAK,S,2,0/0/0 0:0:0,3,1,1,1\r\nETR\r\n";
  unit.writeDatagram(two.data(), static_cast<qint64>(two.size()), QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(waitUntil([&] { return box().find("S,2,") != std::string::npos; }));
  waitUntil([] { return false; }, 100);
  EXPECT_EQ(std::count(op.shown.begin(), op.shown.end(), "日付を正しく変換することが出来ません。"), 1);
  EXPECT_EQ(line(ui().detectionLine), "  地震感知時刻                0/0/0 00:00:00");
}

// The unit's face with login beside the one without: the TCP client channel is offered only on
// a link that runs without login.
TEST_F(MonitorWindowTest, TcpClientOfferedOnlyWithoutLogin) {
  test::Sim sim({"--tcp", "0", "--tcp-open", "0", "--login", "--fast"});
  ASSERT_TRUE(sim.ready);
  ASSERT_GT(sim.tcpOpenPort, 0);
  app.settings.qxv = 1;
  links.refreshSettings();
  links.tcp().connect("127.0.0.1", sim.tcpPort, false);
  ASSERT_TRUE(waitUntil([&] { return links.tcp().isConnected() && !links.tcp().busy(); }));
  links.tcp().login();
  ASSERT_TRUE(waitUntil([&] { return links.tcp().state().linkReady && !links.tcp().busy(); }, 20000));
  open();
  EXPECT_FALSE(ui().tcpStartButton->isEnabled());
  window.reset();
  links.tcp().disconnect();
  ASSERT_TRUE(waitUntil([&] { return !links.tcp().isConnected() && !links.tcp().busy(); }, 10000));
  connectLink(sim.tcpOpenPort);
  open();
  EXPECT_TRUE(ui().tcpStartButton->isEnabled());
  window.reset();
  links.tcp().shutdown();
}

// Logged in on the unit's face with login, the monitor open: the first notification of a quake
// is the earthquake's own, not one inside a reply, and it is shown.
TEST_F(MonitorWindowTest, FirstNotificationAfterLoginIsShown) {
  test::Sim sim({"--tcp", "0", "--login", "--fast", "--quake-length", "3"});
  ASSERT_TRUE(sim.ready);
  app.settings.qxv = 1;
  links.refreshSettings();
  TcpLink& tcp = links.tcp();
  tcp.connect("127.0.0.1", sim.tcpPort, false);
  ASSERT_TRUE(waitUntil([&] { return tcp.isConnected() && !tcp.busy(); }));
  tcp.login();
  ASSERT_TRUE(waitUntil([&] { return tcp.loginOutcome() == LoginOutcome::LoggedIn && !tcp.busy(); }, 20000));
  open();
  sim.control("quake 3");
  ASSERT_TRUE(waitUntil([&] { return box().find("Records,") != std::string::npos; }, 30000)) << box();
  EXPECT_NE(box().find("ST0001,001,"), std::string::npos) << box();
  EXPECT_NE(box().find("ST0001,002,"), std::string::npos) << box();
  EXPECT_FALSE(logged("メイン: 応答の途中で地震発生情報を受信しました (TCP)\r\n"));
  window.reset();
  tcp.shutdown();
}

// Disconnecting the TCP/IP link closes the server channel's accepted connection too.
TEST_F(MonitorWindowTest, LinkDisconnectClosesTheAcceptedConnection) {
  test::Sim sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready);
  app.settings.qxv = 2;
  open();
  const int port = startServer();
  ASSERT_NE(port, 0);
  QTcpSocket unit;
  unit.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(unit.waitForConnected(5000));
  connectLink(sim.tcpPort);
  links.tcp().disconnect();
  ASSERT_TRUE(waitUntil([&] { return unit.state() == QAbstractSocket::UnconnectedState; }, 10000));
  EXPECT_EQ(window->serverPort(), port);  // still listening
}

// The unit pushes where its own settings say: option bit 6 and the target of fields 13 and 14,
// changed with WSALL and WOPTN from a command connection.
TEST_F(MonitorWindowTest, PushesFollowTheUnitsSettings) {
  test::Sim sim({"--tcp", "0", "--fast", "--quake-length", "2", "--push-from-settings", "udp"});
  ASSERT_TRUE(sim.ready);
  open();
  const int port = startUdp();
  ASSERT_NE(port, 0);

  QTcpSocket command;
  command.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(sim.tcpPort));
  ASSERT_TRUE(command.waitForConnected(5000));
  std::string got;
  auto until = [&](const std::string& word) {
    return waitUntil([&] {
      got += command.readAll().toStdString();
      return got.find(word) != std::string::npos;
    });
  };
  command.write("RSETI\r\n");
  ASSERT_TRUE(until("ETR\r\n"));
  const size_t from = got.find("ACK\r\n") + 5;
  std::string line = got.substr(from, got.find("\r\nETR", from) - from);
  std::vector<std::string> f;
  for (size_t at = 0;;) {
    const size_t comma = line.find(',', at);
    f.push_back(line.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  ASSERT_GE(f.size(), 28u);
  char target[16];
  std::snprintf(target, sizeof target, "%05d", port);
  f[13] = "127.000.000.001";
  f[14] = target;
  std::string body;
  for (size_t i = 1; i < f.size(); ++i) body += (i > 1 ? "," : "") + f[i];
  got.clear();
  command.write(("WSALL\r\n" + body + "\r\n").c_str());
  ASSERT_TRUE(until("ETR\r\n")) << got;

  sim.control("quake 2");
  ASSERT_TRUE(waitUntil([&] { return box().find("Records,") != std::string::npos; }, 20000)) << box();

  // Bit 6 off: the next quake goes to the command connection only.
  const unsigned long bits = std::strtoul(f[6].c_str(), nullptr, 16) & ~(1ul << 6);
  char option[24];
  std::snprintf(option, sizeof option, "%05lX", bits);
  got.clear();
  command.write((std::string("WOPTN\r\n") + option + "\r\n").c_str());
  ASSERT_TRUE(until("ETW\r\n")) << got;
  const std::string before = box();
  got.clear();
  sim.control("quake 2");
  ASSERT_TRUE(until("\r\nEND\r\n")) << got;
  waitUntil([] { return false; }, 500);
  EXPECT_EQ(box(), before);
}

TEST_F(MonitorWindowTest, TcpServerRefusedWhileNoLinkIsNeeded) {
  app.settings.qxv = 2;
  open();
  EXPECT_NE(startServer(), 0);
  EXPECT_TRUE(window->timerRunning());
}

TEST_F(MonitorWindowTest, ClosingReleasesTheSocketOnceAndWritesTheSettings) {
  open();
  const int port = startUdp();
  ASSERT_NE(port, 0);
  ui().displayModeCombo->activated(1);
  ui().holdTimeCombo->activated(2);
  ui().closeButton->click();
  EXPECT_FALSE(app.windows.eventMonitorOpen);
  window.reset();  // a second close does nothing more
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "地震発生情報終了\r\n"), 1);
  EXPECT_TRUE(logged("地震発生情報: 終了ボタンが押されました\r\n"));
  QUdpSocket again;
  EXPECT_TRUE(again.bind(QHostAddress::AnyIPv4, static_cast<quint16>(port)));  // released
  const std::string ini = test::readFile(dir / "conf.ini");
  EXPECT_NE(ini.find("UDPPORT=" + std::to_string(port)), std::string::npos) << ini;
  EXPECT_NE(ini.find("LOGDISP=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("LOGTIME=2"), std::string::npos) << ini;
}

}  // namespace
}  // namespace zadezi
