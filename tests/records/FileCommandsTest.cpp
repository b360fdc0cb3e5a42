// zadezi-cli check, stats, plot and print, run as the real program.
#include "TempDir.h"
#include "WaveformFixture.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The status stays at -1 until a run fills it in. The text is standard output only; what the
// program writes to standard error is not part of it.
struct CliRun {
  int status = -1;
  std::string out;
};

// Runs the built program and waits up to 60 s for its end. An empty workDir keeps the test's own
// directory, which matters for relative file arguments, and without env the child inherits the
// test's environment.
CliRun cli(const QStringList& args, const QString& workDir = {}, const QProcessEnvironment* env = nullptr) {
  QProcess p;
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  if (env) p.setProcessEnvironment(*env);
  p.start(QString::fromUtf8(std::getenv("ZADEZI_BINARY_DIR")) + "/bin/zadezi-cli", args);
  p.waitForFinished(60000);
  return CliRun{p.exitCode(), p.readAllStandardOutput().toStdString()};
}

class FileCommands : public ::testing::Test {
 protected:
  zadezi::test::TempDir dir;
  QString good, longer;
  // A fatal assertion in SetUp keeps the test body from running, so cli() is not reached without
  // the directory of the binaries. Each test gets two records: one that passes the check and one
  // with 10,027 lines, whose line count makes it fail.
  void SetUp() override {
    ASSERT_NE(std::getenv("ZADEZI_BINARY_DIR"), nullptr);
    good = QString::fromStdString((dir / "good.csv").string());
    longer = QString::fromStdString((dir / "longer.csv").string());
    zadezi::test::writeFile(dir / "good.csv", zadezi::test::makeRecord({}));
    zadezi::test::RecordShape shape;
    shape.totalLines = 10027;
    zadezi::test::writeFile(dir / "longer.csv", zadezi::test::makeRecord(shape));
  }
};

}  // namespace

TEST_F(FileCommands, CheckGivesVerdictsMessagesAndStatus) {
  CliRun r = cli({"check", good});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, good.toStdString() + ": OK\n");
  // Each file gets its own verdict, in the order of the arguments, and a single bad one is enough
  // to turn the status into 1. The message for the operator and the text for the log differ
  // slightly in spacing and are compared separately.
  r = cli({"check", good, longer});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, good.toStdString() + ": OK\n" + longer.toStdString() +
                       ": NG\n  message: 行数が不正です。 \\r: 10028  \\n: 10027\n"
                       "  log: データ管理:(エラーチェック) 行数が不正です。 \\r:10028  \\n:10027\n");
  r = cli({"check", QString::fromStdString((dir / "missing.csv").string())});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  message: ファイルが開けません\n"), std::string::npos);
}

TEST_F(FileCommands, StatsPrintsThePanelRows) {
  CliRun r = cli({"stats", good});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> rows;
  size_t start = 0;
  // Takes only rows that end in a newline, so the row count below also confirms that the last row
  // is terminated.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    rows.push_back(r.out.substr(start, nl - start));
  ASSERT_EQ(rows.size(), 36u);
  EXPECT_EQ(rows[0], "Serial No.     123456");
  EXPECT_EQ(rows[18], good.toStdString());
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // beginning of the row and leaves the measured value open.
  EXPECT_EQ(rows[20].rfind("平均値X: ", 0), 0u);
  EXPECT_EQ(rows[28].rfind("      最小値: -", 0), 0u);
}

