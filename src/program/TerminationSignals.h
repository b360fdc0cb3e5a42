#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl-C in a terminal, a closed terminal) as a Qt
// signal on the event loop. The handler only writes the signal number into a pipe, which is
// async-signal-safe; the read end wakes a QSocketNotifier, and the program then ends through its
// normal shutdown.
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace zadezi {

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  // False when the pipe or the handlers could not be set up (the default handling stays).
  bool installed() const { return installed_; }

 signals:
  void received(int signalNumber);

 private:
  void drain();
  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
};

}  // namespace zadezi
