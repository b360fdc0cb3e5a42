// The longest exchange over a real pseudo-terminal at the unit's line speed: a record that fills
// the RQDAT buffer exactly takes about 49 s at 57,600 bit/s, longer than the 42 s limit that
// applies only until the acknowledgement.
#include "LinkFakes.h"
#include "Sim.h"
#include "app/QtScheduler.h"
#include "link/SerialConsole.h"
#include "link/qt/QtLinks.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::test;

TEST(LinkLong, FullSizeRecordAt57600BaudOutlastsTheAcknowledgementLimit) {
  Sim sim({"--pty", "--baud", "57600", "--records", "2", "--fault",
           QString("RQDAT:long-record:%1").arg(RqdatReplyCapacity)});
  ASSERT_TRUE(sim.ready);
  Recorder rec;
  QtScheduler clock;
  FakeOperator op(&rec);
  FakeLog log(&rec);
  FakeConsole view(nullptr);
  FakePortList list(nullptr);
  QtSerialFactory ports;
  LinkSettings settings;
  settings.devices[2] = sim.pty;
  SerialConsole console(ports, clock, op, log, view, list, settings);
  // The main window's one-second timer.
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] { console.onTick(2); });
  ticks.start(1000);

  QElapsedTimer t;
  t.start();
  console.send(2, "COM3", sj("RQDAT 地震データ読出し "), "1");
  ASSERT_TRUE(waitUntil([&] { return !console.running(2); }, 120000));
  const qint64 ms = t.elapsed();
  std::printf("280,816-byte record at 57,600 bit/s: %lld ms\n", static_cast<long long>(ms));
  EXPECT_GT(ms, 42000);
  EXPECT_TRUE(op.shown.empty()) << op.shown.front();
  EXPECT_EQ(console.lastEnd(2), ExchangeEnd::Terminator);
  EXPECT_EQ(view.console.rfind("ACK\r\nQuaxel Waveform Record\r\n", 0), 0u);
  // The exchange ends at the word ETR: its CR LF may still be on the way in the next read.
  std::string shown = view.console;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  EXPECT_EQ(shown.size(), 3 + RqdatReplyCapacity - 2);
  EXPECT_EQ(shown.substr(shown.size() - 5), "\r\nETR");
}
