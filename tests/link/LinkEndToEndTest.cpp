// The link's cores over real pseudo-terminals and loopback sockets against the simulated unit.
#include "LinkFakes.h"
#include "Sim.h"
#include "TempDir.h"
#include "app/QtScheduler.h"
#include "link/qt/QtLinks.h"
#include "link/SerialConsole.h"
#include "link/TcpLink.h"
#include "link/WindowLink.h"

#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zadezi;
using namespace zadezi::test;

namespace {

struct SerialRig {
  Recorder rec;
  QtScheduler clock;
  FakeOperator op{&rec};
  FakeLog log{&rec};
  FakeConsole view{&rec};
  FakePortList list{&rec};
  QtSerialFactory ports;
  LinkSettings settings;
  SerialConsole console{ports, clock, op, log, view, list, settings};

  bool run(const char* line, const char* record = "1") {
    console.send(2, "COM3", sj(line) + " ", record);
    return waitUntil([&] { return !console.running(2); }, 30000);
  }
};

struct TcpRig {
  Recorder rec;
  QtScheduler clock;
  FakeOperator op{&rec};
  FakeLog log{&rec};
  FakeConsole view{&rec};
  FakeSheet sheet{&rec};
  QtTcpSocketFactory sockets;
  LinkSettings settings;
  WindowFlags windows;
  TcpLink link{sockets, clock, op, log, view, sheet, settings, windows};

