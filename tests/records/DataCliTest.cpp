// zadezi-cli list | download | delete against the simulated unit over TCP/IP with login and over
// a dialled line: output, files, exit status.
#include "../link/ModemSim.h"
#include "../link/Sim.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace zadezi::test;

namespace {

// Runs the real command line program as a child process against a simulated unit and checks what a
// script would see: exit status, standard output, standard error and the saved files. One
// simulator lives through a whole test, so deletions made by one run show in the next. Expected
// file contents come from the simulator program itself, started separately with the same record
// options. Across the tests, status 0 is success, 1 a failed or refused request, 2 incomplete
// arguments and 3 a link that could not be opened.
struct CliRun {
  int status = -1;
  std::string out, err;
};

CliRun cli(const TempDir& dir, QStringList args) {
  QProcess p;
  p.setProgram(QString::fromStdString(binaryDir() + "/bin/zadezi-cli"));
  p.setArguments(args);
  p.setWorkingDirectory(dir.dir.path());
  // With an empty standard input the program can't sit waiting for an answer; a delete without
  // --yes has to end by itself.
  p.setStandardInputFile(QProcess::nullDevice());
  p.start();
  CliRun r;
  // A run that exceeds two minutes is killed and keeps status -1, and a crash gives -2, so neither
  // can pass for a real exit code.
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

std::string simPrint(QStringList args) {
  QProcess p;
  // The unit's simulator is run only to print; its output serves as the exact bytes a saved record
  // must have.
  p.start(QString::fromStdString(binaryDir() + "/bin/quaxel-sim"), args);
  p.waitForFinished(30000);
  return p.readAllStandardOutput().toStdString();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Only text ended by a newline counts as a line: "a\nb" gives just "a". Output that lacks its
  // last newline therefore shows up as a missing line.
  for (size_t nl = s.find('\n'); nl != std::string::npos; nl = s.find('\n', start)) {
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Shared by the simulators and simPrint, so both sides produce the same four records.
const QStringList kUnit = {"--records", "4"};

TEST(DataCli, ListDownloadDelete) {
  TempDir dir;
  // Port 0 leaves the choice of a free port to the system; the tests read it back from
  // sim.tcpPort. The fault is limited to one time, so a second reading succeeds.
  Sim sim(QStringList{"--tcp", "0", "--login", "--fault", "RQDAT:bad-record:lines:times=1"} + kUnit);
  ASSERT_TRUE(sim.ready);
  const QStringList link = {"--tcp", QString("127.0.0.1:%1").arg(sim.tcpPort), "--login"};

  CliRun r = cli(dir, QStringList{"list"} + link);
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  // One line of titles and four records.
  ASSERT_EQ(l.size(), 5u) << r.out;
  EXPECT_EQ(l[0].rfind("Data No\tTrigger\tRecord\tJMA", 0), 0u);
  EXPECT_EQ(l[4].rfind("4\t2026/", 0), 0u);

  r = cli(dir, QStringList{"list"} + link + QStringList{"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The JSON form has no title line, so four records give four lines.
  EXPECT_EQ(lines(r.out).size(), 4u);
  EXPECT_NE(r.out.find("{\"row\":1,\"serial\":\"123456\",\"station\":\"ST0001\",\"data_no\":\"1\",\"trigger\":\"2026/"),
            std::string::npos)
      << r.out;

  // The first download of record 3 fails its checks; it is read again and saved intact.
  r = cli(dir, QStringList{"download"} + link + QStringList{"3", "1", "--into", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  // Paths are printed in the order the records were asked for: 3 first, then 1.
  EXPECT_EQ(readFile(l[0]), simPrint(kUnit + QStringList{"--print-record", "3"}));
  EXPECT_EQ(readFile(l[1]), simPrint(kUnit + QStringList{"--print-record", "1"}));
  // Under the chosen folder each unit gets its own, named from serial number and station.
  EXPECT_EQ(std::filesystem::path(l[0]).parent_path(), std::filesystem::path(dir.dir.path().toStdString()) / "out" / "123456_ST0001");
  EXPECT_NE(r.err.find("record 2 of 2"), std::string::npos) << r.err;

  // Existing files: refused without a choice, skipped or overwritten on request.
  r = cli(dir, QStringList{"download"} + link + QStringList{"1", "--into", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("は既に存在します"), std::string::npos) << r.err;
  r = cli(dir, QStringList{"download"} + link + QStringList{"1", "--into", "out", "--skip-existing"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A skipped record prints no path, so the output lists only files written by this run.
  EXPECT_EQ(r.out, "");
  r = cli(dir, QStringList{"download"} + link + QStringList{"1", "--into", "out", "--overwrite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 1u);

  // Deletion needs a confirmation; records 2 and 3 are one recording.
  r = cli(dir, QStringList{"delete"} + link + QStringList{"2"});
  EXPECT_EQ(r.status, 2);
  r = cli(dir, QStringList{"delete"} + link + QStringList{"2", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  l = lines(r.out);
  // Deleting 2 takes 3 with it: four records less two, plus the titles, make three lines.
  ASSERT_EQ(l.size(), 3u) << r.out;  // titles and the two records left
  r = cli(dir, QStringList{"download"} + link + QStringList{"9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no record 9"), std::string::npos);
}

TEST(DataCli, ARecordThatStaysBadIsAFailure) {
  TempDir dir;
  // No times limit here, so each repeated reading is bad as well and the retries run out.
  Sim sim(QStringList{"--tcp", "0", "--fault", "RQDAT:bad-record:field"} + kUnit);
  ASSERT_TRUE(sim.ready);
  const QStringList link = {"--tcp", QString("127.0.0.1:%1").arg(sim.tcpPort)};
  CliRun r = cli(dir, QStringList{"download"} + link + QStringList{"1", "--retries", "2"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 1u);
  // The bad record is still saved, marked by the _ER ending, although the run reports failure.
  EXPECT_TRUE(l[0].ends_with("_ER.csv")) << l[0];
  // The expected text is printed with the same fault, so the file must hold the damaged record
  // just as received.
  EXPECT_EQ(readFile(l[0]), simPrint(kUnit + QStringList{"--fault", "RQDAT:bad-record:field", "--print-record", "1"}));

  r = cli(dir, QStringList{"download", "--tcp", "127.0.0.1:1", "--all"});
  EXPECT_EQ(r.status, 3);
  r = cli(dir, QStringList{"download"} + link);
  EXPECT_EQ(r.status, 2) << "neither --all nor a number";
}

TEST(DataCli, OverTheSerialPort) {
  TempDir dir;
  Sim sim(QStringList{"--pty", "--fast"} + kUnit);
  ASSERT_TRUE(sim.ready);
  // COM2 leads to the simulator's pseudo terminal and COM4 to a device that doesn't exist, for the
  // failed opening at the end.
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=" + dir.path().string() + "\r\n[PORTS]\r\nCOM2=" + sim.pty +
                                  "\r\nCOM4=/dev/ttyNoSuchPort42\r\n");
  CliRun r = cli(dir, {"download", "--com", "COM2", "4", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_EQ(readFile(l[0]), simPrint(kUnit + QStringList{"--print-record", "4"}));
  // Without --into the files go below DATAPATH, which is the test folder here.
  EXPECT_EQ(std::filesystem::path(l[1]).parent_path(), dir.path() / "123456_ST0001");
  r = cli(dir, {"delete", "--com", "COM2", "--all", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Data No\tTrigger\tRecord\tJMA\tSeismic\tSpectrum\tX-Max(gal)\tY-Max(gal)\tZ-Max(gal)\n")
      << "an empty list keeps its titles";
  r = cli(dir, {"list", "--com", "COM4"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("ポートのオープンに失敗しました"), std::string::npos) << r.err;
}

TEST(DataCli, ListDownloadDeleteOverADialledLine) {
  TempDir dir;
  ModemSim sim(QStringList{"--modem-number", "0312345678"} + kUnit);
  ASSERT_TRUE(sim.ready);
  writeFile(dir / "conf.ini", "[MODEMS]\r\nSIM=" + sim.pty + "\r\n");
  // The number is dialled with hyphens while the simulated modem was given plain digits; both must
  // meet.
  const QStringList link = {"--modem", "SIM", "--dial", "03-1234-5678"};

  CliRun list = cli(dir, QStringList{"list"} + link + QStringList{"--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(lines(list.out).size(), 4u) << list.out;
  EXPECT_NE(list.err.find("モデム通信: 接続しました。"), std::string::npos) << list.err;

  CliRun got = cli(dir, QStringList{"download"} + link + QStringList{"3", "--into", "out"});
  ASSERT_EQ(got.status, 0) << got.err;
  ASSERT_EQ(lines(got.out).size(), 1u) << got.out;
  EXPECT_EQ(readFile(lines(got.out)[0]), simPrint(kUnit + QStringList{"--print-record", "3"}));

  CliRun gone = cli(dir, QStringList{"delete"} + link + QStringList{"1", "--yes"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  CliRun after = cli(dir, QStringList{"list"} + link + QStringList{"--json"});
  // Record 1 goes alone, unlike the pair 2 and 3, so three of four remain.
  EXPECT_EQ(lines(after.out).size(), 3u) << after.out;
  // Every run hung up after itself.
  const std::string rx = sim.rxLog();
  size_t dials = 0, hangs = 0;
  for (size_t at = rx.find("modem ATDT"); at != std::string::npos; at = rx.find("modem ATDT", at + 1)) ++dials;
  for (size_t at = rx.find("modem ATH0"); at != std::string::npos; at = rx.find("modem ATH0", at + 1)) ++hangs;
  // List, download, delete and the second list are separate processes, each with one call and one
  // hang-up.
  EXPECT_EQ(dials, 4u);
  EXPECT_EQ(hangs, 4u);

  // A modem without a number is an argument error (2); a name not listed under [MODEMS] fails as a
  // link (3).
  EXPECT_EQ(cli(dir, QStringList{"list", "--modem", "SIM"}).status, 2);
  EXPECT_EQ(cli(dir, QStringList{"list", "--modem", "OTHER", "--dial", "1"}).status, 3);
}

}  // namespace
