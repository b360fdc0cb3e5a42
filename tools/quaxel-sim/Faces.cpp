/*
 * Carries bytes between the outside world and a Unit, driven by callbacks of the Qt event loop.
 * Input from a pseudo-terminal or a socket is fed to a session or a modem, whose replies return
 * through a callback into an output queue that writes them out. Messages the unit raises itself
 * arrive through listeners registered in the constructors, and each face decides whether to pass
 * them on. A separate control channel turns text lines into calls on the same unit.
 * Pseudo-terminals need a successful open() and servers a successful listen() before they carry
 * anything.
 */
#include "Faces.h"

#include "Script.h"
#include "Unit.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace quaxel {
namespace {

// The unit stores the new records before it sends EWAVE. Without that gap the start of EWAVE can
// share a read with the end of EQEND, and the PC's COM receiver, which empties its text once an
// EQEND summary is complete, would lose the EWAVE keyword and with it the waveform.
constexpr int kEwaveGapMs = 1000;

// Both line faces build their pushes here, so the pause travels in the same queued reply as the
// EWAVE text and delays only what follows it.
Reply pushReply(PushKind kind, const std::string& text) {
  if (kind == PushKind::Ewave) return {Segment::pause(kEwaveGapMs), Segment::data(text)};
  return {Segment::data(text)};
}

}  // namespace

bool parseHostPort(const std::string& s, QHostAddress& host, quint16& port) {
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = s.substr(0, colon);
  if (h == "localhost") h = "127.0.0.1";
  if (!host.setAddress(QString::fromStdString(h))) return false;
  bool ok = false;
  int p = QString::fromStdString(s.substr(colon + 1)).toInt(&ok);
  if (!ok || p < 1 || p > 65535) return false;
  port = static_cast<quint16>(p);
  return true;
}

// ---- PtyLine ----

PtyLine::PtyLine(double bytesPerSecond, QObject* parent) : QObject(parent) {
  // The writer answers with the number of bytes taken, 0 when the terminal can take none now, or
  // -1 on a real error. Lost bytes are reported as taken, so the queue moves on instead of holding
  // them for a later opener.
  out_ = std::make_unique<OutputQueue>(
      [this](const char* p, size_t n) -> long {
        if (!plugged_) return static_cast<long>(n);  // nobody on the line: the bytes are lost
        // Bytes written after the PC closed the port would wait for the next opener: look first.
        pollfd hup{master_, POLLIN, 0};
        if (::poll(&hup, 1, 0) > 0 && (hup.revents & POLLHUP)) {
          // Deferred because unplug() clears the queue that is calling this writer. By the time
          // the timer runs, readable() may have unplugged the line already, hence the second look
          // at plugged_, which keeps onUnplugged from firing twice.
          QTimer::singleShot(0, this, [this] {
            if (plugged_) unplug();
          });
          return static_cast<long>(n);
        }
        ssize_t w = ::write(master_, p, n);
        if (w >= 0) return static_cast<long>(w);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        return -1;
      },
      bytesPerSecond, this);
  // The write notifier exists only after open(), hence the null test. It is switched on only on
  // request, since a terminal with room to write would otherwise wake the event loop without
  // pause.
  out_->wantWrite = [this](bool on) {
    if (writeN_) writeN_->setEnabled(on);
  };
  out_->onClose = [this] {
    if (onClose) onClose();
  };
  // No notification tells the master that someone opened the slave, so while unplugged the line
  // looks every 50 ms.
  plugTimer_.setInterval(50);
  connect(&plugTimer_, &QTimer::timeout, this, [this] { checkPlug(); });
}

// The notifiers go before the descriptor is closed, so neither is left watching a closed or reused
// number.
PtyLine::~PtyLine() {
  readN_.reset();
  writeN_.reset();
  if (master_ >= 0) ::close(master_);
}

