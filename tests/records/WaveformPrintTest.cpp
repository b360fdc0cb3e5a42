// The printed page: its quantities, the text surface, a real PDF from QPrinter, and an abort.
#include "TempDir.h"
#include "WaveformFixture.h"
#include "app/Cp932.h"
#include "records/print/WaveformPrint.h"
#include "records/WaveformPlot.h"

#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::records;

namespace {

// Counts the pixels darker than mid-grey inside r. QRect's right() and bottom() are the last
// column and row inside the rectangle, so the loops include them and a 400 by 115 rectangle reads
// exactly 46000 pixels. The rectangle has to lie within the image.
int darkIn(const QImage& img, const QRect& r) {
  int count = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) count += qGray(img.pixel(x, y)) < 128;
  return count;
}

// Sets up everything the printer needs before a PrintJob starts painting, because the format and
// file name belong to the document being opened. With setFullPage the coordinates start at the
// corner of the paper, so the page size is the whole A4 sheet at 600 dots per inch.
void pdfPrinter(QPrinter& printer, const QString& file) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  printer.setResolution(600);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setFullPage(true);
}

}  // namespace

TEST(PrintPage, QuantitiesForAPrinterOf4960By7016) {
  const PageQuantities q = ComputePageQuantities(4960, 7016);
  // The expected values follow from the page size: 7016 * 2.2 = 15435.2 here, 4960 / 14 = 354 for
  // plotX and 4960 * 1.4 = 6944 for plotWidth. Fractions are cut off, as plotHeight shows.
  EXPECT_DOUBLE_EQ(q.g, 15435.2);
  EXPECT_EQ(q.plotX, 354);
  EXPECT_EQ(q.plotWidth, 6944);
  EXPECT_EQ(q.plotHeight, 15435);
  EXPECT_EQ(q.top, 237);
  // One ninth of the plot height, 15435 / 9 = 1715. The three plots start at top, top + step and
  // top + 2 * step.
  EXPECT_EQ(q.step, 1715);
  EXPECT_EQ(q.top + q.step, 1952);
  EXPECT_EQ(q.top + 2 * q.step, 3667);
  EXPECT_EQ(q.margin, 148);
  // The band starts one step below the third plot: 237 + 3 * 1715 = 5382.
  EXPECT_EQ(q.bandTop, 5382);
  // The page less a margin on both sides: 4960 - 2 * 148 = 4664.
  EXPECT_EQ(q.bandWidth, 4664);
  // What remains when the top gap is repeated at the foot of the page: 7016 - 5382 - 237 = 1397.
  EXPECT_EQ(q.bandHeight, 1397);
  // A huge page keeps the band within the surface.
  const PageQuantities big = ComputePageQuantities(40000, 2000);
  EXPECT_EQ(big.bandWidth, 6500);
}

TEST(PrintPage, HeaderSlotSixIsSplitAtOneHundredBytes) {
  const std::string s150(150, 'a');
  EXPECT_EQ(SplitSlotSix(s150)[0].size(), 100u);
  EXPECT_EQ(SplitSlotSix(s150)[1].size(), 50u);
  EXPECT_EQ(SplitSlotSix(std::string(100, 'b'))[0].size(), 100u);
  // Exactly 100 bytes fill the first row and leave the second empty.
  EXPECT_EQ(SplitSlotSix(std::string(100, 'b'))[1], "");
  // A double-byte character across byte 100 moves whole to the second row.
  const std::string mixed = std::string(99, 'c') + sj("震度");
  // The character's two bytes would sit at offsets 99 and 100, one on each side of the cut, so the
  // first row ends a byte early, at 99.
  EXPECT_EQ(SplitSlotSix(mixed)[0], std::string(99, 'c'));
  EXPECT_EQ(utf8(SplitSlotSix(mixed)[1]), "震度");
  EXPECT_EQ(PathWithoutExtension("/d/rec.csv"), "/d/rec");
  EXPECT_EQ(PathWithoutExtension(".csv"), "");
}

