// The data management runs over a dialled line: quaxel-sim's Hayes modem on a real
// pseudo-terminal, the call's port borrowed by each run and handed back open. List, download
// (byte-identical files), deletion with the list read again, a RING inside a reply, the far end
// hanging up in the middle of a record, and a run with no call.
#include "../link/ModemFakes.h"
#include "../link/ModemSim.h"
#include "LinkFakes.h"
#include "TempDir.h"
#include "records/DataSession.h"

#include "app/Cp932.h"
#include "app/IniFile.h"
#include "app/QtScheduler.h"
#include "link/HayesModemLine.h"
#include "link/WindowLink.h"
#include "link/qt/QtLinks.h"
#include "link/qt/QtModemPort.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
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

struct ModemRig {
  test::TempDir dir;
  test::Recorder rec;
  QtScheduler clock;
  test::FakeOperator op{&rec};
  test::FakeLog log{&rec};
  test::FakeModemView modemView{&rec};
  QtModemPortFactory modems;
  IniFile ini{dir / "conf.ini"};
  HayesModemLine line{modems, clock, op, log, modemView, ini};
  QtSerialFactory ports;
  WindowLink link{ports, clock, op, log};
  ProgramSettings settings;
  TextView view;
  DataSession session{clock, op, log, view, settings};
  QTimer timer;

  explicit ModemRig(const std::string& device) {
    test::writeFile(dir / "conf.ini", "[MODEMS]\r\nSIM=" + device + "\r\n[MODEM:SIM]\r\nINIT=ATE0V1&C1&D2\r\n");
    settings.dataPath = pathToCp932(dir.path());
    session.useModem(link, [this]() -> ModemLine* { return &line; });
    session.setKind([] { return ConnectionKind::Modem; });
    QObject::connect(&timer, &QTimer::timeout, [this] { session.onTick(); });
    timer.start(1000);
  }
  bool dial(const std::string& number) {
    line.dial(sj(number));
    waitUntil([&] { return line.state() == HayesModemLine::State::Connected ||
                           line.state() == HayesModemLine::State::Disconnected ||
                           line.state() == HayesModemLine::State::Idle; },
              15000);
    return line.connected();
  }
  bool idle(int ms = 60000) { return waitUntil([&] { return !session.running(); }, ms); }
  std::vector<bool> ticks(std::initializer_list<int> rows) {
    std::vector<bool> v(static_cast<size_t>(session.table().records()), false);
    for (int r : rows) v[static_cast<size_t>(r - 1)] = true;
    return v;
  }
  std::filesystem::path file(int row) {
    return pathFromCp932(RecordTargetPath(session.folder(), session.table(), row, false));
  }
  bool listed() { return session.list() && idle() && session.listValid(); }
  bool logged(const std::string& text) const {
    return std::find(log.lines.begin(), log.lines.end(), text) != log.lines.end();
  }
};

// The received-lines log as (milliseconds, line).
std::vector<std::pair<long, std::string>> rxLines(const std::string& text) {
  std::vector<std::pair<long, std::string>> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    const auto a = l.find(' '), b = l.find(' ', a + 1);
    if (l.substr(a + 1, b - a - 1) == "modem") lines.emplace_back(std::stol(l.substr(0, a)), l.substr(b + 1));
  }
  return lines;
}

const QStringList kUnit = {"--records", "6", "--continuous", "4-5"};

