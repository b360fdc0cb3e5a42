/*
 * Implements the link interfaces on Qt's serial port, TCP socket, UDP socket and TCP server, and
 * supplies the factories that create them. Each wrapper turns Qt signals into the interface's
 * callbacks, so data arrives from the event loop of the thread that owns the Qt object. The Qt
 * objects are held by raw pointer and deleted through deleteLater(), because a wrapper may be
 * closed or destroyed while one of their signals is being handled. A closed serial port lives on
 * by itself until its written bytes have left or a time bound has passed.
 */
#include "QtLinks.h"

#include "link/AddressBook.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zadezi {

// Tries the path first, with symbolic links resolved: an alias that points to /dev/pts/3 is
// recognised without the descriptor. A negative fd or a failed fstat() counts as a real port.
bool IsPseudoTerminal(const std::string& device, int fd) {
  const QString target = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
  if (target.startsWith("/dev/pts/")) return true;
  // A pty slave under another name (a symbolic link, a udev alias): ask the open descriptor.
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // The device number stays the same whatever the node is called; /dev/pts/3, for example, has
  // major 136 and minor 3.
  const unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;  // Unix 98 pty slaves
}

namespace {

// Bytes the port holds while its receiver pauses (about 11 s of a 57,600 bit/s line).
constexpr qint64 SerialReadBuffer = 64 * 1024;

// Closes the port once its written bytes have left, or after the bound; then deletes it.
void drainThenDelete(QSerialPort* port) {
  // Cuts the connections made by the link, whose lambdas hold a pointer to it; the port may
  // outlive the link from here on.
  QObject::disconnect(port, nullptr, nullptr, nullptr);
  auto finish = [port] {
    QObject::disconnect(port, nullptr, nullptr, nullptr);
    port->close();
    port->deleteLater();  // may be inside one of its own signals
  };
  if (!port->isOpen() || port->bytesToWrite() == 0) {
    finish();
    return;
  }
  const qint64 pending = port->bytesToWrite();
  // Hands over what the system takes at once; a short command often leaves nothing to wait for.
  port->flush();
  if (port->bytesToWrite() == 0) {
    finish();
    return;
  }
  // Three events can end the wait: the last byte written, an error or the timer. The shared flag
  // lets the first one run finish() and turns the others into no-ops.
  auto done = std::make_shared<bool>(false);
  auto once = [finish, done] {
    if (*done) return;
    *done = true;
    finish();
  };
  QObject::connect(port, &QSerialPort::bytesWritten, port, [port, once](qint64) {
    if (port->bytesToWrite() == 0) once();
  });
  QObject::connect(port, &QSerialPort::errorOccurred, port, [once](QSerialPort::SerialPortError e) {
    if (e != QSerialPort::NoError) once();
  });
  // The bound grows with the backlog: 7 pending bytes give 100 + 10 * 7 = 170 ms. At 57,600 bit/s
  // a byte takes about 0.17 ms, so a working line is done long before. With port as context, the
  // timer cannot fire after the port is deleted.
  QTimer::singleShot(static_cast<int>(100 + 10 * pending), port, once);
}

// Takes over an open port. After close() the port belongs to drainThenDelete(), so methods test
// closed_ before they touch port_. A read size of 0 becomes 1, since an empty buffer could never
// take a byte.
class QtSerialLink final : public SerialLink {
 public:
  QtSerialLink(QSerialPort* port, size_t readSize) : port_(port), readSize_(readSize ? readSize : 1) {
    port_->setReadBufferSize(SerialReadBuffer);
    QObject::connect(port_, &QSerialPort::readyRead, [this] { readAvailable(); });
    QObject::connect(port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
      // Errors other than ResourceError and ReadError do not end the line here; a failed write
      // shows in the result of write().
      if (e == QSerialPort::NoError || failed_ || closed_ || !port_->isOpen()) return;
      if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError) {
        failed_ = true;  // one report for a burst of errors
        if (onFailure) onFailure(port_->errorString().toStdString());
      }
    });
  }
  ~QtSerialLink() override {
    if (!closed_) drainThenDelete(port_);
  }
  // True means that Qt has queued all the bytes, not that they have left the port.
  bool write(std::string_view bytes) override {
    if (closed_ || !port_->isOpen()) return false;
    const qint64 n = port_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    return n == static_cast<qint64>(bytes.size());
  }
  // Clears both directions, so bytes still waiting to be sent are lost too; call it before the
  // first write of a run.
  void discard() override {
    if (!closed_ && port_->isOpen()) port_->clear();
  }
  // Bytes that arrived during a pause are already in Qt's buffer and may bring no new readyRead,
  // so resuming has to read them itself. The read is posted, which keeps onBytes from running
  // inside the caller's setReading().
  void setReading(bool on) override {
    if (reading_ == on) return;
    reading_ = on;
    if (!on) return;
    std::weak_ptr<int> alive = alive_;
    QTimer::singleShot(0, port_, [this, alive] {
      if (alive.lock()) readAvailable();
    });
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    drainThenDelete(port_);  // the port goes its own way now
  }

 private:
  void readAvailable() {
    std::weak_ptr<int> alive = alive_;
    std::string buf(readSize_, '\0');
    // The alive test stands first because onBytes may have destroyed the link, and the other
    // operands are its members. With a read size of 128, 300 waiting bytes arrive as 128, 128 and
    // 44.
    while (alive.lock() && reading_ && !closed_ && port_->isOpen() && port_->bytesAvailable() > 0) {
      const qint64 n = port_->read(buf.data(), static_cast<qint64>(buf.size()));
      if (n <= 0) break;
      if (onBytes) onBytes(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
  }
  QSerialPort* port_;
  size_t readSize_;
  bool failed_ = false;
  bool closed_ = false;
  bool reading_ = true;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Bytes Qt holds for a socket before it stops reading: with the buffer full, TCP flow control
// holds the unit back instead of the program's memory growing.
constexpr qint64 SocketReadBuffer = 64 * 1024;

// Carries one connection through two flags. established_ decides whether an error is a failed
// connect or a failed receive; ending_ is set by the first final event or by a local close, and
// holds back later reports of errors and of the peer's close.
class QtTcp final : public TcpSocket {
 public:
  // A new socket (connectTo follows), or one a server accepted (already established).
  explicit QtTcp(QTcpSocket* accepted = nullptr)
      : socket_(accepted ? accepted : new QTcpSocket), established_(accepted != nullptr) {
    // A socket from QTcpServer is a child of the server and would be deleted with it; without a
    // parent it can outlive the server.
    socket_->setParent(nullptr);
    socket_->setReadBufferSize(SocketReadBuffer);
    if (accepted) {
      // Bytes that came with the connection are read once the caller has set onBytes.
      std::weak_ptr<int> alive = alive_;
      QTimer::singleShot(0, socket_, [this, alive] {
        if (alive.lock()) readAvailable();
      });
    }
    QObject::connect(socket_, &QTcpSocket::connected, [this] {
      established_ = true;
      if (onConnected) onConnected(0);
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, [this] { readAvailable(); });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
      if (ending_) return;
      if (!established_) {
        ending_ = true;
        // Success is reported as 0, and Qt's ConnectionRefusedError is also 0; the added 1 makes a
        // refused connection arrive as 1.
        if (onConnected) onConnected(static_cast<int>(e) + 1);
      } else if (e != QAbstractSocket::RemoteHostClosedError) {
        ending_ = true;
        if (onReceiveFailed) onReceiveFailed(socket_->errorString().toStdString());
      }
    });
    QObject::connect(socket_, &QTcpSocket::disconnected, [this] {
      // A failed connect has already been reported by the error handler, and a local close() sets
      // ending_, so neither is reported as a close by the peer.
      if (ending_ || !established_) return;
      ending_ = true;
      reading_ = true;  // what came with the close still counts, paused or not
      readAvailable();
      if (onClosed) onClosed();
    });
  }
  ~QtTcp() override {
    // Disconnected before abort(), which can emit disconnected at once and would call back into an
    // object under destruction.
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    socket_->abort();
    socket_->deleteLater();
  }
  // True means only that the attempt has started; its outcome comes through onConnected. Port 0 is
  // refused because it names no port to connect to. A literal address is used directly, without a
  // name lookup.
  bool connectTo(const std::string& host, int port) override {
    if (port <= 0 || port > 65535 || host.empty()) return false;
    QHostAddress address;
    if (address.setAddress(QString::fromStdString(host))) {
      socket_->connectToHost(address, static_cast<quint16>(port));
    } else if (IsAddressOrHostName(host)) {
      // A host name is looked up asynchronously; a name that does not resolve ends as a failed
      // connection (errorOccurred).
      socket_->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    } else {
      return false;
    }
    return true;
  }
  // Works like the serial link's: resuming posts a read for the bytes that are already buffered.
  // During a long pause Qt's buffer fills up and TCP then slows the sender.
  void setReading(bool on) override {
    if (reading_ == on) return;
    reading_ = on;
    if (!on) return;
    std::weak_ptr<int> alive = alive_;
    QTimer::singleShot(0, socket_, [this, alive] {
      if (alive.lock()) readAvailable();
    });
  }
  bool write(std::string_view bytes) override {
    if (socket_->state() != QAbstractSocket::ConnectedState) return false;
    return socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
  }
  // Ends the connection in both directions but leaves the socket object to close() or the
  // destructor. flush() comes first, since bytes still in Qt's buffer could not be sent after the
  // system call.
  void shutdown() override {
    ending_ = true;
    socket_->flush();
    if (socket_->state() == QAbstractSocket::ConnectedState) ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_RDWR);
  }
  void close() override {
    // Set before abort(), which can emit disconnected synchronously; the handler then returns
    // without calling onClosed.
    ending_ = true;
    socket_->abort();
  }

 private:
  void readAvailable() {
    char buf[LinkReadChunk];
    std::weak_ptr<int> alive = alive_;
    // A handler that calls setReading(false) stops the loop after its chunk; the rest stays in
    // Qt's buffer until reading resumes.
    while (alive.lock() && reading_ && socket_->bytesAvailable() > 0) {
      const qint64 n = socket_->read(buf, sizeof buf);
      if (n <= 0) break;
      if (onBytes) onBytes(std::string_view(buf, static_cast<size_t>(n)));
      if (ending_ && !socket_->isOpen()) break;
    }
  }
  QTcpSocket* socket_;
  bool established_ = false;
  bool ending_ = false;
  bool reading_ = true;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class QtUdp final : public UdpSocket {
 public:
  QtUdp() : socket_(new QUdpSocket) {
    QObject::connect(socket_, &QUdpSocket::readyRead, [this] { readAvailable(); });
  }
  ~QtUdp() override {
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    socket_->close();
    socket_->deleteLater();
  }
  bool bind(int port) override {
    // Tested before the cast to 16 bits, which would turn 65536 into 0 and bind to some free port
    // instead.
    if (port < 0 || port > 65535) return false;
    return socket_->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port));
  }
  int localPort() const override { return socket_->localPort(); }
  void close() override { socket_->close(); }
  std::string errorText() const override { return socket_->errorString().toStdString(); }

 private:
  void readAvailable() {
    // Drains the queue on each signal, because Qt does not announce further datagrams while one is
    // still unread.
    while (socket_->hasPendingDatagrams()) {
      // The size has to be taken before the read, which removes the datagram and drops whatever
      // does not fit.
      const qint64 size = socket_->pendingDatagramSize();
      const qint64 n = socket_->readDatagram(buf_.data(), static_cast<qint64>(buf_.size()));
      // Only a negative count is an error; an empty datagram gives 0 and is delivered as an empty
      // view.
      if (n < 0) break;
      // For a cut datagram onCut runs before onDatagram, so the receiver knows about the loss when
      // it gets the data.
      if (size > n && onCut) onCut(static_cast<size_t>(n), static_cast<size_t>(size));
      if (onDatagram) onDatagram(std::string_view(buf_.data(), static_cast<size_t>(n)));
    }
  }
  // Reused for each datagram, so the view given to onDatagram holds its content only until the
  // next read.
  std::vector<char> buf_ = std::vector<char>(UdpReadSize);
  QUdpSocket* socket_;
};