TEST(PrintPage, TextSurfaceRowsAndStatistics) {
  QImage surface = NewPlotBitmap();
  std::array<std::string, kHeaderSlots> headerSlots;
  headerSlots[0] = "Serial No. 123456";
  headerSlots[6] = std::string(150, 'W');
  headerSlots[17] = "slot17";
  std::array<ComponentStats, 3> st{};
  DrawTextSurface(surface, "/data/rec", headerSlots, st);
  EXPECT_GT(darkIn(surface, QRect(0, 10, 400, 115)), 200);     // the path
  EXPECT_GT(darkIn(surface, QRect(0, 240, 400, 115)), 200);    // slot 0
  EXPECT_EQ(darkIn(surface, QRect(1408, 240, 400, 115)), 0);   // slot 4 is empty
  EXPECT_GT(darkIn(surface, QRect(5412, 651, 300, 115)), 100); // slot 17
  EXPECT_GT(darkIn(surface, QRect(0, 925, 4000, 115)), 1000);  // slot 6, first 100 bytes
  EXPECT_GT(darkIn(surface, QRect(0, 1062, 2000, 115)), 1000); // and the other 50
  // Fifty characters of about 44 pixels end near x = 2200, so from 2400 on the second row must be
  // blank. Ink here would mean that more than the remaining 50 bytes were drawn.
  EXPECT_EQ(darkIn(surface, QRect(2400, 1062, 2000, 115)), 0);
  // With every statistic zero, six places 1100 pixels apart must still carry ink.
  for (int x : {0, 1100, 2200, 3300, 4400, 5500})
    EXPECT_GT(darkIn(surface, QRect(x, 1314, 500, 115)), 200) << x;
  // The font is narrowed to about 44 pixels a character.
  EXPECT_NEAR(QFontMetrics(PrintTextFont()).horizontalAdvance("MMMMMMMMMM") / 10.0, 44, 6);
}

TEST(PrintPage, AHeaderLineWiderThanItsColumnStaysOutOfTheNextOne) {
  QImage surface = NewPlotBitmap();
  std::array<std::string, kHeaderSlots> headerSlots;
  // At about 44 pixels a character this line needs some 1630 pixels, more than the 1408 between
  // the first and second columns.
  headerSlots[3] = "Record Start Time,2026/01/13 21:31:02";  // 37 characters, beside an empty slot 8
  // Slot 8 lies to the right of slot 3 and is left empty, so ink found there can only have come
  // from slot 3.
  headerSlots[8] = "";
  std::array<ComponentStats, 3> st{};
  DrawTextSurface(surface, "/data/rec", headerSlots, st);
  EXPECT_GT(darkIn(surface, QRect(1100, 651, 260, 115)), 100);  // the end of the line is drawn
  EXPECT_EQ(darkIn(surface, QRect(1400, 651, 800, 115)), 0);    // and stops before column two
}