// Creates the pair and keeps only the master. The slave must be closed again here: while this
// process held it open, poll() would not report a hang-up and the line would look plugged with no
// client. Clients open slavePath_ themselves, and plugTimer_ notices them.
bool PtyLine::open(std::string& error) {
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
    error = std::string("openpty failed: ") + std::strerror(errno);
    return false;
  }
  // Raw from the start, so nothing the unit sends is echoed back before a client sets the line up.
  termios t{};
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B57600);
    ::cfsetospeed(&t, B57600);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::close(slave);
  slavePath_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  readN_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
  // Reading stays off until checkPlug() finds an opener. With nobody on the slave side, the master
  // counts as readable and each read fails, so the notifier would fire endlessly.
  readN_->setEnabled(false);
  connect(readN_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
  writeN_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
  writeN_->setEnabled(false);
  connect(writeN_.get(), &QSocketNotifier::activated, this, [this] { out_->writable(); });
  plugTimer_.start();
  return true;
}

// What the unit sent and nobody read stays in the slave's input queue and would greet the next
// opener; a real line loses it.
void PtyLine::flushStale() {
  // The input queue belongs to the slave side, so it is emptied through a brief open of the slave.
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. If the open
  // fails, the old bytes simply stay.
  int fd = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ::tcflush(fd, TCIFLUSH);
  ::close(fd);
}

// With a zero timeout, poll() returns 0 when the slave is open but silent, and that counts as
// plugged too; only an error or POLLHUP means waiting on. Stale output is flushed before plugged_
// is set, while send() still discards everything.
void PtyLine::checkPlug() {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return;  // still nobody on the slave side
  flushStale();
  plugged_ = true;
  plugTimer_.stop();
  readN_->setEnabled(true);
}

// plugged_ drops first, so whatever the onUnplugged callback tries to send is discarded. Queued
// output and unread bytes go next, then the owner resets its side, and finally the timer starts
// looking for the next opener.
void PtyLine::unplug() {
  plugged_ = false;
  readN_->setEnabled(false);
  out_->clear();
  flushStale();
  if (onUnplugged) onUnplugged();
  plugTimer_.start();
}

// Drains the non-blocking master until it would block. An interrupted read is retried; end of file
// or any other error counts as the PC closing the port.
void PtyLine::readable() {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      if (onBytes) onBytes(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    unplug();  // EIO: the last opener of the slave closed it
    return;
  }
}

// A reply made while nobody is connected is dropped here, not kept for the next opener.
void PtyLine::send(Reply r) {
  if (!plugged_) return;
  out_->push(std::move(r));
}

// ---- SerialFace ----

SerialFace::SerialFace(Unit& unit, double bytesPerSecond, QObject* parent)
    : QObject(parent), unit_(unit), line_(bytesPerSecond, this),
      session_(unit, FaceKind::Serial, "pty", [this](Reply r) { line_.send(std::move(r)); }) {
  // A closed port resets the session, so the next opener does not continue the previous one's.
  // Pushes go to the line without asking the session; PtyLine::send() drops them while unplugged.
  line_.onBytes = [this](std::string_view b) { session_.feed(b); };
  line_.onUnplugged = [this] { session_.reset(); };
  unit_.addListener([this](PushKind kind, const std::string& text) { line_.send(pushReply(kind, text)); });
}

// ---- ModemFace ----

ModemFace::ModemFace(Unit& unit, ModemOptions options, double bytesPerSecond, QObject* parent)
    : QObject(parent), line_(bytesPerSecond, this),
      modem_(unit, std::move(options), [this](Reply r) { line_.send(std::move(r)); }, this) {
  line_.onBytes = [this](std::string_view b) { modem_.feed(b); };
  line_.onUnplugged = [this] { modem_.lineDropped(); };
  // Unlike the plain serial line, the modem is asked at each push whether it takes them at that
  // moment.
  unit.addListener([this](PushKind kind, const std::string& text) {
    if (modem_.acceptsPushes()) line_.send(pushReply(kind, text));
  });
  unit.addHangUpListener([this] { modem_.farEndHangUp(); });
}