class QtServer final : public TcpServer {
 public:
  QtServer() : server_(new QTcpServer) {
    QObject::connect(server_, &QTcpServer::newConnection, [this] {
      // One signal can stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* peer = server_->nextPendingConnection()) {
        // Wrapped before the handler is tested: with no onAccepted set, the wrapper goes out of
        // scope and its destructor aborts the connection.
        auto socket = std::make_unique<QtTcp>(peer);
        if (onAccepted)
          onAccepted(std::move(socket));
      }
    });
  }
  ~QtServer() override {
    QObject::disconnect(server_, nullptr, nullptr, nullptr);
    server_->close();
    server_->deleteLater();
  }
  bool listen(int port, int backlog) override {
    if (port < 0 || port > 65535) return false;
    // Limits the accepted connections that Qt holds until they are fetched; a backlog of 0 or less
    // becomes 1, so a connection can still get in.
    server_->setMaxPendingConnections(backlog < 1 ? 1 : backlog);
    return server_->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port));
  }
  int localPort() const override { return server_->serverPort(); }
  void close() override { server_->close(); }
  std::string errorText() const override { return server_->errorString().toStdString(); }

 private:
  QTcpServer* server_;
};

}  // namespace

// accessAllowed matters for PermissionError alone: true gives Busy, false gives Denied.
SerialOpenResult::Cause SerialOpenCause(int qtError, bool accessAllowed) {
  switch (static_cast<QSerialPort::SerialPortError>(qtError)) {
    case QSerialPort::DeviceNotFoundError: return SerialOpenResult::Missing;
    // Qt reports a held lock or a busy device as a permission error too; the file's own
    // permission tells the two apart.
    case QSerialPort::PermissionError: return accessAllowed ? SerialOpenResult::Busy : SerialOpenResult::Denied;
    case QSerialPort::OpenError: return SerialOpenResult::Busy;  // already open in this program
    default: return SerialOpenResult::Other;
  }
}

