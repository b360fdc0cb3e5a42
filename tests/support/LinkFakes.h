/*
 * Stands in for the hardware and windows around the link code, so a test can play both the unit
 * and the user. Each fake keeps its latest state in public fields and, if given a Recorder, adds a
 * line for most calls. Input goes the other way through feed() or accept(), which invoke the
 * callbacks the core installed. Factories hand ownership of each object to the core and keep a
 * plain pointer in last, usable only while the core holds that object. Failure switches on a
 * factory must be set before the core calls it.
 */
#pragma once
// Fakes of the link's views, serial ports and sockets; each records into the shared Recorder.
#include "Fakes.h"
#include "link/LinkViews.h"
#include "link/SerialLink.h"
#include "link/TcpServer.h"
#include "link/TcpSocket.h"
#include "link/UdpSocket.h"
#include "link/UnitLinks.h"

#include <gtest/gtest.h>

#include <string>

namespace zadezi::test {

inline std::string onOff(bool b) { return b ? "on" : "off"; }

class FakeConsole final : public ConsoleView {
 public:
  explicit FakeConsole(Recorder* r) : r_(r) {}
  void showConsole(std::string_view text) override {
    console = std::string(text);
    if (r_) r_->add("console \"" + escaped(utf8(text)) + "\"");
  }
  void setCommandControls(CommandControls state) override {
    // SerialExchange turns the command controls off but leaves dataButton as it was; the other
    // states set both alike. The recorded line carries "(serial)" to tell the two kinds of off
    // apart.
    const bool serial = state == CommandControls::SerialExchange;
    commandControls = state == CommandControls::Enabled;
    if (!serial) dataButton = commandControls;
    if (r_) r_->add("controls " + onOff(commandControls) + (serial ? " (serial)" : ""));
  }
  void setStopEnabled(bool enabled) override {
    stop = enabled;
    if (r_) r_->add("stop " + onOff(enabled));
  }
  void setEventMonitorEnabled(bool enabled) override {
    eventMonitor = enabled;
    if (r_) r_->add("monitor " + onOff(enabled));
  }
  void exchangeFinished(int slot) override {
    if (r_) r_->add("finished " + std::to_string(slot));
  }
  std::string console;
  bool commandControls = true, dataButton = true, stop = true, eventMonitor = true;

 private:
  Recorder* r_;
};

class FakePortList final : public PortListView {
 public:
  explicit FakePortList(Recorder* r) : r_(r) {}
  void insertRow(int row, const std::string& port, const std::string& state, int slotNumber) override {
    // A row number beyond the end appends instead of failing. Inserting at 5 into two rows puts
    // the text at index 2, and the recorded line then finds it there through the same limit,
    // min(5, 3 - 1).
    rows.insert(rows.begin() + std::min<size_t>(row, rows.size()),
                port + "|" + utf8(state) + "|" + std::to_string(slotNumber));
    if (r_) r_->add("row+ " + std::to_string(row) + " " + rows[std::min<size_t>(row, rows.size() - 1)]);
  }
  void removeRow(int row) override {
    // A row that does not exist is ignored, yet the request is still recorded, so a test can see a
    // wrong number.
    if (row >= 0 && static_cast<size_t>(row) < rows.size()) rows.erase(rows.begin() + row);
    if (r_) r_->add("row- " + std::to_string(row));
  }
  void setPortTimer(int slot, bool running) override {
    timer[slot] = running;
    if (r_) r_->add("timer " + std::to_string(slot) + " " + onOff(running));
  }
  std::vector<std::string> rows;
  std::map<int, bool> timer;

 private:
  Recorder* r_;
};

class FakeSheet final : public TcpSheetView {
 public:
  explicit FakeSheet(Recorder* r) : r_(r) {}
  void setButtons(const SheetButtons& b) override {
    // Setting the same buttons again leaves no line, so the record shows changes only. The first
    // call is silent too if it matches the initial state.
    if (b == b_) return;
    b_ = b;
    if (r_) r_->add("sheet " + text());
  }
  const SheetButtons& buttons() const override { return b_; }
  void setWatchdogTimer(bool running) override {
    watchdog = running;
    if (r_) r_->add("watchdog " + onOff(running));
  }
  // "C L O D B" with upper case for enabled: connect, login, logout, disconnect, box.
  std::string text() const {
    // The order of the letters is fixed, so with only connect and the box enabled the text is
    // "ClodB".
    std::string s;
    s += b_.connect ? 'C' : 'c';
    s += b_.login ? 'L' : 'l';
    s += b_.logout ? 'O' : 'o';
    s += b_.disconnect ? 'D' : 'd';
    s += b_.noLoginBox ? 'B' : 'b';
    return s;
  }
  bool watchdog = false;