  bool connect(int port, bool noLogin) {
    link.connect("127.0.0.1", port, noLogin);
    return waitUntil([&] { return link.isConnected() && !link.busy(); });
  }
  bool login() {
    link.login();
    return waitUntil([&] { return (link.state().linkReady && link.state().loggedIn && !link.busy()) ||
                                  utf8(view.console) == "ログインに失敗しました"; });
  }
  // Sends a console command and waits for the reply's terminator to be handled.
  bool command(const char* word, const char* record = "1") {
    const CommandCode c = ClassifyCommand(std::string(word) + " ");
    link.setOutstanding(c);
    view.console.clear();
    link.sendConsole(word, c, record);
    return waitUntil([&] { return !view.console.empty() && link.buffer().empty() && !link.busy(); });
  }
};

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

TEST(LinkEndToEnd, SerialRqinfOverAPseudoTerminal) {
  Sim sim({"--pty", "--fast", "--records", "3"});
  ASSERT_TRUE(sim.ready);
  SerialRig rig;
  rig.settings.devices[2] = sim.pty;
  ASSERT_TRUE(rig.run("RQINF  地震情報読出し"));
  EXPECT_TRUE(rig.op.shown.empty());
  EXPECT_EQ(rig.view.console.rfind("Serial No.,", 0), 0u) << rig.view.console.substr(0, 80);
  EXPECT_NE(rig.view.console.find("Data No,1,2,3\r\n"), std::string::npos);
  EXPECT_EQ(rig.view.console.find("ETR"), std::string::npos);
  EXPECT_TRUE(rig.view.commandControls);
  EXPECT_TRUE(rig.list.rows.empty());
  EXPECT_NE(std::find(rig.rec.lines.begin(), rig.rec.lines.end(), "row+ 0 COM3|接続中|2"), rig.rec.lines.end());

  // Even parity, DTR and RTS are refused by a pseudo-terminal; that is no failure there.
  rig.settings.port.evenParity = true;
  rig.view.console.clear();
  ASSERT_TRUE(rig.run("RRTCL  内部時刻読出し"));
  EXPECT_TRUE(rig.op.shown.empty());
  EXPECT_FALSE(rig.view.console.empty());
  EXPECT_EQ(rig.console.lastEnd(2), ExchangeEnd::Terminator);
}

TEST(LinkEndToEnd, SerialRqdatSendsTheRecordNumberSevenTenthsAfterTheWord) {
  TempDir dir;
  const std::string rxLog = (dir / "rx.log").string();
  // Paced output (a fast line, so the 10,026-line record takes a second or two).
  Sim sim({"--pty", "--baud", "921600", "--records", "5", "--rx-log", QString::fromStdString(rxLog)});
  ASSERT_TRUE(sim.ready);
  SerialRig rig;
  rig.settings.devices[2] = sim.pty;
  ASSERT_TRUE(rig.run("RQDAT 地震データ読出し", "5"));
  const std::string& shown = rig.view.console;
  EXPECT_EQ(shown.rfind("ACK\r\n", 0), 0u);                      // the whole reply, untrimmed
  EXPECT_EQ(shown.substr(shown.size() - 5), "ETR\r\n");
  EXPECT_GT(std::count(shown.begin(), shown.end(), '\n'), 10000);
  EXPECT_NE(std::find(rig.rec.lines.begin(), rig.rec.lines.end(), "console \"受信中...\""), rig.rec.lines.end());

  const auto lines = readLines(rxLog);
  ASSERT_GE(lines.size(), 2u);
  long long wordAt = -1, numberAt = -1;
  for (const auto& l : lines) {
    std::istringstream s(l);
    long long ms;
    std::string face, text;
    s >> ms >> face;
    std::getline(s, text);
    if (text.find("RQDAT") != std::string::npos) wordAt = ms;
    if (wordAt >= 0 && numberAt < 0 && text.find(" 5") == 0) numberAt = ms;
  }
  ASSERT_GE(wordAt, 0) << lines[0];
  ASSERT_GE(numberAt, 0) << lines.back();
  // The unit stamps each line in whole milliseconds when its event loop gets to it, so a loaded
  // machine can shift either stamp by a millisecond or two; the pause itself is 700 ms.
  EXPECT_GE(numberAt - wordAt, 695);
}

namespace {
// Waits until the simulated unit's received-lines log holds text.
bool unitReceived(const std::string& rxLog, const std::string& text, int ms = 5000) {
  return waitUntil(
      [&] {
        for (const auto& l : readLines(rxLog))
          if (l.find(text) != std::string::npos) return true;
        return false;
      },
      ms);
}
}  // namespace

// The port is closed only after the written bytes have left: a word written just before the end
// of the exchange reaches the unit.
TEST(LinkEndToEnd, SerialWritesBeforeTheCloseReachTheUnit) {
  TempDir dir;
  const std::string rxLog = (dir / "rx.log").string();
  Sim sim({"--pty", "--fast", "--records", "3", "--rx-log", QString::fromStdString(rxLog), "--fault",
           "RQDAT:nak:times=1"});
  ASSERT_TRUE(sim.ready);
  SerialRig rig;
  rig.settings.devices[2] = sim.pty;
  ASSERT_TRUE(rig.run("RTTRG リモートトリガ"));
  EXPECT_EQ(utf8(rig.view.console), "RTTRG 開始");
  EXPECT_TRUE(unitReceived(rxLog, "RTTRG\\r\\n"));

  // Refused at the word: the record number line still goes out 700 ms later (the unit swallows
  // it as the refused word's value), so the next command is a command again.
  ASSERT_TRUE(rig.run("RQDAT 地震データ読出し", "2"));
  EXPECT_EQ(rig.console.lastEnd(2), ExchangeEnd::Rejected);
  EXPECT_TRUE(unitReceived(rxLog, " 2\\r\\n"));
  rig.view.console.clear();
  ASSERT_TRUE(rig.run("RQINF  地震情報読出し"));
  EXPECT_EQ(rig.console.lastEnd(2), ExchangeEnd::Terminator);
  EXPECT_EQ(rig.view.console.rfind("Serial No.,", 0), 0u) << rig.view.console.substr(0, 80);
}

// A port another program holds is reported as busy, not as a missing dialout membership.
TEST(LinkEndToEnd, BusySerialPortIsToldFromAPermissionProblem) {
  Sim sim({"--pty", "--fast"});
  ASSERT_TRUE(sim.ready);
  QtSerialFactory other;
  SerialOpenResult held = other.open(sim.pty, PortTemplate{}, ConsoleReadSize);
  ASSERT_EQ(held.status, SerialOpenResult::Opened);
  SerialRig rig;
  rig.settings.devices[2] = sim.pty;
  ASSERT_TRUE(rig.run("RQINF  地震情報読出し"));
  EXPECT_EQ(rig.console.lastEnd(2), ExchangeEnd::OpenFailed);
  ASSERT_EQ(rig.log.lines.size(), 1u);
  EXPECT_NE(rig.log.lines[0].find("in use by another program"), std::string::npos) << rig.log.lines[0];
  EXPECT_EQ(rig.log.lines[0].find("dialout"), std::string::npos);
  // Telling the causes apart, whoever runs the test (root may open anything).
  EXPECT_EQ(SerialOpenCause(QSerialPort::PermissionError, true), SerialOpenResult::Busy);
  EXPECT_EQ(SerialOpenCause(QSerialPort::PermissionError, false), SerialOpenResult::Denied);
  EXPECT_EQ(SerialOpenCause(QSerialPort::DeviceNotFoundError, true), SerialOpenResult::Missing);
  EXPECT_NE(SerialOpenReason(SerialOpenResult::Denied, "Permission denied").find("dialout"), std::string::npos);
}

TEST(LinkEndToEnd, MissingSerialDeviceFailsTheOpenAndReenablesTheControls) {
  SerialRig rig;
  rig.settings.devices[2] = "/dev/ttyNoSuchPort42";
  ASSERT_TRUE(rig.run("RQINF  地震情報読出し"));
  EXPECT_EQ(rig.op.shown, std::vector<std::string>{"ポートのオープンに失敗しました。"});
  EXPECT_EQ(rig.rec.only("message").front(), "message \"ポートのオープンに失敗しました。\" [Error] None");
  ASSERT_EQ(rig.log.lines.size(), 1u);
  EXPECT_NE(rig.log.lines[0].find("/dev/ttyNoSuchPort42"), std::string::npos);
  EXPECT_TRUE(rig.view.commandControls);
}

TEST(LinkEndToEnd, TcpConsoleWithoutLogin) {
  Sim sim({"--tcp", "0", "--fast", "--records", "3"});
  ASSERT_TRUE(sim.ready);
  TcpRig rig;
  ASSERT_TRUE(rig.connect(sim.tcpPort, true));
  EXPECT_TRUE(rig.view.commandControls);
  ASSERT_TRUE(rig.command("RQINF"));
  EXPECT_EQ(rig.view.console.rfind("Serial No.,", 0), 0u) << rig.view.console.substr(0, 80);
  ASSERT_TRUE(rig.command("RQDAT", "2"));
  EXPECT_EQ(rig.view.console.rfind("Quaxel Waveform Record\r\n", 0), 0u) << rig.view.console.substr(0, 80);
  EXPECT_EQ(rig.sheet.text(), "cloDb");
  rig.link.disconnect();
  ASSERT_TRUE(waitUntil([&] { return !rig.link.isConnected() && !rig.link.busy(); }));
  EXPECT_EQ(rig.sheet.text(), "ClodB");
  EXPECT_TRUE(rig.op.shown.empty());
}

// Send pressed twice: the second reply's acknowledgement goes with the first reply, and the
// second reply is still shown from its first character.
TEST(LinkEndToEnd, TcpConsoleCommandSentTwiceShowsTheSecondReplyWhole) {
  Sim sim({"--tcp", "0", "--fast", "--records", "3"});
  ASSERT_TRUE(sim.ready);
  TcpRig rig;
  ASSERT_TRUE(rig.connect(sim.tcpPort, true));
  const CommandCode c = ClassifyCommand("RQINF ");
  rig.link.setOutstanding(c);
  rig.link.sendConsole("RQINF", c, "1");
  rig.link.sendConsole("RQINF", c, "1");
  // Both replies shown: the console text that ends in the list's last line, twice.
  auto shown = [&] {
    int n = 0;
    for (const std::string& l : rig.rec.only("console")) n += l.find("Z-Max(gal)") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return shown() >= 2; })) << rig.rec.joined();
  EXPECT_EQ(rig.view.console.rfind("Serial No.,", 0), 0u) << rig.view.console.substr(0, 40);
}

