// The data management runs over a real loopback TCP connection with login, against quaxel-sim:
// list, download (files byte-identical to what the unit generates), re-read of a bad record,
// deletion with the list read again, refusal and silence.
#include "LinkFakes.h"
#include "../link/Sim.h"
#include "TempDir.h"
#include "records/DataSession.h"

#include "app/Cp932.h"
#include "app/QtScheduler.h"
#include "link/TcpLink.h"
#include "link/qt/QtLinks.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>

namespace zadezi::records {
namespace {

using test::waitUntil;

// Starts the simulator as a separate process, blocks up to 30 s until it ends and takes its
// standard output unchanged. With --print-record this is the expected content of a saved file, so
// args have to repeat the unit options, and any fault, given to the simulator the session talks
// to; otherwise the two runs describe different records.
std::string simOutput(QStringList args) {
  QProcess p;
  p.start(QString::fromStdString(test::binaryDir() + "/bin/quaxel-sim"), args);
  p.waitForFinished(30000);
  return p.readAllStandardOutput().toStdString();
}

// Stands in for the window: it keeps what the session reports so that a test can check it once the
// run is over. The moments stay in order of arrival, which lets a test take the last one as the
// outcome of a run.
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

// Member order matters here: link and session are constructed from the members above them, so none
// of those may move below its user. The timer comes last and is therefore destroyed first, so no
// tick can reach a session that is already gone.
struct Rig {
  test::TempDir dir;
  test::Recorder rec;
  QtScheduler clock;
  test::FakeOperator op{&rec};
  test::FakeLog log{&rec};
  test::FakeConsole console{&rec};
  test::FakeSheet sheet{&rec};
  QtTcpSocketFactory sockets;
  LinkSettings linkSettings;
  WindowFlags windows;
  TcpLink link{sockets, clock, op, log, console, sheet, linkSettings, windows};
  ProgramSettings settings;
  TextView view;
  DataSession session{clock, op, log, view, settings};
  QTimer timer;

