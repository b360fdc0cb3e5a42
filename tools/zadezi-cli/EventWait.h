#pragma once
// Runs the event loop until done() or ms pass, feeding the one-second ticks. No polling: the
// condition is looked at each time the loop has handled its events and is about to sleep, and
// the time-out is a timer, so a silent unit costs nothing.
#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace zadezi::cli {

inline bool runUntil(const std::function<bool()>& done, int ms, const std::function<void()>& tick = {}) {
  if (done()) return true;
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer ticker;
  ticker.setInterval(1000);
  if (tick) QObject::connect(&ticker, &QTimer::timeout, &loop, tick);
  // Events still pending when the loop is asked to quit are handled before exec() returns, so
  // the moment the condition held is what counts.
  bool reached = false;
  const auto watch = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                      &loop, [&] {
                                        if (reached || !done()) return;
                                        reached = true;
                                        loop.quit();
                                      });
  timeout.start(ms);
  if (tick) ticker.start();
  loop.exec();
  QObject::disconnect(watch);
  return reached || done();
}

}  // namespace zadezi::cli