TEST(LinkEndToEnd, TcpLoginCommandLogoutDisconnect) {
  Sim sim({"--tcp", "0", "--login", "--fast"});
  ASSERT_TRUE(sim.ready);
  TcpRig rig;
  ASSERT_TRUE(rig.connect(sim.tcpPort, false));
  EXPECT_EQ(rig.sheet.text(), "cLoDb");
  ASSERT_TRUE(rig.login());
  EXPECT_EQ(utf8(rig.view.console), "ログインしました。");
  EXPECT_EQ(rig.sheet.text(), "clODb");
  ASSERT_TRUE(rig.command("CHIDEVER"));
  EXPECT_EQ(rig.view.console.find("ACK"), std::string::npos);
  rig.link.logout();
  ASSERT_TRUE(waitUntil([&] { return utf8(rig.view.console) == "ログアウトしました。" && !rig.link.busy(); }));
  EXPECT_EQ(rig.sheet.text(), "cLoDb");
  rig.link.disconnect();
  ASSERT_TRUE(waitUntil([&] { return !rig.link.isConnected() && !rig.link.busy(); }));
  EXPECT_TRUE(rig.op.shown.empty());
  for (const auto& l : rig.log.lines) EXPECT_EQ(l.find("3A7F12C4"), std::string::npos);
}