std::string SerialOpenReason(SerialOpenResult::Cause cause, const std::string& systemText) {
  switch (cause) {
    case SerialOpenResult::Busy: return systemText + "; the port is in use by another program";
    case SerialOpenResult::Denied:
      return systemText + "; the user must be in the dialout group (sudo usermod -aG dialout $USER, then log in again)";
    default: return systemText;
  }
}

namespace {

}  // namespace

// Opens, configures and only then wraps the port. The link connects its signals last, so errors
// during setup show in the result and not through onFailure. On both failure paths the port is
// deleted here and result.link stays empty.
SerialOpenResult QtSerialFactory::open(const std::string& device, const PortTemplate& tmpl, size_t readSize) {
  SerialOpenResult result;
  auto* port = new QSerialPort;
  port->setPortName(QString::fromStdString(device));
  if (!port->open(QIODevice::ReadWrite)) {
    result.status = SerialOpenResult::OpenFailed;
    // Only a refusal with EACCES counts as denied; access() failing for another reason, such as a
    // missing file, leaves accessAllowed true. errno is read right after the call that sets it.
    result.cause = SerialOpenCause(port->error(), ::access(device.c_str(), R_OK | W_OK) == 0 || errno != EACCES);
    result.reason = SerialOpenReason(result.cause, port->errorString().toStdString());
    delete port;
    return result;
  }
  const bool pty = IsPseudoTerminal(device, static_cast<int>(port->handle()));
  // A speed of 0 or less falls back to 57600.
  bool lineOk = port->setBaudRate(tmpl.speed > 0 ? tmpl.speed : 57600);
  // The setter stands left of && so that it runs even when an earlier one has failed.
  lineOk = port->setDataBits(QSerialPort::Data8) && lineOk;
  lineOk = port->setStopBits(QSerialPort::OneStop) && lineOk;
  lineOk = port->setFlowControl(QSerialPort::NoFlowControl) && lineOk;
  const bool parityOk = port->setParity(tmpl.evenParity ? QSerialPort::EvenParity : QSerialPort::NoParity);
  // A pseudo-terminal may refuse settings that mean nothing without a physical line, so a refusal
  // counts only on a real port.
  if (!pty && (!lineOk || !parityOk)) {
    result.status = SerialOpenResult::SetupFailed;
    result.reason = port->errorString().toStdString();
    port->close();
    delete port;
    return result;
  }
  port->clearError();
  // A pseudo-terminal has no modem-control lines; a real port keeps DTR and RTS on.
  port->setDataTerminalReady(true);
  port->setRequestToSend(true);
  // Drops an error left by the two calls above, which a pseudo-terminal can refuse.
  port->clearError();
  port->clear();
  result.status = SerialOpenResult::Opened;
  result.link = std::make_unique<QtSerialLink>(port, readSize);
  return result;
}

// With no accepted socket passed in, QtTcp makes its own and waits for connectTo().
std::unique_ptr<TcpSocket> QtTcpSocketFactory::create() { return std::make_unique<QtTcp>(); }
std::unique_ptr<UdpSocket> QtUdpSocketFactory::create() { return std::make_unique<QtUdp>(); }
std::unique_ptr<TcpServer> QtTcpServerFactory::create() { return std::make_unique<QtServer>(); }

}  // namespace zadezi

namespace zadezi {

// All four members must be set: UnitLinks dereferences them without a null test, serial and tcp
// already in its constructor.
LinkFactories QtLinkFactories() {
  LinkFactories f;
  f.serial = std::make_unique<QtSerialFactory>();
  f.tcp = std::make_unique<QtTcpSocketFactory>();
  f.udp = std::make_unique<QtUdpSocketFactory>();
  f.tcpServers = std::make_unique<QtTcpServerFactory>();
  return f;
}

}  // namespace zadezi