 private:
  SheetButtons b_;
  Recorder* r_;
};

// A serial port with a write buffer: what the core writes reaches the unit (written) only when
// the test lets the event loop run (drain()), as with a real port. close() is the graceful one:
// what is buffered still drains; discard() drops it as the real port does.
class FakeSerial final : public SerialLink {
 public:
  explicit FakeSerial(Recorder* r) : r_(r) {}
  bool write(std::string_view bytes) override {
    if (r_) r_->add("write \"" + escaped(utf8(bytes)) + "\"");
    // The attempt is already recorded at this point. A refused write adds nothing to the buffer,
    // and after close() every write is refused.
    if (failWrites || closed) return false;
    buffered += bytes;
    return true;
  }
  // Leaves no line in the record; a test sees it by drain() adding nothing to written.
  void discard() override { buffered.clear(); }
  void setReading(bool on) override {
    reading = on;
    if (r_) r_->add(std::string("reading ") + (on ? "on" : "off"));
  }
  void close() override {
    // Only marks the port as closed. The buffer is kept, so a later drain() still delivers what
    // was written before the close.
    closed = true;
    if (r_) r_->add("close");
  }
  // The event loop runs: the buffered bytes leave.
  void drain() {
    written += buffered;
    buffered.clear();
  }
  // Received bytes, cut to the read size of the open.
  void feed(std::string_view chunk) {
    // With a read size of 4, 10 bytes arrive as 4, 4 and 2. closed is checked before each piece,
    // so a handler that closes the port gets no more of the chunk. The read size must be above
    // zero for the loop to advance.
    for (size_t at = 0; at < chunk.size(); at += readSize)
      if (onBytes && !closed) onBytes(chunk.substr(at, readSize));
  }
  std::string written, buffered;
  size_t readSize = ConsoleReadSize;
  bool closed = false;
  bool failWrites = false;
  bool reading = true;

 private:
  Recorder* r_;
};

class FakeSerialFactory final : public SerialFactory {
 public:
  explicit FakeSerialFactory(Recorder* r) : r_(r) {}
  SerialOpenResult open(const std::string& device, const PortTemplate&, size_t readSize) override {
    if (r_) r_->add("open " + device);
    SerialOpenResult result;
    result.status = status;
    result.cause = cause;
    result.reason = reason;
    // Every status except OpenFailed comes with a port, so a test can set a cause and reason and
    // still get a working link. After OpenFailed, last keeps pointing to the port of an earlier
    // open.
    if (status != SerialOpenResult::OpenFailed) {
      auto port = std::make_unique<FakeSerial>(r_);
      port->failWrites = failWrites;
      port->readSize = readSize;
      last = port.get();
      result.link = std::move(port);
    }
    return result;
  }
  SerialOpenResult::Status status = SerialOpenResult::Opened;
  SerialOpenResult::Cause cause = SerialOpenResult::NoCause;
  std::string reason;
  bool failWrites = false;
  FakeSerial* last = nullptr;

 private:
  Recorder* r_;
};

class FakeSocket final : public TcpSocket {
 public:
  explicit FakeSocket(Recorder* r) : r_(r) {}
  // Tells the owner of the flag that the core has destroyed the socket. Sockets without a flag,
  // such as those from FakeTcpServer, skip this.
  ~FakeSocket() override { if (gone) *gone = true; }
  bool write(std::string_view bytes) override {
    // Bytes are kept even when the write then reports failure, unlike FakeSerial, where a refused
    // write leaves no bytes behind.
    written += bytes;
    if (r_) r_->add("send \"" + escaped(utf8(bytes)) + "\"");
    return !failWrites;
  }
  bool connectTo(const std::string& host, int port) override {
    if (r_) r_->add("connect " + host + ":" + std::to_string(port));
    // Reports only whether the attempt could start. No connection result follows by itself; the
    // test has to bring that about through the callbacks.
    return !refuse;
  }
  void setReading(bool on) override {
    reading = on;
    if (r_) r_->add(std::string("reading ") + (on ? "on" : "off"));
  }
  void shutdown() override {
    if (r_) r_->add("shutdown");
  }
  void close() override {
    if (r_) r_->add("close");
  }
  std::string written;
  bool failWrites = false, refuse = false, reading = true;
  bool* gone = nullptr;

 private:
  Recorder* r_;
};

class FakeSocketFactory final : public TcpSocketFactory {
 public:
  explicit FakeSocketFactory(Recorder* r) : r_(r) {}
  std::unique_ptr<TcpSocket> create() override {
    // Returns before anything is changed, so last and lastGone still describe the previous socket.
    if (failCreate) return nullptr;
    auto s = std::make_unique<FakeSocket>(r_);
    s->refuse = refuse;
    last = s.get();
    lastGone = false;
    // The socket's destructor writes through this pointer into the factory, so the factory must
    // outlive the sockets it makes.
    s->gone = &lastGone;
    return s;
  }
  // Delivers to the socket made last, if it still exists.
  FakeSocket* live() { return lastGone ? nullptr : last; }
  FakeSocket* last = nullptr;
  bool lastGone = true;
  bool failCreate = false, refuse = false;