TEST(LinkEndToEnd, WrongKeyIsRefused) {
  Sim sim({"--tcp", "0", "--login", "--fast", "--key", "00112233445566778899AABBCCDDEEFF"});
  ASSERT_TRUE(sim.ready);
  TcpRig rig;
  ASSERT_TRUE(rig.connect(sim.tcpPort, false));
  ASSERT_TRUE(rig.login());
  EXPECT_EQ(utf8(rig.view.console), "ログインに失敗しました");
  ASSERT_TRUE(waitUntil([&] { return !rig.link.busy(); }));
  EXPECT_EQ(rig.sheet.text(), "cLoDb");
  EXPECT_FALSE(rig.view.commandControls);
  EXPECT_EQ(rig.log.lines.back(), "TCP接続: ログイン失敗\r\n");
}

TEST(LinkEndToEnd, UnitClosingTheConnection) {
  Sim sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready);
  TcpRig rig;
  ASSERT_TRUE(rig.connect(sim.tcpPort, true));
  sim.control("hangup");
  ASSERT_TRUE(waitUntil([&] { return !rig.link.isConnected() && !rig.link.busy(); }));
  EXPECT_EQ(rig.rec.only("message"),
            std::vector<std::string>{"message \"TCP接続:ネットワークが切断されました。\" [FD_CLOSE] Information"});
  EXPECT_EQ(rig.sheet.text(), "ClodB");
  EXPECT_EQ(rig.log.lines.back(), "TCP接続: ネットワークが切断されました\r\n");
}

TEST(LinkEndToEnd, RefusedConnection) {
  TcpRig rig;
  // A port nobody listens on: bind one, note it, close it.
  int port = 0;
  {
    Sim sim({"--tcp", "0", "--fast"});
    ASSERT_TRUE(sim.ready);
    port = sim.tcpPort;
  }
  rig.link.connect("127.0.0.1", port, false);
  ASSERT_TRUE(waitUntil([&] { return !rig.op.shown.empty() && !rig.link.busy(); }));
  EXPECT_EQ(rig.op.shown, std::vector<std::string>{"接続できません"});
  EXPECT_EQ(rig.sheet.text(), "ClodB");
}

TEST(LinkEndToEnd, SplitRepliesAndANotificationInTheMiddle) {
  Sim sim({"--tcp", "0", "--pty", "--fast", "--records", "3", "--fault", "RQINF:split:7:2", "--fault",
           "RSETI:quake-during"});
  ASSERT_TRUE(sim.ready);
  TcpRig rig;
  ASSERT_TRUE(rig.connect(sim.tcpPort, true));
  ASSERT_TRUE(rig.command("RQINF"));
  const std::string whole = rig.view.console;
  EXPECT_EQ(whole.rfind("Serial No.,", 0), 0u) << whole.substr(0, 80);
  EXPECT_NE(whole.find("Data No,1,2,3\r\n"), std::string::npos);

  // The notification inside the RSETI reply: dropped, and the reply's display with it.
  const CommandCode rseti = ClassifyCommand("RSETI ");
  rig.link.setOutstanding(rseti);
  rig.link.sendConsole("RSETI", rseti, "1");
  ASSERT_TRUE(waitUntil([&] { return rig.link.outstanding() == code::None && rig.link.buffer().empty(); }));
  // Not the trimmed settings line: the console says the reply was cut.
  EXPECT_EQ(utf8(rig.view.console), "応答の途中で地震発生情報を受信したため、応答が途切れました。");

  // The same split over the serial face gives the same text.
  SerialRig serial;
  serial.settings.devices[2] = sim.pty;
  ASSERT_TRUE(serial.run("RQINF  地震情報読出し"));
  EXPECT_EQ(serial.view.console, whole);
}