// ---- TCP ----

TcpConnection::TcpConnection(Unit& unit, QTcpSocket* socket, int number, double bytesPerSecond, QObject* parent,
                             bool withoutLogin)
    : QObject(parent),
      unit_(unit),
      socket_(socket),
      out_(
          [this](const char* p, size_t n) -> long {
            if (socket_->state() != QAbstractSocket::ConnectedState) return -1;
            // QTcpSocket::write() takes bytes into its own memory even if the peer reads nothing,
            // so a stalled client shows only in bytesToWrite(). The hang-up is deferred because
            // hangUp() clears the queue that is running this writer.
            if (socket_->bytesToWrite() > static_cast<qint64>(OutputQueue::kMaxQueuedBytes)) {
              // The client stopped reading: hang up rather than buffer without end.
              QTimer::singleShot(0, this, [this] { hangUp(); });
              return -1;
            }
            return static_cast<long>(socket_->write(p, static_cast<qint64>(n)));
          },
          bytesPerSecond, this),
      session_(unit, FaceKind::Tcp, "tcp:" + std::to_string(number), [this](Reply r) { out_.push(std::move(r)); },
               withoutLogin) {
  // Taking the socket over from the server ties its life to this object: deleting the connection
  // deletes the socket.
  socket_->setParent(this);
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  out_.onClose = [this] { hangUp(); };
  // A client that stopped reading is hung up on rather than buffered without end.
  out_.onOverflow = [this] { QTimer::singleShot(0, this, [this] { hangUp(); }); };
  connect(socket_, &QTcpSocket::readyRead, this, [this] {
    QByteArray b = socket_->readAll();
    session_.feed(std::string_view(b.constData(), static_cast<size_t>(b.size())));
    armIdle();
  });
  idle_.setSingleShot(true);
  connect(&idle_, &QTimer::timeout, this, [this] { hangUp(); });
  armIdle();
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    // The guard makes the farewell happen once. onGone runs before deleteLater(), so the owner
    // forgets the pointer while it is still valid, and the deletion waits because the socket is
    // still emitting its signal.
    if (gone_) return;
    gone_ = true;
    out_.clear();
    if (onGone) onGone(this);
    deleteLater();
  });
}

// A connection that sends nothing for the record's disconnect time is closed (00:00: never).
void TcpConnection::armIdle() {
  // The field is read again on each arrival, so a changed setting takes effect with the client's
  // next bytes. Only input restarts the timer; output does not. A result of 60 seconds arms it for
  // 60000 ms.
  const int seconds = unit_.generation().idleSeconds(unit_.field(15));
  if (seconds > 0) idle_.start(seconds * 1000);
  else idle_.stop();
}

// Paced output still in the queue is discarded, while bytes already handed to the socket are still
// sent before it closes. The disconnected handler does the rest of the cleanup.
void TcpConnection::hangUp() {
  out_.clear();
  socket_->flush();
  socket_->disconnectFromHost();
}

TcpFace::TcpFace(Unit& unit, bool withoutLogin, QObject* parent)
    : QObject(parent), unit_(unit), withoutLogin_(withoutLogin) {
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    // One signal may stand for several waiting clients, so the loop takes them all. Numbers start
    // at 1 and are not reused, and the current rate_ is fixed into each connection, so a later
    // setRate() affects new clients only.
    while (QTcpSocket* s = server_.nextPendingConnection()) {
      auto* c = new TcpConnection(unit_, s, ++count_, rate_, this, withoutLogin_);
      c->onGone = [this](TcpConnection* gone) { std::erase(connections_, gone); };
      connections_.push_back(c);
    }
  });
  unit_.addListener([this](PushKind kind, const std::string& text) {
    if (kind != PushKind::Equak && kind != PushKind::Eqend) return;
    for (auto* c : connections_)
      if (c->acceptsPushes()) c->send({Segment::data(text)});
  });
  unit_.addHangUpListener([this] {
    // Iterates over a copy, because a hang-up can complete at once and onGone then erases the
    // connection from connections_.
    auto all = connections_;
    for (auto* c : all) c->hangUp();
  });
}