TEST_F(FileCommands, PlotWritesTheThreeBitmapsStackedAndPrintWritesAPdf) {
  const QString png = QString::fromStdString((dir / "plot.png").string());
  CliRun r = cli({"plot", good, "--out", png, "--scale", "per-component", "--vmag", "2"});
  ASSERT_EQ(r.status, 0);
  QImage img(png);
  ASSERT_FALSE(img.isNull());
  // The vertical magnification doubles the plot area but not the fixed 16 pixels: (132 - 16) * 2 +
  // 16 = 248, so the three stacked plots are 744 pixels high.
  const int height = (132 - 16) * 2 + 16;
  EXPECT_EQ(img.height(), 3 * height);
  EXPECT_NEAR(img.width(), 45 - 5 + 571 + 30, 1);  // PR of the per-component plot and the labels
  // Looks into the top left corner of each stacked plot, 248 pixels apart, and counts pixels
  // darker than mid-grey. This shows that a title was drawn in each, without depending on the
  // exact shape of the letters.
  for (int c = 0; c < 3; ++c) {
    int dark = 0;  // the title of each component in its corner
    for (int y = 2; y < 13; ++y)
      for (int x = 2; x < 40; ++x) dark += qGray(img.pixel(x, c * height + y)) < 128;
    EXPECT_GT(dark, 10) << c;
  }
  // A magnification that is not accepted ends with status 2, which differs from the 1 for a failed
  // file and the 3 for a record that was drawn but failed its check.
  EXPECT_EQ(cli({"plot", good, "--out", png, "--hmag", "11"}).status, 2);

  const QString pdf = QString::fromStdString((dir / "page.pdf").string());
  r = cli({"print", good, "--pdf", pdf});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(zadezi::test::readFile(pdf.toStdString()).rfind("%PDF", 0) == 0);
}

TEST_F(FileCommands, ARecordThatFailsItsCheckIsWrittenAndEndsWithItsOwnStatus) {
  // Output first, as the window still plots a failed file; then status 3, not success.
  CliRun r = cli({"stats", longer});
  EXPECT_EQ(r.status, 3);
  // The failed record still gives the full 36 rows, the same number as a good one.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 36);
  const QString png = QString::fromStdString((dir / "failed.png").string());
  EXPECT_EQ(cli({"plot", longer, "--out", png}).status, 3);
  EXPECT_FALSE(QImage(png).isNull());
  const QString pdf = QString::fromStdString((dir / "failed.pdf").string());
  EXPECT_EQ(cli({"print", longer, "--pdf", pdf}).status, 3);
  EXPECT_EQ(zadezi::test::readFile(pdf.toStdString()).rfind("%PDF", 0), 0u);
  // A page that cannot be written is a failure of its own.
  EXPECT_EQ(cli({"print", good, "--pdf", QString::fromStdString((dir / "no" / "such.pdf").string())}).status, 1);
}

TEST_F(FileCommands, CommandsThatDrawNothingNeedNoDisplay) {
  // A GUI application would abort here: the xcb platform without a display.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The platform is forced to one that needs a display, and both display variables are removed, so
  // a command that started the GUI could not end with status 0.
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  EXPECT_EQ(cli({"check", good}, {}, &env).status, 0);
  // The file is named relative to the working directory passed here, which is the case the path
  // check below needs.
  CliRun r = cli({"stats", "good.csv"}, QString::fromStdString(dir.path().string()), &env);
  EXPECT_EQ(r.status, 0);
  // The panel's path row is the full path even for a relative argument.
  EXPECT_NE(r.out.find(std::string("\n").append((dir / "good.csv").string()).append("\n")), std::string::npos);
}

TEST_F(FileCommands, APathWithCharactersCp932LacksIsOpenedByItsOwnName) {
  // "é" and Hangul have no CP932 code: the file is still found, and the text shows "?".
  const std::string name = "caf\xC3\xA9_\xED\x95\x9C.csv";
  zadezi::test::writeFile(dir / name, zadezi::test::makeRecord({}));
  CliRun r = cli({"stats", QString::fromStdString((dir / name).string())});
  EXPECT_EQ(r.status, 0);
  // Each character without a CP932 code becomes one question mark, so the two give "caf?_?.csv".
  // This affects the printed path alone; had the converted name been used for opening, the file
  // would not have been found.
  EXPECT_NE(r.out.find((dir / "caf?_?.csv").string()), std::string::npos);
  const QString pdf = QString::fromStdString((dir / (name + ".pdf")).string());
  // Printing has to keep both names intact, since the PDF's own name contains the same characters
  // as the record's.
  EXPECT_EQ(cli({"print", QString::fromStdString((dir / name).string()), "--pdf", pdf}).status, 0);
  EXPECT_EQ(zadezi::test::readFile(pdf.toStdString()).rfind("%PDF", 0), 0u);
}