// A unit that floods during the 1 s connect pause: the link stops reading, its socket's buffer
// fills and TCP flow control holds the unit back, instead of the program's memory taking it all.
TEST(LinkEndToEnd, FloodDuringTheConnectPauseIsHeldBackByFlowControl) {
  QTcpServer unit;
  ASSERT_TRUE(unit.listen(QHostAddress::LocalHost, 0));
  QTcpSocket* peer = nullptr;
  const qint64 flood = 64ll << 20;
  QObject::connect(&unit, &QTcpServer::newConnection, [&] {
    peer = unit.nextPendingConnection();
    peer->write(QByteArray(flood, 'Z'));
  });
  TcpRig rig;
  rig.link.connect("localhost", unit.serverPort(), true);  // a host name, looked up first
  ASSERT_TRUE(waitUntil([&] { return peer != nullptr; }));
  waitUntil([] { return false; }, 300);  // well inside the 1 s pause
  ASSERT_TRUE(rig.link.busy());
  EXPECT_GT(peer->bytesToWrite(), flood / 2);  // most of it still waits at the unit's side
  EXPECT_EQ(rig.link.droppedEvents(), 0u);
  ASSERT_TRUE(waitUntil([&] { return rig.link.isConnected() && !rig.link.busy(); }));
  EXPECT_LE(rig.link.buffer().size(), TcpReplyCapacity);
  rig.link.shutdown();
}

// The window link on a port someone else holds open (as the modem line lends its port): one
// exchange in 128-byte reads, and the port goes back open, to its own reader.
TEST(LinkEndToEnd, WindowLinkOnABorrowedPortHandsItBackOpen) {
  Sim sim({"--pty", "--fast", "--records", "3"});
  ASSERT_TRUE(sim.ready);
  QtSerialFactory ports;
  SerialOpenResult lent = ports.open(sim.pty, PortTemplate{}, DataReadSize);
  ASSERT_EQ(lent.status, SerialOpenResult::Opened);
  std::string lenderGot;
  lent.link->onBytes = [&](std::string_view b) { lenderGot += b; };

  struct Client final : WindowLinkClient {
    WindowLink* link = nullptr;
    size_t largestChunk = 0;
    FrameEnd end = FrameEnd::None;
    bool finished = false;
    void onChunk(std::string_view c) override { largestChunk = std::max(largestChunk, c.size()); }
    void onReplyEnd(FrameEnd e) override {
      end = e;
      link->stop();
    }
    void onTimeout(WindowTimeout) override { ADD_FAILURE() << "time-out"; }
    void onFinished() override { finished = true; }
  } client;
  Recorder rec;
  QtScheduler clock;
  FakeOperator op(&rec);
  FakeLog log(&rec);
  WindowLink link(ports, clock, op, log);
  client.link = &link;
  link.borrow(*lent.link, client);
  link.expect(code::Rqinf);
  ASSERT_TRUE(link.writeLine("RQINF"));
  ASSERT_TRUE(waitUntil([&] { return client.finished; }));
  EXPECT_EQ(client.end, FrameEnd::Complete);
  EXPECT_LE(client.largestChunk, DataReadSize);
  EXPECT_EQ(link.framer().reply().rfind("ACK\r\nSerial No.,", 0), 0u) << link.framer().reply().substr(0, 40);
  EXPECT_TRUE(lenderGot.empty());

  ASSERT_TRUE(lent.link->write("RRTCL\r\n"));  // still open, and its own again
  ASSERT_TRUE(waitUntil([&] { return lenderGot.find("ETR\r\n") != std::string::npos; }));
  EXPECT_EQ(lenderGot.rfind("ACK\r\n", 0), 0u);
  lent.link->close();
}
