/*
 * Runs the simulator as a child process for the lifetime of one object. The constructor blocks
 * until the child prints READY or the wait runs out, and a failed start shows only as ready
 * staying false, so ready has to be checked before pty is used. After that, control() writes lines
 * to the child's standard input, and rxLog() reads the file named on its command line.
 */
#pragma once
// quaxel-sim with its modem face (unpaced unless asked), the modem's pseudo-terminal read from its start lines,
// and its received-lines log.
#include "Sim.h"
#include "TempDir.h"

#include <QElapsedTimer>
#include <QProcess>

namespace zadezi::test {

struct ModemSim {
  explicit ModemSim(QStringList args, bool fast = true) {
    if (fast) args << "--fast";
    args << "--modem-pty" << "--rx-log" << QString::fromStdString((dir / "rx.log").string());
    process.setProgram(QString::fromStdString(binaryDir() + "/bin/quaxel-sim"));
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(5000)) return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && !ready) {
      if (!process.canReadLine() && !process.waitForReadyRead(500)) continue;
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith("MODEM ")) pty = line.mid(6).toStdString();
        if (line == "READY") ready = true;
      }
    }
  }
  ~ModemSim() {
    process.write("quit\n");
    if (!process.waitForFinished(3000)) process.kill();
    process.waitForFinished(3000);
  }
  void control(const std::string& line) {
    process.write((line + "\n").c_str());
    process.waitForBytesWritten(1000);
  }
  std::string rxLog() const { return readFile(dir / "rx.log"); }
  // Declared before process, so the directory that holds the log is destroyed after the QProcess.
  TempDir dir;
  QProcess process;
  bool ready = false;
  std::string pty;
};

}  // namespace zadezi::test
