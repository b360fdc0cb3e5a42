/*
 * Runs the quaxel-sim binary as a child process, talks to it over a pty, TCP or UDP, and judges
 * what comes back. SimProcess reads the start lines up to READY and keeps the address given for
 * each face; a Wire opened on such an address then sends bytes and reads until a needle, a
 * silence, a byte count or a time limit. The read methods share eof_, which stays set once the
 * stream has ended. The free functions cut replies apart, compute the login answer and check a
 * waveform text.
 */
#include "SimClient.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

std::string simBinary() { return qEnvironmentVariable("ZADEZI_BINARY_DIR").toStdString() + "/bin/quaxel-sim"; }

// A start line such as TCP host:5000 is stored as host:5000 under TCP. If the program does not
// start, ends early or prints no READY within 10 seconds, the constructor returns without setting
// ready_.
SimProcess::SimProcess(const QStringList& args) {
  proc_.setProcessChannelMode(QProcess::SeparateChannels);
  proc_.start(QString::fromStdString(simBinary()), args);
  if (!proc_.waitForStarted(5000)) return;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000) {
    // Only whole lines are read. The process state is looked at after the buffered lines are used
    // up, so lines printed just before an exit still count.
    if (!proc_.canReadLine()) {
      if (proc_.state() != QProcess::Running) return;
      proc_.waitForReadyRead(100);
      continue;
    }
    std::string line = proc_.readLine().trimmed().toStdString();
    if (line == "READY") {
      ready_ = true;
      return;
    }
    size_t sp = line.find(' ');
    if (sp != std::string::npos) faces_[line.substr(0, sp)] = line.substr(sp + 1);
  }
}

// SIGTERM comes first, with 3 seconds to react. Only then is the process killed, so that no
// simulator outlives its test; a forced end and an unclean one both fail the test.
SimProcess::~SimProcess() {
  if (proc_.state() == QProcess::NotRunning) return;
  proc_.terminate();
  if (!proc_.waitForFinished(3000)) {
    proc_.kill();
    proc_.waitForFinished(3000);
    ADD_FAILURE() << "quaxel-sim did not stop on SIGTERM";
    return;
  }
  // A clean stop: exit code 0 and nothing reported (sanitizer builds report here).
  if (proc_.exitStatus() != QProcess::NormalExit || proc_.exitCode() != 0)
    ADD_FAILURE() << "quaxel-sim ended with " << proc_.exitCode() << ": "
                  << proc_.readAllStandardError().toStdString();
}

std::string SimProcess::face(const std::string& key) const {
  auto it = faces_.find(key);
  return it == faces_.end() ? std::string() : it->second;
}

int SimProcess::tcpPort() const {
  std::string f = face("TCP");
  size_t colon = f.rfind(':');
  return colon == std::string::npos ? -1 : std::atoi(f.c_str() + colon + 1);
}

void SimProcess::control(const std::string& line) {
  proc_.write((line + "\n").c_str());
  // QProcess sends its buffer from the event loop; waiting here pushes the line out without one.
  proc_.waitForBytesWritten(2000);
}

std::string runSim(const QStringList& args, int* exitCode) {
  QProcess p;
  p.start(QString::fromStdString(simBinary()), args);
  p.waitForFinished(30000);
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  QByteArray out = p.readAllStandardOutput();
  return std::string(out.constData(), static_cast<size_t>(out.size()));
}

Wire Wire::pty(const std::string& path) {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK makes a
  // read with nothing waiting give EAGAIN, which readSome takes as no data.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    // Raw mode is needed because the terminal could otherwise echo the traffic and change its CR
    // and LF.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B57600);
    ::cfsetospeed(&t, B57600);
    ::tcsetattr(fd, TCSANOW, &t);
    // The unit notices a newly opened line within a few tens of milliseconds.
    ::usleep(150 * 1000);
  }
  return Wire(fd);
}

Wire Wire::tcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return Wire(-1);
  }
  return Wire(fd);
}

// sin_port stays 0, so the kernel picks a free port at bind, and getsockname reads it back for the
// caller. Listener does the same.
Wire Wire::listenUdp(int& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return Wire(fd);
}

Wire::~Wire() {
  if (fd_ >= 0) ::close(fd_);
}

// A write may take just part of the bytes, so off advances by what was taken. A full line is
// waited on in steps of 100 ms; other errors end the sending without a report.
void Wire::send(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
    if (n > 0) off += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    else {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

// True means that bytes were added. A timeout and the end of the stream both give false; eof_
// tells them apart.
bool Wire::readSome(std::string& into, int timeoutMs) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    eof_ = true;
    return false;
  }
  if (n < 0) return false;
  into.append(buf, static_cast<size_t>(n));
  reads_.push_back(static_cast<size_t>(n));
  return true;
}