  // The session's sense of time comes from this one-second timer; nothing else in the rig calls
  // onTick, so without it the receive watchdog tested below would not run.
  Rig() {
    settings.dataPath = pathToCp932(dir.path());
    windows.dataManagementOpen = true;
    session.useTcp(link, windows.dataManagementOpen);
    QObject::connect(&timer, &QTimer::timeout, [this] { session.onTick(); });
    timer.start(1000);
  }
  // Works in two steps: the login is sent only after the connection stands and the link is idle,
  // and the rig counts as ready only when link state and login are both reported. A failed first
  // wait returns false without sending the login.
  bool connect(int port) {
    link.connect("127.0.0.1", port, false);
    if (!waitUntil([&] { return link.isConnected() && !link.busy(); })) return false;
    link.login();
    return waitUntil([&] { return link.state().linkReady && link.state().loggedIn && !link.busy(); });
  }
  // Waits for the session and the link together, since either may still be at work when the other
  // has finished. The result is false when ms runs out.
  bool idle(int ms = 60000) { return waitUntil([&] { return !session.running() && !link.busy(); }, ms); }
  // Turns 1-based row numbers, as the list shows them, into the session's 0-based ticks: with six
  // records, {2, 6} sets elements 1 and 5. The vector takes its size from the current table, so a
  // list must have been read and each row must lie within it.
  std::vector<bool> ticks(std::initializer_list<int> rows) {
    std::vector<bool> v(static_cast<size_t>(session.table().records()), false);
    for (int r : rows) v[static_cast<size_t>(r - 1)] = true;
    return v;
  }
  // Asks for the name the record gets in the table as it is now. After a deletion the same row
  // number means another record, so compare files before the list changes.
  std::filesystem::path file(int row, bool error = false) {
    return pathFromCp932(RecordTargetPath(session.folder(), session.table(), row, error));
  }
};

// The simulator writes control characters as visible escapes, so one received line is one line of
// the log and getline is enough to separate them.
std::vector<std::string> rxLines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Six records, with 4 and 5 forming one continuous recording. The running simulator and the
// --print-record runs share these options, which is what makes their records comparable.
const QStringList kUnit = {"--records", "6", "--continuous", "4-5"};

TEST(DataTcpEndToEnd, ListDownloadAndDelete) {
  Rig rig;
  const auto rx = rig.dir / "rx.log";
  test::Sim sim(QStringList{"--tcp", "0", "--login", "--rx-log", QString::fromStdString(rx.string())} + kUnit);
  ASSERT_TRUE(sim.ready);
  ASSERT_TRUE(rig.connect(sim.tcpPort));

  ASSERT_TRUE(rig.session.list());
  ASSERT_TRUE(rig.idle());
  ASSERT_TRUE(rig.session.listValid());
  EXPECT_EQ(rig.session.table().records(), 6);
  EXPECT_EQ(rig.session.table().serial, "123456");
  EXPECT_EQ(rig.view.status, "完了");
  // The unit's folder, serial and station joined by an underscore, exists as soon as the list is
  // read, before any download.
  EXPECT_TRUE(std::filesystem::is_directory(rig.dir / "123456_ST0001"));

  ASSERT_TRUE(rig.session.download(rig.ticks({2, 6})));
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_EQ(rig.view.moments.back(), DataMoment::TcpDownloadEnded);
  EXPECT_EQ(test::readFile(rig.file(6)), simOutput(kUnit + QStringList{"--print-record", "6"}));
  EXPECT_EQ(test::readFile(rig.file(2)), simOutput(kUnit + QStringList{"--print-record", "2"}));
  EXPECT_EQ(rig.session.lastDownload()->failures(), 0);
  // On the wire: the higher row first, the pauses between the lines and between the records.
  std::vector<std::pair<long, std::string>> rqdat;
  // A log line is split at its first two blanks: the number before the first is the time, and the
  // text after the second is what arrived. Login and list traffic is filtered out, leaving the
  // request lines and the record numbers.
  for (const auto& l : rxLines(rx)) {
    const auto sp = l.find(' '), sp2 = l.find(' ', sp + 1);
    const std::string text = l.substr(sp2 + 1);
    if (text == "RQDAT\\r\\n" || text == "6\\r\\n" || text == "2\\r\\n") rqdat.emplace_back(std::stol(l.substr(0, sp)), text);
  }
  // Two records make four lines: RQDAT, 6, RQDAT, 2. The assertion has to stop the test here
  // because the indexes below rely on it.
  ASSERT_EQ(rqdat.size(), 4u);
  EXPECT_EQ(rqdat[1].second, "6\\r\\n");
  EXPECT_EQ(rqdat[3].second, "2\\r\\n");
  EXPECT_GE(rqdat[1].first - rqdat[0].first, 850);
  // Measured from the arrival of "6" to the next RQDAT, so it includes the transfer of record 6.
  // Only lower limits are checked, as a slow machine can stretch the gaps.
  EXPECT_GE(rqdat[2].first - rqdat[1].first, 2000);

  // Deleting record 5 takes its whole recording (4 and 5); the list is read again.
  rig.op.answers = {true};
  ASSERT_TRUE(rig.session.remove(rig.ticks({5})));
  ASSERT_TRUE(rig.idle(60000));
  EXPECT_EQ(rig.session.table().records(), 4);
  EXPECT_EQ(rig.view.cleared, 0) << "over TCP/IP the list is replaced when it arrives";
  // One list from the first reading and one from the reading after the deletion.
  EXPECT_EQ(rig.view.lists, 2);

  // All of them: "00".
  rig.op.answers = {true};
  // The table now holds four records, so these ticks cover it completely, and that is what selects
  // the "00" form instead of single numbers.
  ASSERT_TRUE(rig.session.remove(rig.ticks({1, 2, 3, 4})));
  ASSERT_TRUE(rig.idle(60000));
  EXPECT_EQ(rig.session.table().records(), 0);
  EXPECT_EQ(rig.session.table().count, 1) << "an empty list keeps its titles";
  const auto lines = rxLines(rx);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(" 00\\r\\n"); }),
            lines.end());
}

// With these two settings a record that fails its check is requested once more. The fault damages
// it each time, so the download ends with the record stored under its error name and counted as
// one failure.
TEST(DataTcpEndToEnd, ABadRecordIsReadAgainThenSavedAsError) {
  Rig rig;
  rig.settings.arFlg = 1;
  rig.settings.rgt = 1;
  test::Sim sim(QStringList{"--tcp", "0", "--login", "--fault", "RQDAT:bad-record:peak"} + kUnit);
  ASSERT_TRUE(sim.ready);
  ASSERT_TRUE(rig.connect(sim.tcpPort));
  ASSERT_TRUE(rig.session.list());
  ASSERT_TRUE(rig.idle());
  ASSERT_TRUE(rig.session.download(rig.ticks({1})));
  ASSERT_TRUE(rig.idle(120000));
  // The expected bytes come from a simulator run with the same fault: the bad record is saved as
  // it was received, and nothing appears under the normal name.
  EXPECT_EQ(test::readFile(rig.file(1, true)),
            simOutput(kUnit + QStringList{"--fault", "RQDAT:bad-record:peak", "--print-record", "1"}));
  EXPECT_FALSE(std::filesystem::exists(rig.file(1)));
  EXPECT_EQ(rig.rec.only("log \"データ管理: 保存開始 No:1").size(), 1u) << "one re-read";
  EXPECT_EQ(rig.session.lastDownload()->failures(), 1);
}