 private:
  Recorder* r_;
};

class FakeUdpSocket final : public UdpSocket {
 public:
  explicit FakeUdpSocket(Recorder* r) : r_(r) {}
  bool bind(int port) override {
    if (r_) r_->add("udp bind " + std::to_string(port));
    // Port 0 asks for any free port. The fake always gives 40000 for it, so tests can compare the
    // number; after a failed bind localPort() is 0.
    port_ = failBind ? 0 : (port ? port : 40000);
    return !failBind;
  }
  int localPort() const override { return port_; }
  void close() override {
    port_ = 0;
    if (r_) r_->add("udp close");
  }
  std::string errorText() const override { return failBind ? "Address in use" : ""; }
  // One datagram, cut to the read size like the real one, which says so.
  void feed(std::string_view datagram) {
    // The cut is announced before the shortened datagram is delivered, with the size kept and the
    // size sent. A datagram of exactly UdpReadSize bytes passes without notice.
    if (datagram.size() > UdpReadSize && onCut) onCut(UdpReadSize, datagram.size());
    if (onDatagram) onDatagram(datagram.substr(0, UdpReadSize));
  }
  bool failBind = false;

 private:
  Recorder* r_;
  int port_ = 0;
};

class FakeUdpFactory final : public UdpSocketFactory {
 public:
  explicit FakeUdpFactory(Recorder* r) : r_(r) {}
  std::unique_ptr<UdpSocket> create() override {
    if (failCreate) return nullptr;
    auto s = std::make_unique<FakeUdpSocket>(r_);
    // Copied when the socket is made; to change a socket that already exists, set failBind through
    // last.
    s->failBind = failBind;
    last = s.get();
    return s;
  }
  FakeUdpSocket* last = nullptr;
  bool failCreate = false, failBind = false;

 private:
  Recorder* r_;
};

class FakeTcpServer final : public TcpServer {
 public:
  explicit FakeTcpServer(Recorder* r) : r_(r) {}
  bool listen(int port, int backlog) override {
    if (r_) r_->add("listen " + std::to_string(port) + " backlog " + std::to_string(backlog));
    // 40001 stands for a port chosen by the system. It differs from the 40000 of FakeUdpSocket, so
    // a mix-up between the two shows in a test.
    port_ = failListen ? 0 : (port ? port : 40001);
    return !failListen;
  }
  int localPort() const override { return port_; }
  void close() override {
    port_ = 0;
    if (r_) r_->add("server close");
  }
  std::string errorText() const override { return failListen ? "Address in use" : ""; }
  // The unit connects: the new connection goes to onAccepted; returns it for feeding.
  FakeSocket* accept() {
    auto s = std::make_unique<FakeSocket>(r_);
    // Taken before the move, since ownership passes to onAccepted. The returned pointer is good
    // only while the receiver keeps the socket, so the core must have installed onAccepted and
    // accepted the connection.
    FakeSocket* raw = s.get();
    if (onAccepted) onAccepted(std::move(s));
    return raw;
  }
  bool failListen = false;

 private:
  Recorder* r_;
  int port_ = 0;
};

class FakeTcpServerFactory final : public TcpServerFactory {
 public:
  explicit FakeTcpServerFactory(Recorder* r) : r_(r) {}
  std::unique_ptr<TcpServer> create() override {
    if (failCreate) return nullptr;
    auto s = std::make_unique<FakeTcpServer>(r_);
    // Set before the server is handed out, because the core may call listen() as soon as create()
    // returns.
    s->failListen = failListen;
    last = s.get();
    return s;
  }
  FakeTcpServer* last = nullptr;
  bool failCreate = false, failListen = false;

 private:
  Recorder* r_;
};

// Fake factories for a UnitLinks, with handles on each (the UnitLinks owns them):
//   FakeLinks fakes(&rec);
//   UnitLinks links(app, fakes.take());
//   fakes.serial->last->feed("ACK\r\n...");
struct FakeLinks {
  // The plain pointers are taken before the factories are moved. Moving a unique_ptr does not move
  // the object behind it, so the handles stay valid after take(), for as long as the new owner
  // lives.
  explicit FakeLinks(Recorder* r) {
    auto s = std::make_unique<FakeSerialFactory>(r);
    auto t = std::make_unique<FakeSocketFactory>(r);
    auto u = std::make_unique<FakeUdpFactory>(r);
    auto v = std::make_unique<FakeTcpServerFactory>(r);
    serial = s.get();
    tcp = t.get();
    udp = u.get();
    servers = v.get();
    factories.serial = std::move(s);
    factories.tcp = std::move(t);
    factories.udp = std::move(u);
    factories.tcpServers = std::move(v);
  }
  // Meant for one call: it empties factories, and a second call would hand out null pointers.
  LinkFactories take() { return std::move(factories); }
  FakeSerialFactory* serial;
  FakeSocketFactory* tcp;
  FakeUdpFactory* udp;
  FakeTcpServerFactory* servers;
  LinkFactories factories;
};

}  // namespace zadezi::test