TEST(DataModemEndToEnd, ListDownloadAndDeleteOverTheCall) {
  test::ModemSim sim(QStringList{"--modem-number", "0312345678"} + kUnit);
  ASSERT_TRUE(sim.ready);
  ModemRig rig(sim.pty);
  ASSERT_TRUE(rig.dial("0312345678")) << rig.rec.joined();

  ASSERT_TRUE(rig.listed()) << rig.rec.joined();
  EXPECT_EQ(rig.session.table().records(), 6);
  EXPECT_TRUE(rig.logged("データ管理: RQINF 送信 (MODEM)\r\n"));
  EXPECT_TRUE(rig.logged("データ管理: ETR 受信 (RQINF)\r\n"));
  EXPECT_TRUE(rig.line.connected());
  EXPECT_FALSE(rig.line.inUse()) << "the port goes back to the line after the run";

  ASSERT_TRUE(rig.session.download(rig.ticks({2, 6})));
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_EQ(test::readFile(rig.file(6)), simOutput(kUnit + QStringList{"--print-record", "6"}));
  EXPECT_EQ(test::readFile(rig.file(2)), simOutput(kUnit + QStringList{"--print-record", "2"}));
  EXPECT_EQ(rig.session.lastDownload()->intact(), 2);
  EXPECT_EQ(rig.view.status, "完了");
  EXPECT_TRUE(rig.logged("データ管理: RQDAT 6 送信(MODEM)\r\n"));
  EXPECT_TRUE(rig.logged("データ管理: RQDAT 2 送信 (MODEM)\r\n"));

  // The modem's waits: 500 ms before the first word of a run, 600 ms to the number, 1,200 +
  // 100 ms before the next record.
  const auto rx = rxLines(sim.rxLog());
  auto at = [&](const std::string& line, size_t from = 0) {
    for (size_t i = from; i < rx.size(); ++i)
      if (rx[i].second == line) return i;
    return rx.size();
  };
  const size_t word6 = at("RQDAT\\r\\n");
  ASSERT_LT(word6 + 3, rx.size()) << sim.rxLog();
  EXPECT_EQ(rx[word6 + 1].second, "6\\r\\n");
  EXPECT_GE(rx[word6 + 1].first - rx[word6].first, 550);
  EXPECT_EQ(rx[word6 + 2].second, "RQDAT\\r\\n");
  EXPECT_EQ(rx[word6 + 3].second, "2\\r\\n");
  EXPECT_GE(rx[word6 + 2].first - rx[word6 + 1].first, 1250);

  // Row 5 is one recording with 4: one WQCLR, then the list again on the same call.
  rig.op.answers = {true};
  ASSERT_TRUE(rig.session.remove(rig.ticks({5})));
  ASSERT_TRUE(rig.idle(60000));
  EXPECT_TRUE(rig.logged("データ管理: WQCLR 05 送信(MODEM)\r\n")) << rig.rec.joined();
  EXPECT_TRUE(rig.logged("データ管理: ETW 受信 (WQCLR)\r\n"));
  EXPECT_TRUE(rig.logged("データ管理: RQINF 送信 (リスト更新)\r\n"));
  EXPECT_EQ(rig.view.cleared, 1);
  EXPECT_EQ(rig.session.table().records(), 4);
  const auto rx2 = rxLines(sim.rxLog());
  const size_t wq = [&] {
    for (size_t i = 0; i < rx2.size(); ++i)
      if (rx2[i].second == "WQCLR\\r\\n") return i;
    return rx2.size();
  }();
  ASSERT_LT(wq + 1, rx2.size());
  EXPECT_EQ(rx2[wq + 1].second, "05\\r\\n");
  EXPECT_GE(rx2[wq + 1].first - rx2[wq].first, 550);
  EXPECT_TRUE(rig.line.connected());
  EXPECT_TRUE(rig.rec.only("message").empty()) << rig.rec.joined();

  rig.line.hangUp();
  EXPECT_TRUE(waitUntil([&] { return rig.line.state() == HayesModemLine::State::Idle; }, 15000));
}

TEST(DataModemEndToEnd, ARingInsideAReplyDoesNotEndTheCall) {
  test::ModemSim sim(QStringList{"--modem-number", "123", "--fault", "RQINF:ring-inside:times=1"} + kUnit);
  ASSERT_TRUE(sim.ready);
  ModemRig rig(sim.pty);
  ASSERT_TRUE(rig.dial("123"));
  ASSERT_TRUE(rig.listed()) << rig.rec.joined();
  EXPECT_EQ(rig.session.table().records(), 6);
  // Well after the line would have looked at the handed-back port.
  waitUntil([] { return false; }, 1200);
  EXPECT_TRUE(rig.line.connected());
  EXPECT_TRUE(rig.modemView.connected);
  ASSERT_TRUE(rig.listed());
}

TEST(DataModemEndToEnd, TheFarEndHangingUpMidRecordEndsTheRunAndTheCall) {
  test::ModemSim sim(QStringList{"--modem-number", "123", "--fault", "RQDAT:hangup"} + kUnit);
  ASSERT_TRUE(sim.ready);
  ModemRig rig(sim.pty);
  ASSERT_TRUE(rig.dial("123"));
  ASSERT_TRUE(rig.listed());
  ASSERT_TRUE(rig.session.download(rig.ticks({1})));
  ASSERT_TRUE(rig.idle(40000));
  EXPECT_FALSE(std::filesystem::exists(rig.file(1)));
  EXPECT_NE(rig.view.moments.back(), DataMoment::Opened);
  // The call is over: the main window's controls go off and ダイヤル is back.
  ASSERT_TRUE(waitUntil([&] { return rig.line.state() == HayesModemLine::State::Idle; }, 15000)) << rig.rec.joined();
  EXPECT_TRUE(rig.logged("モデム通信: 相手側が回線を切断しました\r\n"));
  EXPECT_FALSE(rig.modemView.connected);
  EXPECT_TRUE(rig.modemView.dial);
  // On a pseudo-terminal the modem's "NO CARRIER" inside a reply waits for the port to come
  // back: the run ends by its 10 s limit, and then the call is found ended.
  EXPECT_EQ(rig.op.shown, (std::vector<std::string>{
                              "タイムアウト(受信)\r\nQuaxelが応答できない状態又は\r\nシリアルポートが使用できません。"}));
  EXPECT_TRUE(rig.logged("データ管理: タイムアウト(受信)\r\n"));

  // No call: the run does not start, and says why.
  rig.op.shown.clear();
  EXPECT_FALSE(rig.session.list());
  EXPECT_EQ(rig.op.shown, (std::vector<std::string>{"モデムハンドル取得に失敗しました。"}));
  EXPECT_TRUE(rig.logged("データ管理: モデムハンドル取得に失敗しました\r\n"));
  EXPECT_EQ(rig.view.moments.back(), DataMoment::RunEndedWithoutList);
}

}  // namespace
}  // namespace zadezi::records
