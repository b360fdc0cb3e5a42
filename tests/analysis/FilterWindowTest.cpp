// The filter program's window with real records: what it shows, and the PNG and PDF it saves.
#include "FilterWindow.h"
#include "Fakes.h"
#include "TempDir.h"
#include "WaveformFixture.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The wait is checked with a non-fatal EXPECT, so after a minute's timeout the caller goes on with
// whatever output came. The exit code is not looked at: a simulator that fails shows up only
// through the record it did not print.
std::string simRecord(const QStringList& args) {
  QProcess p;
  p.start(QString::fromUtf8(std::getenv("ZADEZI_BINARY_DIR")) + "/bin/quaxel-sim", args);
  EXPECT_TRUE(p.waitForFinished(60000));
  return p.readAllStandardOutput().toStdString();
}

QString pdfText(const QString& path) {
  QProcess p;
  p.start("pdftotext", {"-layout", path, "-"});
  EXPECT_TRUE(p.waitForFinished(60000));
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Takes the number after the "Pages:" label. Without such a line, as when pdfinfo could not read
// the PDF, the result is -1, which no expected page count can equal.
int pdfPages(const QString& path) {
  QProcess p;
  p.start("pdfinfo", {path});
  EXPECT_TRUE(p.waitForFinished(60000));
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
    if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
  return -1;
}

// The order of the members matters: window is constructed from op, so op must be declared before
// it, and destruction in reverse order ends the window while op and dir still exist.
class FilterWindowTest : public ::testing::Test {
 protected:
  zadezi::test::TempDir dir;
  zadezi::test::FakeOperator op;
  zadezi::filter::FilterWindow window{op};
  QString path(const std::string& name) { return QString::fromStdString((dir / name).string()); }
};

}  // namespace

TEST_F(FilterWindowTest, ShowsTheResultsAndSavesTheSameFigureAsPngAndPdf) {
  zadezi::test::writeFile(dir / "rec.csv", simRecord({"--print-record", "1"}));
  ASSERT_TRUE(window.openFile(path("rec.csv")));
  EXPECT_TRUE(op.shown.empty());
  EXPECT_EQ(window.figure().resultLines(),
            (QStringList{QString::fromUtf8("計測震度 3.4 (計算値 3.471)"), QString::fromUtf8("震度階級 3"),
                         QString::fromUtf8("a0 18.42 gal (合計 0.3 秒以上の値)"), QString::fromUtf8("SI値 4.27 kine (方向 179°)"),
                         QString::fromUtf8("装置の値: 計測震度 3.9  SI値 3.2")}));
  // value(1) gives an empty string when the row is absent, so a short table fails the comparison
  // instead of stopping the program.
  EXPECT_EQ(window.figure().peakTableRows().value(1), QString("X\t32.76\t17.11\t9.01\t44.79"));
  EXPECT_EQ(window.statusText(), path("rec.csv"));

  ASSERT_TRUE(window.savePng(path("fig.png")));
  const QImage saved(path("fig.png"));
  ASSERT_EQ(saved.width(), 2400);
  // QImage equality also depends on the pixel format, and a PNG may load in another one, hence the
  // conversion before the pixels are compared.
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), window.figure().image(2400));

  ASSERT_TRUE(window.savePdf(path("report.pdf")));
  EXPECT_EQ(pdfPages(path("report.pdf")), 1);
  const QString text = pdfText(path("report.pdf"));
  for (const char* expected : {"強震動解析", "rec.csv", "観測点 ST0001", "震度 3", "計測震度 3.4 (計算値 3.471)",
                               "SI値 4.27 kine", "水平合成", "フーリエ振幅スペクトル", "加速度応答スペクトル"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
  EXPECT_EQ(op.shown.size(), 0u);
}

TEST_F(FilterWindowTest, RefusedAndFailingRecords) {
  zadezi::test::RecordShape bad;
  // Only the X,Y factor is zero. Z keeps a usable 1000/100000 = 0.01 gal per count, so one bad
  // factor is enough to refuse the record.
  bad.scaleLine = "Scale Factor X,Y: 0[gal]/100000[count] Z: 1000.0[gal]/100000[count]";
  zadezi::test::writeFile(dir / "zero.csv", zadezi::test::makeRecord(bad));
  EXPECT_FALSE(window.openFile(path("zero.csv")));
  ASSERT_EQ(op.shown.size(), 1u);
  EXPECT_NE(op.shown[0].find("zero.csv: スケールファクターが使えません"), std::string::npos) << op.shown[0];
  EXPECT_FALSE(window.figure().data());

  zadezi::test::writeFile(dir / "peak.csv", simRecord({"--print-record", "1", "--fault", "RQDAT:bad-record:peak"}));
  ASSERT_TRUE(window.openFile(path("peak.csv")));
  EXPECT_TRUE(window.statusText().contains(QString::fromUtf8("注意: 記録が検査に合格しません")));
  EXPECT_EQ(window.figure().resultLines().value(1), QString::fromUtf8("震度階級 3"));
  EXPECT_FALSE(window.savePdf(path("missing-folder/report.pdf")));
  // One message came from zero.csv and one from the failed save. Opening peak.csv added none,
  // because its failed check is told in the status text only.
  EXPECT_EQ(op.shown.size(), 2u);
}