// Returns all it has read, even past the needle or without it at the time limit, so the caller has
// to check. The whole text is searched each time, as the needle may be split over two reads. The
// wait stays at 1 ms or more because poll waits without limit on a negative time.
std::string Wire::readUntil(std::string_view needle, int timeoutMs) {
  std::string got;
  QElapsedTimer t;
  t.start();
  while (got.find(needle) == std::string::npos && t.elapsed() < timeoutMs && !eof_)
    readSome(got, static_cast<int>(std::max<qint64>(1, timeoutMs - t.elapsed())));
  return got;
}

std::string Wire::readQuiet(int quietMs, int maxMs) {
  std::string got;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < maxMs && !eof_)
    if (!readSome(got, quietMs)) break;
  return got;
}

std::string Wire::readBytes(size_t n, int timeoutMs) {
  std::string got;
  QElapsedTimer t;
  t.start();
  while (got.size() < n && t.elapsed() < timeoutMs && !eof_)
    readSome(got, static_cast<int>(std::max<qint64>(1, timeoutMs - t.elapsed())));
  return got;
}

// The end of the stream shows only once the waiting bytes are read, so they are read and dropped.
bool Wire::peerClosed(int timeoutMs) {
  std::string sink;
  QElapsedTimer t;
  t.start();
  while (!eof_ && t.elapsed() < timeoutMs) readSome(sink, 100);
  return eof_;
}

Listener::Listener(int& port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
}

Listener::~Listener() { ::close(fd_); }

Wire Listener::accept(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return Wire(-1);
  return Wire(::accept(fd_, nullptr, nullptr));
}

// ---- helpers ----

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t e = text.find("\r\n", start);
    if (e == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, e - start));
    start = e + 2;
  }
  return out;
}

std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(',', start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

std::string body(const std::string& reply, const std::string& terminator) {
  size_t a = reply.find("ACK\r\n");
  size_t e = reply.rfind(terminator);
  // For ACK CR LF alone with CR LF as terminator, e is 3 and lies below a + 5; without this check
  // the length would wrap round.
  if (a == std::string::npos || e == std::string::npos || e < a + 5) return {};
  return reply.substr(a + 5, e - a - 5);
}

// challenge needs at least 16 bytes and keyHex 32 hex digits; the answer is 32 upper-case hex
// digits. The rule changes with i % 4: for c = 0x41 and k = 0x10 the four results are 51, 51, 31
// and, with 0x51 rotated left by 3 bits, 8A.
std::string loginAnswer(const std::string& challenge, const std::string& keyHex) {
  std::string out;
  for (int i = 0; i < 16; ++i) {
    unsigned c = static_cast<unsigned char>(challenge[static_cast<size_t>(i)]);
    unsigned k = static_cast<unsigned>(std::stoul(keyHex.substr(static_cast<size_t>(2 * i), 2), nullptr, 16));
    unsigned b = 0;
    if (i % 4 == 0) b = (c + k) & 0xFF;
    if (i % 4 == 1) b = c ^ k;
    if (i % 4 == 2) b = (c + 256 - k) & 0xFF;
    if (i % 4 == 3) {
      unsigned x = c ^ k;
      b = ((x << 3) | (x >> 5)) & 0xFF;
    }
    char h[3];
    std::snprintf(h, sizeof h, "%02X", b);
    out += h;
  }
  return out;
}

namespace {

size_t countPieces(const std::string& t, char sep) {
  size_t n = 0;
  for (char c : t) n += c == sep;
  if (t.empty()) return 0;
  return t.back() == sep ? n : n + 1;
}

bool strictInteger(const std::string& f) {
  // An empty field and a lone minus pass, and checkWaveform counts both as 0; +5 and 1.0 do not
  // pass.
  if (f.empty()) return true;
  if (!(f[0] == '-' || std::isdigit(static_cast<unsigned char>(f[0])))) return false;
  for (size_t i = 1; i < f.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(f[i]))) return false;
  return true;
}

}  // namespace