// Binds to the loopback address only. Port 0 lets the system choose one, which port() then
// reports.
bool TcpFace::listen(quint16 port, std::string& error) {
  if (server_.listen(QHostAddress::LocalHost, port)) return true;
  error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + server_.errorString().toStdString();
  return false;
}

// ---- Pushed notifications ----

PushTargets::PushTargets(Unit& unit, QObject* parent) : QObject(parent), unit_(unit) {
  unit.addListener([this](PushKind kind, const std::string& text) {
    if (kind != PushKind::Equak && kind != PushKind::Eqend) return;
    packed_ += text;
    // With pack_ at 3, two EQUAK messages are held and the third sends all three as one text. An
    // EQEND sends at once whatever is held, itself included.
    if (++held_ < pack_ && kind != PushKind::Eqend) return;
    if (fromSettings_ != SettingsTarget::None && (unit_.optionBits() & (1u << 6))) {
      // "192.168.000.050" and "05000" as the settings line writes them.
      QStringList parts = QString::fromStdString(unit_.field(13)).split('.');
      QString dotted;
      for (const QString& part : parts) dotted += (dotted.isEmpty() ? "" : ".") + QString::number(part.toInt());
      const QHostAddress host(dotted);
      const int port = std::atoi(unit_.field(14).c_str());
      if (!host.isNull() && port > 0 && port <= 65535) {
        if (fromSettings_ == SettingsTarget::Udp) {
          udp_.writeDatagram(packed_.data(), static_cast<qint64>(packed_.size()), host, static_cast<quint16>(port));
        } else {
          // Only the target is set here; the tcpSend() below does the sending. Aborting on a
          // changed address makes it connect anew instead of writing to the old peer.
          if (tcpHost_ != host || tcpPort_ != port) tcp_.abort();
          tcpHost_ = host;
          tcpPort_ = static_cast<quint16>(port);
        }
      }
    }
    // A port of 0 means no such target. The packed text is cleared afterwards whether or not
    // anything was sent.
    if (udpPort_) udp_.writeDatagram(packed_.data(), static_cast<qint64>(packed_.size()), udpHost_, udpPort_);
    if (tcpPort_) tcpSend(packed_);
    packed_.clear();
    held_ = 0;
  });
  tcp_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(&tcp_, &QTcpSocket::connected, this, [this] {
    while (!tcpPending_.empty()) {
      tcp_.write(tcpPending_.front().data(), static_cast<qint64>(tcpPending_.front().size()));
      tcpPending_.pop_front();
    }
  });
  // Waiting messages are dropped, not retried. The abort returns the socket to the unconnected
  // state, so the next push starts a fresh attempt.
  connect(&tcp_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    if (!tcpPending_.empty()) {
      std::fprintf(stderr, "quaxel-sim: TCP push to %s:%u failed: %s; %zu message(s) dropped\n",
                   tcpHost_.toString().toStdString().c_str(), tcpPort_, tcp_.errorString().toStdString().c_str(),
                   tcpPending_.size());
      tcpPending_.clear();
    }
    tcp_.abort();
  });
}

void PushTargets::setUdp(QHostAddress host, quint16 port) {
  udpHost_ = host;
  udpPort_ = port;
}

void PushTargets::setTcp(QHostAddress host, quint16 port) {
  tcpHost_ = host;
  tcpPort_ = port;
}

// Writes straight away when connected; otherwise the text waits for the connected handler. At 256
// waiting texts new ones are dropped. Pushes arriving during a connection attempt only join the
// queue, as connectToHost() is called just from the unconnected state.
void PushTargets::tcpSend(const std::string& text) {
  if (tcp_.state() == QAbstractSocket::ConnectedState) {
    tcp_.write(text.data(), static_cast<qint64>(text.size()));
    return;
  }
  if (tcpPending_.size() < 256) tcpPending_.push_back(text);
  if (tcp_.state() == QAbstractSocket::UnconnectedState) tcp_.connectToHost(tcpHost_, tcpPort_);
}

