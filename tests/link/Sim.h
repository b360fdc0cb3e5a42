/*
 * Starts the simulator as a child process and reads its standard output until it prints READY, so
 * that a test can connect to it and steer it over standard input. The Sim constructor blocks
 * meanwhile, and a test must check ready before using pty or the ports. waitUntil keeps the Qt
 * event loop turning during later waits.
 */
#pragma once
// The simulated unit as a child process, and waiting on the event loop in tests.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <string>

namespace zadezi::test {

// Runs the event loop until cond holds or ms have passed; returns cond().
inline bool waitUntil(const std::function<bool()>& cond, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  // Evaluated once more, so a condition met in the last round still counts when the time is up.
  return cond();
}

inline std::string binaryDir() {
  const char* dir = std::getenv("ZADEZI_BINARY_DIR");
  return dir ? dir : ".";
}

class Sim {
 public:
  explicit Sim(QStringList args) {
    process.setProgram(QString::fromStdString(binaryDir() + "/bin/quaxel-sim"));
    process.setArguments(args);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    // A failed start throws nothing; it shows only as ready staying false.
    if (!process.waitForStarted(5000)) return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      if (!process.canReadLine() && !process.waitForReadyRead(500)) continue;
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith("PTY ")) pty = line.mid(4).toStdString();
        // The port follows the last colon: "TCP host:24420" gives 24420. A "TCP-OPEN " line
        // differs at the fourth character.
        if (line.startsWith("TCP ")) tcpPort = line.section(':', -1).toInt();
        if (line.startsWith("TCP-OPEN ")) tcpOpenPort = line.section(':', -1).toInt();
        if (line == "READY") {
          ready = true;
          return;
        }
      }
    }
  }
  ~Sim() {
    if (process.state() != QProcess::NotRunning) {
      // Asks for an orderly end first and kills only after 3 s without one.
      process.write("quit\n");
      if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
      }
    }
  }
  void control(const std::string& line) {
    process.write((line + "\n").c_str());
    process.waitForBytesWritten(1000);
  }

  QProcess process;
  bool ready = false;
  std::string pty;
  int tcpPort = 0;
  int tcpOpenPort = 0;  // --tcp-open: the face without login
};

}  // namespace zadezi::test
