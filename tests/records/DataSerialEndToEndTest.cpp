// The data management runs over a real pseudo-terminal against quaxel-sim: list, download
// (byte-identical files, highest row first), a bad record re-read then saved as "_ER", dummy
// messages inside and between replies, a notification inside a record, refusal, silence,
// deletion with the list read again, stop, and closing mid-run.
#include "LinkFakes.h"
#include "../link/Sim.h"
#include "TempDir.h"
#include "records/DataSession.h"

#include "app/Cp932.h"
#include "app/QtScheduler.h"
#include "link/WindowLink.h"
#include "link/qt/QtLinks.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>

namespace zadezi::records {
namespace {

using test::waitUntil;

std::string simOutput(QStringList args) {
  QProcess p;
  p.start(QString::fromStdString(test::binaryDir() + "/bin/quaxel-sim"), args);
  p.waitForFinished(30000);
  return p.readAllStandardOutput().toStdString();
}

class TextView final : public DataView {
 public:
  void setStatus(std::string_view s) override { status = utf8(s); }
  void moment(DataMoment m) override { moments.push_back(m); }
  void listReady(const EventListTable&, const std::string&) override { ++lists; }
  void clearList() override { ++cleared; }
  std::string status;
  std::vector<DataMoment> moments;
  int lists = 0, cleared = 0;
};

struct SerialRig {
  test::TempDir dir;
  test::Recorder rec;
  QtScheduler clock;
  test::FakeOperator op{&rec};
  test::FakeLog log{&rec};
  QtSerialFactory ports;
  WindowLink link{ports, clock, op, log};
  ProgramSettings settings;
  TextView view;
  DataSession session{clock, op, log, view, settings};
  QTimer timer;

