#include "QtLinks.h"

#include "link/AddressBook.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSerialPort>
#include <QTcpSocket>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zadezi {

bool IsPseudoTerminal(const std::string& device, int fd) {
  const QString target = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
  if (target.startsWith("/dev/pts/")) return true;
  // A pty slave under another name (a symbolic link, a udev alias): ask the open descriptor.
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;  // Unix 98 pty slaves
}

namespace {

class QtSerialLink final : public SerialLink {
 public:
  explicit QtSerialLink(QSerialPort* port) : port_(port) {
    QObject::connect(port_, &QSerialPort::readyRead, [this] { readAvailable(); });
    QObject::connect(port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
      if (e == QSerialPort::NoError || failed_ || !port_->isOpen()) return;
      if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError) {
        failed_ = true;  // one report for a burst of errors
        if (onFailure) onFailure(port_->errorString().toStdString());
      }
    });
  }
  ~QtSerialLink() override {
    QObject::disconnect(port_, nullptr, nullptr, nullptr);
    port_->close();
    port_->deleteLater();  // may be inside one of its own signals
  }
  bool write(std::string_view bytes) override {
    if (!port_->isOpen()) return false;
    const qint64 n = port_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    return n == static_cast<qint64>(bytes.size());
  }
  void discard() override {
    if (port_->isOpen()) port_->clear();
  }
  void close() override {
    QObject::disconnect(port_, nullptr, nullptr, nullptr);
    port_->close();
  }

 private:
  void readAvailable() {
    char buf[LinkReadChunk];
    while (port_->isOpen() && port_->bytesAvailable() > 0) {
      const qint64 n = port_->read(buf, sizeof buf);
      if (n <= 0) break;
      if (onBytes) onBytes(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  QSerialPort* port_;
  bool failed_ = false;
};

class QtTcp final : public TcpSocket {
 public:
  QtTcp() : socket_(new QTcpSocket) {
    QObject::connect(socket_, &QTcpSocket::connected, [this] {
      established_ = true;
      if (onConnected) onConnected(0);
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, [this] { readAvailable(); });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
      if (ending_) return;
      if (!established_) {
        ending_ = true;
        if (onConnected) onConnected(static_cast<int>(e) + 1);
      } else if (e != QAbstractSocket::RemoteHostClosedError) {
        ending_ = true;
        if (onReceiveFailed) onReceiveFailed(socket_->errorString().toStdString());
      }
    });
    QObject::connect(socket_, &QTcpSocket::disconnected, [this] {
      if (ending_ || !established_) return;
      ending_ = true;
      readAvailable();  // what came with the close still counts
      if (onClosed) onClosed();
    });
  }
  ~QtTcp() override {
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    socket_->abort();
    socket_->deleteLater();
  }
  bool connectTo(const std::string& host, int port) override {
    QHostAddress address;
    if (port <= 0 || port > 65535) return false;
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
  bool write(std::string_view bytes) override {
    if (socket_->state() != QAbstractSocket::ConnectedState) return false;
    return socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
  }
  void shutdown() override {
    ending_ = true;
    socket_->flush();
    if (socket_->state() == QAbstractSocket::ConnectedState) ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_RDWR);
  }
  void close() override {
    ending_ = true;
    socket_->abort();
  }

 private:
  void readAvailable() {
    char buf[LinkReadChunk];
    while (socket_->bytesAvailable() > 0) {
      const qint64 n = socket_->read(buf, sizeof buf);
      if (n <= 0) break;
      if (onBytes) onBytes(std::string_view(buf, static_cast<size_t>(n)));
      if (ending_ && !socket_->isOpen()) break;
    }
  }
  QTcpSocket* socket_;
  bool established_ = false;
  bool ending_ = false;
};

std::string openFailureReason(const QSerialPort& port) {
  std::string reason = port.errorString().toStdString();
  if (port.error() == QSerialPort::PermissionError)
    reason += "; the user must be in the dialout group (sudo usermod -aG dialout $USER, then log in again)";
  return reason;
}

}  // namespace

SerialOpenResult QtSerialFactory::open(const std::string& device, const PortTemplate& tmpl) {
  SerialOpenResult result;
  auto* port = new QSerialPort;
  port->setPortName(QString::fromStdString(device));
  if (!port->open(QIODevice::ReadWrite)) {
    result.status = SerialOpenResult::OpenFailed;
    result.reason = openFailureReason(*port);
    delete port;
    return result;
  }
  const bool pty = IsPseudoTerminal(device, static_cast<int>(port->handle()));
  bool lineOk = port->setBaudRate(tmpl.speed > 0 ? tmpl.speed : 57600);
  lineOk = port->setDataBits(QSerialPort::Data8) && lineOk;
  lineOk = port->setStopBits(QSerialPort::OneStop) && lineOk;
  lineOk = port->setFlowControl(QSerialPort::NoFlowControl) && lineOk;
  const bool parityOk = port->setParity(tmpl.evenParity ? QSerialPort::EvenParity : QSerialPort::NoParity);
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
  port->clearError();
  port->clear();
  result.status = SerialOpenResult::Opened;
  result.link = std::make_unique<QtSerialLink>(port);
  return result;
}

std::unique_ptr<TcpSocket> QtTcpSocketFactory::create() { return std::make_unique<QtTcp>(); }

}  // namespace zadezi