// The refusals are limited by count. RQDAT is refused once, which is enough to end a download,
// while a deletion is sent a second time after the first NAK and therefore needs two refusals to
// fail.
TEST(DataTcpEndToEnd, RefusalAndSilence) {
  Rig rig;
  test::Sim sim(QStringList{"--tcp", "0", "--login", "--fault", "RQDAT:nak:times=1", "--fault",
                            "WQCLR:nak:times=2"} + kUnit);
  ASSERT_TRUE(sim.ready);
  ASSERT_TRUE(rig.connect(sim.tcpPort));
  ASSERT_TRUE(rig.session.list());
  ASSERT_TRUE(rig.idle());

  ASSERT_TRUE(rig.session.download(rig.ticks({3})));
  ASSERT_TRUE(rig.idle());
  EXPECT_EQ(rig.view.status, "NAKを受信しました。");
  EXPECT_EQ(rig.view.moments.back(), DataMoment::TcpDownloadEnded) << "the buttons come back";
  EXPECT_FALSE(std::filesystem::exists(rig.file(3)));

  // Deletion: NAK, resend, NAK: the run ends and the list is read again.
  rig.op.answers = {true};
  ASSERT_TRUE(rig.session.remove(rig.ticks({3})));
  ASSERT_TRUE(rig.idle(60000));
  // Still six: both deletion requests were refused, so the list that is read again is unchanged.
  EXPECT_EQ(rig.session.table().records(), 6);
  EXPECT_NE(std::find(rig.log.lines.begin(), rig.log.lines.end(),
                      "データ管理: NAK を複数回受信した為処理を終了しました WQCLR (TCP)\r\n"),
            rig.log.lines.end());

  // Silence: the watchdog ends the run after 16 s without data.
  sim.control("fault RQDAT:silent");
  // The condition never becomes true, so this simply keeps the event loop running for 300 ms; the
  // result has no meaning here.
  waitUntil([] { return false; }, 300);  // the control line reaches the unit
  ASSERT_TRUE(rig.session.download(rig.ticks({1})));
  ASSERT_TRUE(rig.idle(40000));
  EXPECT_TRUE(rig.session.timedOut());
  EXPECT_EQ(rig.op.shown.back(), "タイムアウト(受信)\r\nQuaxelが応答できない状態になりました。");
  EXPECT_EQ(rig.view.moments.back(), DataMoment::TcpTimeout);
}

TEST(DataTcpEndToEnd, ASlowLinkAndANotificationInsideARecord) {
  Rig rig;
  // A unit behind a slow mobile link: 20 KB/s, a record takes several seconds.
  test::Sim sim(QStringList{"--tcp", "0", "--login", "--tcp-rate", "20000", "--fault",
                            "RQDAT:quake-during:record=3"} + kUnit);
  ASSERT_TRUE(sim.ready);
  ASSERT_TRUE(rig.connect(sim.tcpPort));
  ASSERT_TRUE(rig.session.list());
  ASSERT_TRUE(rig.idle());
  ASSERT_TRUE(rig.session.download(rig.ticks({2})));
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_EQ(test::readFile(rig.file(2)), simOutput(kUnit + QStringList{"--print-record", "2"}));
  // The slow transfer lasts several seconds, yet the watchdog stays quiet because it measures time
  // without data, not the length of the run.
  EXPECT_FALSE(rig.session.timedOut());

  // The notification goes to the link's notification path; the download ends by the watchdog.
  ASSERT_TRUE(rig.session.download(rig.ticks({3})));
  ASSERT_TRUE(rig.idle(120000));
  EXPECT_TRUE(rig.session.timedOut());
  // Neither name exists: a record cut off by the watchdog is dropped, not saved as an error file.
  EXPECT_FALSE(std::filesystem::exists(rig.file(3)));
  EXPECT_FALSE(std::filesystem::exists(rig.file(3, true)));
}

// The unit options are given in full here because kUnit would fix the number of records at six.
TEST(DataTcpEndToEnd, ALongListAndAUnitThatHangsUpMidRecord) {
  Rig rig;
  test::Sim sim(QStringList{"--tcp", "0", "--login", "--capacity", "200", "--records", "200", "--fault",
                            "RQDAT:hangup"});
  ASSERT_TRUE(sim.ready);
  ASSERT_TRUE(rig.connect(sim.tcpPort));
  ASSERT_TRUE(rig.session.list());
  ASSERT_TRUE(rig.idle());
  EXPECT_EQ(rig.session.table().records(), 61) << "the table holds 61 records";
  // Row 0 holds the titles, so index 61 is the last record the table can keep, out of the 200 the
  // unit offers.
  EXPECT_EQ(rig.session.table().rows[61].fields[DataNo], "61");

  ASSERT_TRUE(rig.session.download(rig.ticks({61})));
  ASSERT_TRUE(rig.idle(60000));
  // A connection closed by the unit is reported as its own moment, distinct from a time-out, and
  // the partial record leaves no file under either name.
  EXPECT_EQ(rig.view.moments.back(), DataMoment::TcpClosed);
  EXPECT_FALSE(std::filesystem::exists(rig.file(61)));
  EXPECT_FALSE(std::filesystem::exists(rig.file(61, true)));
}

}  // namespace
}  // namespace zadezi::records