std::string checkWaveform(const std::string& text) {
  // With 10026 lines ended by CR LF, the last LF stands behind the last CR and makes one more CR
  // piece.
  if (countPieces(text, '\r') != 10027 || countPieces(text, '\n') != 10026) return "lines";
  size_t p = text.find("X,Y,");
  size_t dataStart, headerEnd;
  if (p != std::string::npos) {
    dataStart = p + 7;
    headerEnd = p - 11;
  } else {
    p = text.find("E-W,N-S,");
    if (p == std::string::npos) return "layout";
    dataStart = p + 13;
    headerEnd = p - 5;
  }
  // Header: pieces cut at CR, the first 23; piece 0 and short pieces are not header lines.
  std::string header = text.substr(0, headerEnd);
  std::vector<std::string> pieces;
  size_t s = 0;
  while (s < header.size() && pieces.size() < 23) {
    size_t e = header.find('\r', s);
    std::string piece = header.substr(s, e == std::string::npos ? std::string::npos : e - s);
    if (!piece.empty()) pieces.push_back(piece);
    if (e == std::string::npos) break;
    s = e + 1;
  }
  double peak[3] = {0, 0, 0};
  std::string scale;
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].size() <= 2) continue;
    // The cut at CR leaves the LF at the front of the next piece, so it is dropped.
    std::string l = pieces[i].substr(1);
    std::string head = l.substr(0, 63);
    // Labels of two letters move the number one column right, hence 15 or 16 below; a line too
    // short gives 0.
    auto at = [&](size_t pos) { return pos < head.size() ? std::atof(head.c_str() + pos) : 0.0; };
    if (l.find("X-") != std::string::npos) peak[0] = at(15);
    else if (l.find("Y-") != std::string::npos) peak[1] = at(15);
    else if (l.find("Z-") != std::string::npos) peak[2] = at(15);
    else if (l.find("EW-") != std::string::npos) peak[0] = at(16);
    else if (l.find("NS-") != std::string::npos) peak[1] = at(16);
    else if (l.find("UD-") != std::string::npos) peak[2] = at(16);
    if (l.find("Scale Factor") != std::string::npos) scale = l;
  }
  size_t y = scale.find("Y:"), z = scale.find("Z:");
  if (y == std::string::npos || z == std::string::npos || z < y + 3) return "scale";
  // The 5 characters before the slash are skipped: 400abcde/800 has its slash at 8, reads 400 and
  // gives 0.5. A part without a usable slash gives 0, which is refused below.
  auto factor = [](const std::string& part) {
    size_t slash = part.find('/');
    if (slash == std::string::npos || slash < 5) return 0.0;
    return std::atof(part.substr(0, slash - 5).c_str()) / std::atof(part.c_str() + slash + 1);
  };
  double fxy = factor(scale.substr(y + 2, z - 1 - (y + 2))), fz = factor(scale.substr(z + 2));
  if (fxy <= 0 || fz <= 0) return "scale";

  std::string data = text.substr(dataStart, text.size() - dataStart - 2);
  std::vector<long> mx(3, std::numeric_limits<long>::min()), mn(3, std::numeric_limits<long>::max());
  size_t ls = 0;
  while (ls < data.size()) {
    size_t le = data.find('\n', ls);
    std::string line = data.substr(ls, le == std::string::npos ? std::string::npos : le - ls);
    ls = le == std::string::npos ? data.size() : le + 1;
    if (line.empty()) continue;
    auto f = splitCommas(line);
    for (int c = 0; c < 3; ++c) {
      std::string field = c < static_cast<int>(f.size()) ? f[static_cast<size_t>(c)] : "";
      if (c == 2) {
        size_t cut = field.find_first_of("\r\n", 1);
        if (cut != std::string::npos) field = field.substr(0, cut);
      }
      if (!strictInteger(field)) return "field";
      long v = field.empty() || field == "-" ? 0 : std::atol(field.c_str());
      mx[static_cast<size_t>(c)] = std::max(mx[static_cast<size_t>(c)], v);
      mn[static_cast<size_t>(c)] = std::min(mn[static_cast<size_t>(c)], v);
    }
  }
  static const char* names[] = {"peak X", "peak Y", "peak Z"};
  for (int c = 0; c < 3; ++c) {
    double h = peak[c] + 0.0001;
    double a = std::fabs(h);
    // Rounds to two decimals by the third digit: 12.345 gives d = 5 and 12.3501, 12.344 gives d =
    // 4 and 12.3401. The added 0.0001 lifts values stored a hair below their decimal form.
    int d = static_cast<int>(std::trunc(a * 1000)) % 10;
    double expected = (d < 5 ? a - d / 1000.0 : a + (10 - d) / 1000.0) * (h < 0 ? -1 : 1);
    double f = c == 2 ? fz : fxy;
    double hi = std::trunc(mx[static_cast<size_t>(c)] * f * 100) * 0.01;
    double lo = std::trunc(mn[static_cast<size_t>(c)] * f * 100) * 0.01;
    // The larger swing in either direction counts, and it may differ from the rounded header peak
    // by 2 at most.
    double dataPeak = std::max(std::fabs(hi), std::fabs(lo));
    if (dataPeak < expected - 2 || dataPeak > expected + 2) return names[c];
  }
  return "";
}

}  // namespace simtest
