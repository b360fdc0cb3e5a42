/*
 * Opens a modem's serial device and turns what happens on it into callbacks: received bytes, one
 * failure report and loss of carrier. The factory sets up the line and hands the open port to a
 * QtModemPort, which owns it from then on. Bytes arrive through readyRead, errors through
 * errorOccurred, and on a real port a timer samples the carrier. The flags failed_ and reading_
 * gate this traffic: a failed port takes no more writes, and a paused one keeps its bytes in the
 * buffer.
 */
#include "QtModemPort.h"

#include "QtLinks.h"

#include <QSerialPort>
#include <QTimer>

#include <unistd.h>

#include <memory>

namespace zadezi {

namespace {

// Qt tells no signal when a modem-control line changes: the carrier is sampled.
constexpr int CarrierPollMs = 250;

class QtModemPort final : public ModemPort {
 public:
  QtModemPort(QSerialPort* port, bool pty) : port_(port), pty_(pty) {
    QObject::connect(port_, &QSerialPort::readyRead, [this] { readAvailable(); });
    QObject::connect(port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
      // clearError() itself signals NoError, and errors from a port that is not open are of no use
      // to the call.
      if (e == QSerialPort::NoError || failed_ || !port_->isOpen()) return;
      // Other errors, such as a control line the device does not support, leave the call running.
      if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError) {
        failed_ = true;  // one report for a burst of errors
        carrier_.stop();
        if (onFailure) onFailure(port_->errorString().toStdString());
      }
    });
    if (!pty_) {
      carrier_.setInterval(CarrierPollMs);
      QObject::connect(&carrier_, &QTimer::timeout, [this] { sampleCarrier(); });
      carrier_.start();
    }
  }
  // The signals are cut before the port closes, so that closing cannot call back into an object
  // that is going away.
  ~QtModemPort() override {
    carrier_.stop();
    QObject::disconnect(port_, nullptr, nullptr, nullptr);
    port_->close();
    port_->deleteLater();  // may be inside one of its own signals
  }
  // True means that QSerialPort took all the bytes into its buffer, not that they have left the
  // device.
  bool write(std::string_view bytes) override {
    if (!port_->isOpen() || failed_) return false;
    return port_->write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
  }
  void discard() override {
    if (port_->isOpen()) port_->clear();
  }
  void close() override {
    carrier_.stop();
    QObject::disconnect(port_, nullptr, nullptr, nullptr);
    if (port_->isOpen()) {
      // Pushes out what the driver takes without blocking; close() drops the rest.
      port_->flush();
      port_->close();
    }
  }
  bool pseudoTerminal() const override { return pty_; }
  void setReading(bool on) override {
    if (reading_ == on) return;
    reading_ = on;
    if (!on) return;
    // The port is the timer's context, but deleteLater() lets it outlive this object for a while.
    // The weak pointer stops a queued read from touching a destroyed QtModemPort.
    std::weak_ptr<int> alive = alive_;
    // Bytes buffered during the pause raise no new readyRead, so resuming has to fetch them
    // itself. Doing it from the event loop keeps onBytes from running inside the caller's
    // setReading().
    QTimer::singleShot(0, port_, [this, alive] {
      if (alive.lock()) readAvailable();
    });
  }
  bool setDataTerminalReady(bool on) override {
    if (!port_->isOpen() || pty_) return false;
    const bool ok = port_->setDataTerminalReady(on);
    // A refused request must not leave its error on the port, where later code would find it.
    port_->clearError();
    return ok;
  }

 private:
  void readAvailable() {
    char buf[LinkReadChunk];
    // The conditions are tested again each round because onBytes may pause reading or close the
    // port. With a chunk of 1024, 2500 waiting bytes are handed on as 1024, 1024 and 452.
    while (reading_ && port_->isOpen() && port_->bytesAvailable() > 0) {
      const qint64 n = port_->read(buf, sizeof buf);
      if (n <= 0) break;
      if (onBytes) onBytes(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  // Reports only the change from carrier to no carrier: samples of up, up, down, down give one
  // onCarrierLost, at the first down. A line that has never shown a carrier, as before the modem
  // connects, reports nothing.
  void sampleCarrier() {
    if (!port_->isOpen()) return;
    const bool up = port_->pinoutSignals() & QSerialPort::DataCarrierDetectSignal;
    port_->clearError();
    if (up) {
      hadCarrier_ = true;
    } else if (hadCarrier_) {
      hadCarrier_ = false;
      if (onCarrierLost) onCarrierLost();
    }
  }
  QSerialPort* port_;
  bool pty_;
  bool failed_ = false;
  bool reading_ = true;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool hadCarrier_ = false;
  QTimer carrier_;
};

}  // namespace

// The port is deleted here on each failure and passes to the QtModemPort on success, so
// result.port is set only with Opened. No signal is connected yet, so errors met while opening
// come back in result.reason and not through onFailure.
ModemOpenResult QtModemPortFactory::open(const std::string& device, const PortTemplate& tmpl) {
  ModemOpenResult result;
  auto* port = new QSerialPort;
  port->setPortName(QString::fromStdString(device));
  if (!port->open(QIODevice::ReadWrite)) {
    result.reason = port->errorString().toStdString();
    if (port->error() == QSerialPort::DeviceNotFoundError) {
      result.status = ModemOpenResult::Missing;
    } else if (port->error() == QSerialPort::PermissionError && ::access(device.c_str(), R_OK | W_OK) == 0) {
      result.status = ModemOpenResult::Busy;  // we may use it, so someone else holds it
    } else {
      result.status = ModemOpenResult::Failed;
      if (port->error() == QSerialPort::PermissionError)
        result.reason += "; the user must be in the dialout group (sudo usermod -aG dialout $USER, then log in again)";
    }
    delete port;
    return result;
  }
  const bool pty = IsPseudoTerminal(device, static_cast<int>(port->handle()));
  // A speed of zero or below falls back to 57600.
  bool lineOk = port->setBaudRate(tmpl.speed > 0 ? tmpl.speed : 57600);
  // The setter stands before lineOk so that it runs even when an earlier one failed.
  lineOk = port->setDataBits(QSerialPort::Data8) && lineOk;
  lineOk = port->setStopBits(QSerialPort::OneStop) && lineOk;
  lineOk = port->setFlowControl(QSerialPort::NoFlowControl) && lineOk;
  lineOk = port->setParity(tmpl.evenParity ? QSerialPort::EvenParity : QSerialPort::NoParity) && lineOk;
  // Only a real port must accept all the settings; a pseudo-terminal may refuse some and still be
  // used.
  if (!pty && !lineOk) {
    result.status = ModemOpenResult::Failed;
    result.reason = port->errorString().toStdString();
    port->close();
    delete port;
    return result;
  }
  port->clearError();
  // DTR on for the whole call: dropping it is how a real port hangs up.
  port->setDataTerminalReady(true);
  port->setRequestToSend(true);
  port->clearError();
  // Drops whatever the device sent before the caller starts to listen.
  port->clear();
  // While reading is paused, what arrives waits here and then in the driver: bounded.
  port->setReadBufferSize(64 * 1024);
  result.status = ModemOpenResult::Opened;
  result.port = std::make_unique<QtModemPort>(port, pty);
  return result;
}

}  // namespace zadezi