  explicit SerialRig(const std::string& pty) {
    settings.dataPath = pathToCp932(dir.path());
    session.useSerial(link, "COM1", pty, PortTemplate{});
    QObject::connect(&timer, &QTimer::timeout, [this] { session.onTick(); });
    timer.start(1000);
  }
  bool idle(int ms = 60000) { return waitUntil([&] { return !session.running(); }, ms); }
  std::vector<bool> ticks(std::initializer_list<int> rows) {
    std::vector<bool> v(static_cast<size_t>(session.table().records()), false);
    for (int r : rows) v[static_cast<size_t>(r - 1)] = true;
    return v;
  }
  std::filesystem::path file(int row, bool error = false) {
    return pathFromCp932(RecordTargetPath(session.folder(), session.table(), row, error));
  }
  bool listed() { return session.list() && idle() && session.listValid(); }
};

const QStringList kUnit = {"--records", "6", "--continuous", "4-5"};

TEST(DataSerialEndToEnd, ListAndDownloadWithDummyMessages) {
  test::TempDir logDir;
  const auto rx = logDir / "rx.log";
  // A dummy message inside the first record and one between the records.
  test::Sim sim(QStringList{"--pty", "--fast", "--rx-log", QString::fromStdString(rx.string()), "--fault",
                            "RQDAT:dummy-inside:nth=1", "--fault", "RQDAT:dummy-before:nth=2"} +
                kUnit);
  ASSERT_TRUE(sim.ready);
  SerialRig rig(sim.pty);
  ASSERT_TRUE(rig.listed());
  EXPECT_EQ(rig.session.table().records(), 6);
  EXPECT_EQ(rig.view.moments.back(), DataMoment::RunEnded);

  ASSERT_TRUE(rig.session.download(rig.ticks({1, 6})));
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_EQ(test::readFile(rig.file(6)), simOutput(kUnit + QStringList{"--print-record", "6"}));
  EXPECT_EQ(test::readFile(rig.file(1)), simOutput(kUnit + QStringList{"--print-record", "1"}));
  EXPECT_EQ(rig.session.lastDownload()->intact(), 2);
  EXPECT_EQ(rig.view.status, "完了");
  std::ifstream in(rx);
  std::vector<std::pair<long, std::string>> lines;
  for (std::string l; std::getline(in, l);) {
    const auto a = l.find(' '), b = l.find(' ', a + 1);
    lines.emplace_back(std::stol(l.substr(0, a)), l.substr(b + 1));
  }
  // RQINF, then RQDAT 6 and RQDAT 1 with their pauses.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2].second, "6\\r\\n");
  EXPECT_EQ(lines[4].second, "1\\r\\n");
  EXPECT_GE(lines[2].first - lines[1].first, 550);
  EXPECT_GE(lines[3].first - lines[2].first, 1150);
}

TEST(DataSerialEndToEnd, BadRecordsRefusalsAndNotifications) {
  test::Sim sim(QStringList{"--pty", "--fast", "--fault", "RQDAT:bad-record:lines:record=2", "--fault",
                            "RQDAT:nak:record=3:times=1", "--fault", "RQDAT:quake-during:record=4:times=1"} +
                kUnit);
  ASSERT_TRUE(sim.ready);
  SerialRig rig(sim.pty);
  rig.settings.arFlg = 1;
  rig.settings.rgt = 1;
  ASSERT_TRUE(rig.listed());

  ASSERT_TRUE(rig.session.download(rig.ticks({2})));
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_EQ(test::readFile(rig.file(2, true)),
            simOutput(kUnit + QStringList{"--fault", "RQDAT:bad-record:lines", "--print-record", "2"}));
  EXPECT_EQ(rig.rec.only("log \"データ管理: 再読込みを行います No:2").size(), 1u);

  ASSERT_TRUE(rig.session.download(rig.ticks({3})));
  ASSERT_TRUE(rig.idle());
  EXPECT_EQ(rig.view.status, "NAKを受信しました。");
  EXPECT_FALSE(std::filesystem::exists(rig.file(3)));

  ASSERT_TRUE(rig.session.download(rig.ticks({4})));
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_EQ(rig.view.status, "データの受信ができない状態になりました。");
  EXPECT_FALSE(std::filesystem::exists(rig.file(4)));
  EXPECT_EQ(rig.view.moments.back(), DataMoment::RunEnded);
}

TEST(DataSerialEndToEnd, SilenceTimesOut) {
  test::Sim sim(QStringList{"--pty", "--fast", "--fault", "RQINF:silent"} + kUnit);
  ASSERT_TRUE(sim.ready);
  SerialRig rig(sim.pty);
  ASSERT_TRUE(rig.session.list());
  ASSERT_TRUE(rig.idle(20000));
  EXPECT_TRUE(rig.session.timedOut());
  ASSERT_FALSE(rig.op.shown.empty());
  EXPECT_EQ(rig.op.shown.back(), "タイムアウト(送信)\r\nQuaxelが応答できない状態又は\r\nシリアルポートが使用できません。");
  EXPECT_EQ(rig.view.moments.back(), DataMoment::RunEndedWithoutList);
  // The port is free again at once.
  sim.control("clear-faults");
  waitUntil([] { return false; }, 300);
  EXPECT_TRUE(rig.listed());
}

TEST(DataSerialEndToEnd, ARecordThatNeverEndsAndAListTooLong) {
  {
    test::Sim sim(QStringList{"--pty", "--fast", "--long-list", "9000"} + kUnit);
    ASSERT_TRUE(sim.ready);
    SerialRig rig(sim.pty);
    // Beyond the 8,192 bytes of a list: "Error", no list, saving and deleting stay off.
    ASSERT_TRUE(rig.session.list());
    ASSERT_TRUE(rig.idle(30000));
    EXPECT_FALSE(rig.session.listValid());
    EXPECT_EQ(rig.view.status, "Error");
    EXPECT_EQ(rig.view.moments.back(), DataMoment::RunEndedWithoutList);
  }
  test::Sim sim(QStringList{"--pty", "--fast", "--fault", "RQDAT:ack-no-terminator"} + kUnit);
  ASSERT_TRUE(sim.ready);
  SerialRig rig(sim.pty);
  ASSERT_TRUE(rig.listed());
  // A record that never ends: 10 s without data, then the receive time-out.
  ASSERT_TRUE(rig.session.download(rig.ticks({1})));
  ASSERT_TRUE(rig.idle(40000));
  EXPECT_TRUE(rig.session.timedOut());
  EXPECT_EQ(rig.op.shown.back(), "タイムアウト(受信)\r\nQuaxelが応答できない状態又は\r\nシリアルポートが使用できません。");
  EXPECT_FALSE(std::filesystem::exists(rig.file(1)));
  ASSERT_GE(rig.log.lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(rig.log.lines.end() - 2, rig.log.lines.end()),
            (std::vector<std::string>{"データ管理: タイムアウト(受信)\r\n", "データ管理: データ受信中断 (RQDAT No:1)\r\n"}));
  EXPECT_EQ(rig.view.status, "データの受信が中断されました。(No:1)");
}

// The unit goes away in the middle of a record: the failed read ends the run, and the log and the
// status say the record was not received.
TEST(DataSerialEndToEnd, TheUnitGoneMidRecordIsLoggedAsAnInterruptedDownload) {
  test::Sim sim(QStringList{"--pty", "--baud", "57600"} + kUnit);
  ASSERT_TRUE(sim.ready);
  SerialRig rig(sim.pty);
  ASSERT_TRUE(rig.listed());
  ASSERT_TRUE(rig.session.download(rig.ticks({1})));
  ASSERT_TRUE(waitUntil([&] { return rig.session.received() > 2000; }, 20000));
  sim.process.kill();
  sim.process.waitForFinished(5000);
  ASSERT_TRUE(rig.idle(30000));
  EXPECT_FALSE(std::filesystem::exists(rig.file(1)));
  std::vector<std::string> after;
  bool sent = false;
  for (const std::string& l : rig.log.lines) {
    if (sent) after.push_back(l);
    if (l == "データ管理: RQDAT 1 送信(COM)\r\n") sent = true;
  }
  EXPECT_EQ(after, (std::vector<std::string>{"データ管理: 受信に失敗しました (ReadFile)\r\n",
                                             "データ管理: データ受信中断 (RQDAT No:1)\r\n"}));
  EXPECT_EQ(rig.op.shown.back(), "ERROR: ReadFile");
  EXPECT_EQ(rig.view.status, "データの受信が中断されました。(No:1)");
}

TEST(DataSerialEndToEnd, DeletionAndTheListAgain) {
  test::Sim sim(QStringList{"--pty", "--fast", "--fault", "WQCLR:busy:1500", "--fault", "WQCLR:nak:record=2"} + kUnit);
  ASSERT_TRUE(sim.ready);
  SerialRig rig(sim.pty);
  ASSERT_TRUE(rig.listed());
  // Rows 5 (a continuous recording with 4) and 2 (refused); 1 follows the refusal.
  rig.op.answers = {true};
  ASSERT_TRUE(rig.session.remove(rig.ticks({1, 2, 5})));
  ASSERT_TRUE(rig.idle(60000));
  EXPECT_EQ(rig.view.cleared, 1);
  EXPECT_EQ(rig.view.lists, 2);
  EXPECT_EQ(rig.session.table().records(), 3) << "4, 5 and 1 gone; 2 refused";
  EXPECT_EQ(rig.session.lastDeletion()->refused(), 1);

  rig.op.answers = {true};
  ASSERT_TRUE(rig.session.remove(rig.ticks({1, 2, 3})));
  ASSERT_TRUE(rig.idle(60000));
  EXPECT_EQ(rig.session.table().records(), 0);
}

TEST(DataSerialEndToEnd, StopAndCloseMidRun) {
  test::Sim sim(QStringList{"--pty", "--baud", "57600"} + kUnit);  // paced: a record takes seconds
  ASSERT_TRUE(sim.ready);
  SerialRig rig(sim.pty);
  ASSERT_TRUE(rig.listed());
  ASSERT_TRUE(rig.session.download(rig.ticks({1, 2, 3})));
  ASSERT_TRUE(waitUntil([&] { return rig.session.received() > 1000; }, 20000));
  rig.session.stop();
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_EQ(rig.session.lastDownload()->intact(), 1) << "the record in hand is finished, then the run ends";
  EXPECT_EQ(rig.log.lines.back().find("データ管理: ファイル書き込み完了 (RQDAT 停止ボタンが押されました)"), 0u)
      << rig.log.lines.back();

  // Closed in the middle of a record: the port is released and can be opened again at once.
  ASSERT_TRUE(rig.session.download(rig.ticks({2})));
  ASSERT_TRUE(waitUntil([&] { return rig.session.received() > 1000; }, 20000));
  const auto partial = rig.file(2);
  rig.session.close();
  EXPECT_FALSE(rig.session.running());
  EXPECT_FALSE(std::filesystem::exists(partial));
  // The window opened again: a new session on the same link opens the port as soon as the
  // closing has run its course on the event loop.
  ASSERT_TRUE(waitUntil([&] { return !rig.link.busy(); }, 5000));
  TextView view;
  DataSession again(rig.clock, rig.op, rig.log, view, rig.settings);
  again.useSerial(rig.link, "COM1", sim.pty, PortTemplate{});
  ASSERT_TRUE(again.list());
  ASSERT_TRUE(waitUntil([&] { return !again.running(); }, 30000));
  EXPECT_TRUE(again.listValid());
}

}  // namespace
}  // namespace zadezi::records