TEST(PrintJobPdf, PrintsOnePageAndAnAbortLeavesNothing) {
  test::TempDir dir;
  QImage plots[3] = {NewPlotBitmap(), NewPlotBitmap(), NewPlotBitmap()};
  QImage text = NewPlotBitmap();
  // Builds a fresh input for each job. It holds pointers to the images above, so they must outlive
  // every job made from it.
  auto input = [&] {
    PrintInput in;
    for (int c = 0; c < 3; ++c) in.plots[c] = &plots[c];
    in.textSurface = &text;
    in.path = "/data/20240131_090507.csv";
    in.displayWidth = 800;
    return in;
  };
  const QString file = QString::fromStdString((dir / "page.pdf").string());
  {
    QPrinter printer(QPrinter::HighResolution);
    pdfPrinter(printer, file);
    // The job is declared after the printer and so is destroyed before it. The PDF is read only
    // once this block has closed both.
    PrintJob job(printer, input());
    int steps = 0;
    while (job.step()) ++steps;
    // Only calls that returned true are counted; the sixth call returns false and ends the loop.
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(job.documentName(), "20240131_090507");
    // The size comes from the printer itself, which reports 4958 by 7017 here rather than the 4960
    // by 7016 of the first test.
    EXPECT_EQ(job.quantities().plotX, 4958 / 14);
    EXPECT_EQ(job.quantities().bandTop, ComputePageQuantities(4958, 7017).bandTop);
  }
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  EXPECT_TRUE(bytes.contains("/Count 1"));

  const QString aborted = QString::fromStdString((dir / "aborted.pdf").string());
  {
    QPrinter printer(QPrinter::HighResolution);
    pdfPrinter(printer, aborted);
    PrintJob job(printer, input());
    // Two steps run first, so the abort meets a document that is already open.
    EXPECT_TRUE(job.step());
    EXPECT_TRUE(job.step());
    job.abort();
    EXPECT_FALSE(job.step());
    EXPECT_TRUE(job.finished());
  }
  EXPECT_FALSE(QFile::exists(aborted));

  // A job dropped before its last step discards its page; one that never opened the document
  // leaves a file of that name alone.
  const QString dropped = QString::fromStdString((dir / "dropped.pdf").string());
  {
    QPrinter printer(QPrinter::HighResolution);
    pdfPrinter(printer, dropped);
    PrintJob job(printer, input());
    EXPECT_TRUE(job.step());
    EXPECT_TRUE(job.step());
    // Proves that the file existed part-way through, so its absence after the block is the work of
    // the job's destruction.
    ASSERT_TRUE(QFile::exists(dropped));
  }
  EXPECT_FALSE(QFile::exists(dropped));
  test::writeFile(dir / "kept.pdf", "not ours");
  {
    QPrinter printer(QPrinter::HighResolution);
    pdfPrinter(printer, QString::fromStdString((dir / "kept.pdf").string()));
    PrintJob job(printer, input());
    // No step has run, so the job has not opened the document and must leave the existing file's
    // contents untouched.
    job.abort();
    EXPECT_FALSE(job.step());
  }
  EXPECT_EQ(test::readFile(dir / "kept.pdf"), "not ours");
}

TEST(PrintJobPdf, TheTitleRowIsTheFullPathEvenWithCharactersCp932Lacks) {
  test::TempDir dir;
  QImage plots[3] = {NewPlotBitmap(), NewPlotBitmap(), NewPlotBitmap()};
  QImage text = NewPlotBitmap();
  PrintInput in;
  for (int c = 0; c < 3; ++c) in.plots[c] = &plots[c];
  in.textSurface = &text;
  const QString path = QString::fromUtf8("/data/café/記録_2024.csv");
  in.path = toCp932(path);  // "/data/caf?/記録_2024.csv"
  // The Unicode path travels beside the CP932 one, which has already lost the é. Both the title
  // row and the document name are expected to follow this one.
  in.displayPath = path;
  QPrinter printer(QPrinter::HighResolution);
  pdfPrinter(printer, QString::fromStdString((dir / "page.pdf").string()));
  PrintJob job(printer, in);
  while (job.step()) {
  }
  ASSERT_FALSE(job.failed());
  EXPECT_EQ(printer.docName(), QString::fromUtf8("記録_2024"));

  // The row as the text drawn by itself into a clean 32-bit image, compared pixel by pixel
  // (ink or paper, as anti-aliased edges differ between the two depths).
  QImage reference(kBitmapWidth, 140, QImage::Format_RGB32);
  reference.fill(Qt::white);
  {
    QPainter p(&reference);
    p.setFont(PrintTextFont());
    p.setPen(Qt::black);
    // drawText takes the baseline, so adding the ascent to 10 puts the top of the text at y = 10,
    // where the surface has its path row.
    p.drawText(0, 10 + QFontMetrics(PrintTextFont()).ascent(), QString::fromUtf8("/data/café/記録_2024"));
  }
  int ink = 0, differ = 0;
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 2500; ++x) {
      const bool want = qGray(reference.pixel(x, y)) < 128;
      ink += want;
      differ += want != (qGray(text.pixel(x, y)) < 128);
    }
  // Without enough ink in the reference, two blank images would count as a match.
  ASSERT_GT(ink, 1000);
  // Allows fewer than one differing pixel for every fifty of ink: with 5000 ink pixels, at most 99
  // may differ.
  EXPECT_LT(differ, ink / 50);
}
