#pragma once
// Test-side clients of quaxel-sim: the process, a raw byte wire (pseudo-terminal or socket) and an
// independent check of the waveform record layout.
#include <QProcess>
#include <QStringList>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

class SimProcess {
public:
  explicit SimProcess(const QStringList& args);
  ~SimProcess();
  bool ready() const { return ready_; }
  std::string face(const std::string& key) const;  // "PTY", "MODEM", "TCP", "CONTROL"
  int tcpPort() const;
  void control(const std::string& line);  // one control line on stdin
  void closeStdin() { proc_.closeWriteChannel(); }
  QProcess& process() { return proc_; }

private:
  QProcess proc_;
  std::map<std::string, std::string> faces_;
  bool ready_ = false;
};

std::string simBinary();
// Runs quaxel-sim to completion and returns its standard output (e.g. --print-record).
std::string runSim(const QStringList& args, int* exitCode = nullptr);

class Wire {
  friend class Listener;
public:
  static Wire pty(const std::string& path);
  static Wire tcp(int port);
  static Wire listenUdp(int& port);
  Wire(Wire&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Wire(const Wire&) = delete;
  ~Wire();
  bool ok() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Reads until `needle` has arrived (returns everything read, or what came before the time-out).
  std::string readUntil(std::string_view needle, int timeoutMs = 5000);
  // Reads until the wire has been quiet for quietMs (or maxMs passed).
  std::string readQuiet(int quietMs = 300, int maxMs = 5000);
  // Reads exactly n bytes (or fewer at the time-out).
  std::string readBytes(size_t n, int timeoutMs = 10000);
  bool peerClosed(int timeoutMs = 3000);  // true when the other side closed (read gives 0)
  std::vector<size_t>& reads() { return reads_; }
  int fd() const { return fd_; }

private:
  explicit Wire(int fd) : fd_(fd) {}
  bool readSome(std::string& into, int timeoutMs);
  int fd_ = -1;
  bool eof_ = false;
  std::vector<size_t> reads_;
};

// A TCP listener for the simulator's pushes.
class Listener {
public:
  explicit Listener(int& port);
  ~Listener();
  Wire accept(int timeoutMs = 5000);

private:
  int fd_ = -1;
};

// The waveform check, written from the file's rules: "" when the record passes, else the reason
// ("lines", "layout", "field", "peak X", "peak Y", "peak Z", "scale").
std::string checkWaveform(const std::string& text);

// Login answer computed here, from the rule, for comparison with the unit.
std::string loginAnswer(const std::string& challenge, const std::string& keyHex);

// The lines of a reply body cut at CR LF.
std::vector<std::string> lines(const std::string& text);
std::vector<std::string> splitCommas(const std::string& s);
// Body between "ACK\r\n" and the terminator.
std::string body(const std::string& reply, const std::string& terminator = "ETR\r\n");

}  // namespace simtest