// ---- Control ----

Control::Control(Unit& unit, std::function<void()> quit, QObject* parent)
    : QObject(parent), unit_(unit), quit_(std::move(quit)) {
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
      s->setParent(this);
      // Each connection has its own buffer, kept alive by the handler that captures it. A command
      // may arrive in pieces: "qua" waits until "ke 5" and a newline complete it.
      auto buf = std::make_shared<std::string>();
      connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
        *buf += s->readAll().toStdString();
        size_t nl;
        while ((nl = buf->find('\n')) != std::string::npos) {
          std::string line = buf->substr(0, nl);
          buf->erase(0, nl + 1);
          std::string answer = run(line);
          if (!answer.empty()) s->write((answer + "\n").c_str());
        }
        if (buf->size() > 4096) buf->clear();
      });
      connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
}

void Control::watchStdin() {
  stdinN_ = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
  connect(stdinN_.get(), &QSocketNotifier::activated, this, [this] {
    char b[1024];
    ssize_t n = ::read(0, b, sizeof b);
    // A descriptor at its end stays readable, so the notifier must be turned off or it would fire
    // forever.
    if (n <= 0) {
      stdinN_->setEnabled(false);  // end of input does not stop the unit
      return;
    }
    stdinBuf_.append(b, static_cast<size_t>(n));
    size_t nl;
    while ((nl = stdinBuf_.find('\n')) != std::string::npos) {
      std::string line = stdinBuf_.substr(0, nl);
      stdinBuf_.erase(0, nl + 1);
      std::string answer = run(line);
      if (!answer.empty()) {
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
      }
    }
    if (stdinBuf_.size() > 4096) stdinBuf_.clear();
  });
}

bool Control::listen(quint16 port, std::string& error) {
  if (server_.listen(QHostAddress::LocalHost, port)) return true;
  error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " for control: " + server_.errorString().toStdString();
  return false;
}

// Splits at the first space only, so an argument may itself contain spaces. "quake 12.5" becomes
// the command quake with 12.5, calls startQuake(12.5) and answers "OK quake". A blank line yields
// an empty string, for which the callers send nothing.
std::string Control::run(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  size_t sp = line.find(' ');
  std::string cmd = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (cmd.empty()) return {};
  if (cmd == "quake") {
    // Zero stands for a quake without a given length, so a zero typed by the user is refused.
    double s = 0;
    if (!arg.empty()) {
      bool ok = false;
      s = QString::fromStdString(arg).toDouble(&ok);
      if (!ok || s <= 0) return "ERROR quake needs a positive number of seconds";
    }
    if (unit_.quakeActive()) return "ERROR a quake is already running";
    unit_.startQuake(s);
    return "OK quake";
  }
  if (cmd == "script") {
    // Created at first use and then reused; as a child of this object it is freed with it. A
    // script that fails to load is not started.
    if (!script_) script_ = new QuakeScript(unit_, this);
    if (script_->running()) return "ERROR a script is already running";
    std::string error;
    if (!script_->load(arg, error)) return "ERROR " + error;
    script_->start();
    return "OK script";
  }
  if (cmd == "fault") {
    std::string error;
    auto f = parseFault(arg, error);
    if (!f) return "ERROR " + error;
    unit_.faults().add(*f);
    return "OK fault";
  }
  if (cmd == "clear-faults") {
    unit_.faults().clear();
    return "OK clear-faults";
  }
  if (cmd == "hangup") {
    unit_.hangUpAll();
    return "OK hangup";
  }
  if (cmd == "quit") {
    // Deferred to the event loop so the caller can still write the answer before quit_ runs.
    QTimer::singleShot(0, qApp, [this] { quit_(); });
    return "OK quit";
  }
  return "ERROR unknown control command: " + cmd;
}

}  // namespace quaxel
