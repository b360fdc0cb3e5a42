// The data management window as the operator meets it: opening and closing, plotting a record
// through the real plot button, scale, magnification and scrolling, the header panel, printing.
#include "Fakes.h"
#include "LinkFakes.h"
#include "TempDir.h"
#include "WaveformFixture.h"
#include "records/ui/DataManagementWindow.h"
#include "records/ui/PrintAbortBox.h"
#include "ui_IDD_DLG1.h"

#include <QComboBox>
#include <QFile>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace zadezi;
using namespace zadezi::records;

namespace {

// Looks a widget up by its dynamic "controlId" property, the first match among all descendants.
// The isValid test matters because a missing property converts to 0, so widgets without an id
// would otherwise match id 0. Callers mostly cast and dereference the result unchecked, so they
// must pass an existing id and the widget's real type.
QWidget* control(QWidget* root, int id) {
  for (QWidget* w : root->findChildren<QWidget*>())
    if (w->property("controlId").isValid() && w->property("controlId").toInt() == id) return w;
  return nullptr;
}

// Runs the event loop until the window reports a finished print (false after a minute).
bool waitForPrint(DataManagementWindow& w) {
  // The connection is made before the loop runs, and callers must not let events run between the
  // print click and this call: a printFinished emitted earlier would be missed and the wait would
  // last the full minute.
  QEventLoop loop;
  bool done = false;
  auto c = QObject::connect(&w, &DataManagementWindow::printFinished, &loop, [&] {
    done = true;
    loop.quit();
  });
  // With the loop as its receiver, a pending timeout is dropped when the function returns early.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(c);
  return done;
}

// Member order is construction order: rec comes before the fakes that record into it, and log, op
// and scheduler before the app built on them. The window made by open() refers to app and links,
// so it has to be destroyed before the fixture.
class WindowTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  test::FakeScheduler scheduler;
  AppContext app{dir.path(), log, op, scheduler};
  test::FakeLinks fakes{&rec};
  UnitLinks links{app, fakes.take()};
  std::filesystem::path record;

  void SetUp() override {
    app.settings.dataPath = pathToCp932(dir.path());
    app.windows.dataManagementOpen = true;
    record = dir / "20240131_090507.csv";
    test::writeFile(record, test::makeRecord({}));
  }
  // The chooser stands in for the file dialog and reads the record path when it is called, not
  // here. The window is shown because the tests check visibility and grab its painted contents.
  std::unique_ptr<DataManagementWindow> open() {
    auto w = std::make_unique<DataManagementWindow>(app, links);
    w->setFileChooser([this](QWidget*) { return record; });
    w->show();
    return w;
  }
  // The click runs the whole plot before returning, so tests can check the log and panel straight
  // afterwards.
  void plot(DataManagementWindow& w) { static_cast<QPushButton*>(control(&w, 1020))->click(); }
  std::unique_ptr<QPrinter> pdfPrinter(const std::string& name) {
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(QString::fromStdString((dir / name).string()));
    p->setResolution(300);
    p->setPageSize(QPageSize(QPageSize::A4));
    return p;
  }
};

}  // namespace

TEST_F(WindowTest, OpensWithItsControlsAndClosesSavingTheScale) {
  // Settings have to be in place before open(), since the checks below expect the new window to
  // show them. The port index counts from zero, so 2 is shown as COM3.
  app.settings.dispSc = 1;
  app.settings.com = 2;
  auto w = open();
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("データ管理"));
  EXPECT_EQ(static_cast<QComboBox*>(control(w.get(), 1006))->currentIndex(), 1);
  EXPECT_EQ(static_cast<QComboBox*>(control(w.get(), 1006))->itemText(0), QString::fromUtf8("3成分共通"));
  EXPECT_EQ(static_cast<QPushButton*>(control(w.get(), 1020))->text(), QString::fromUtf8("PC上のデータファイルをプロット"));
  for (int id : {1032, 1020, 1079, 2}) EXPECT_TRUE(control(w.get(), id)->isEnabled()) << id;
  // These stay off until there is a plot; 1004, 1005 and 1094 are checked again as enabled after
  // plotting in a later test.
  for (int id : {1031, 1036, 1004, 1005, 1041, 1078, 1082, 1094}) EXPECT_FALSE(control(w.get(), id)->isEnabled()) << id;
  EXPECT_FALSE(control(w.get(), 1)->isVisible());
  for (int id : {1017, 1018, 1019, 1037, 1038, 1053, 1045, 1003, 1097, 300}) EXPECT_NE(control(w.get(), id), nullptr) << id;
  EXPECT_EQ(control(w.get(), 1097)->property("text").toString(), "COM3");
  EXPECT_EQ(control(w.get(), 1003)->property("text").toString().toStdString(), dir.path().string());
  EXPECT_EQ(control(w.get(), 1004)->property("upDownId").toInt(), 600);
  EXPECT_EQ(log.lines, std::vector<std::string>{"データ管理表示\r\n"});

  static_cast<QComboBox*>(control(w.get(), 1006))->setCurrentIndex(0);
  static_cast<QPushButton*>(control(w.get(), 2))->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(app.windows.dataManagementOpen);
  // The default of -1 tells a key that was never written from the saved value 0.
  EXPECT_EQ(app.ini.readInt("PGCONF", "DISPSC", -1), 0);
  EXPECT_EQ(log.lines.back(), "データ管理終了\r\n");
}

TEST_F(WindowTest, PortLabelShowsTheComSheetsPortOnlyOnTheComTab) {
  struct Case {
    ConnectionKind kind;
    int com;
    const char* shown;
  };
  // A saved index outside COM1..COM20 leaves the COM sheet without a port, so none is shown.
  const Case cases[] = {{ConnectionKind::Com, 0, "COM1"},  {ConnectionKind::Com, 19, "COM20"},
                        {ConnectionKind::Com, 20, ""},     {ConnectionKind::Com, -1, ""},
                        {ConnectionKind::Tcp, 2, ""},      {ConnectionKind::Modem, 2, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com);
    // Each case builds its own window, so kind and port are set first. The Tcp and Modem cases use
    // index 2, valid for COM, to show that the kind alone blanks the label.
    app.connectionKind = c.kind;
    app.settings.com = c.com;
    auto w = open();
    EXPECT_EQ(control(w.get(), 1097)->property("text").toString().toStdString(), c.shown);
  }
}

TEST_F(WindowTest, PlotButtonScaleMagnificationScrollingAndThePanel) {
  auto w = open();
  // A cancelled dialog does nothing.
  w->setFileChooser([](QWidget*) { return std::filesystem::path(); });
  plot(*w);
  // Only the line logged on opening is there, which is why the plot's first line is at index 1
  // below.
  EXPECT_EQ(log.lines.size(), 1u);
  w->setFileChooser([this](QWidget*) { return record; });
  plot(*w);
  EXPECT_EQ(log.lines[1], "データ管理: プロット開始 (" + record.string() + ")\r\n");
  EXPECT_EQ(log.lines.back(), "データ管理: プロット完了\r\n");
  EXPECT_TRUE(op.shown.empty());
  for (int id : {1004, 1005, 1094}) EXPECT_TRUE(control(w.get(), id)->isEnabled()) << id;

  auto* panel = static_cast<QTreeWidget*>(control(w.get(), 1053));
  ASSERT_EQ(panel->topLevelItemCount(), 36);
  EXPECT_EQ(panel->topLevelItem(0)->text(0), "Serial No.     123456");
  EXPECT_EQ(panel->topLevelItem(18)->text(0).toStdString(), record.string());
  EXPECT_TRUE(panel->topLevelItem(20)->text(0).startsWith(QString::fromUtf8("平均値X: ")));
  EXPECT_EQ(panel->columnWidth(0), 450);

  const auto& viewer = w->viewer();
  EXPECT_EQ(viewer.plotRect().right, control(w.get(), 1017)->width());
  // A deep copy keeps the pixels of the common scale, so the comparison still has them after the
  // combo box causes a redraw.
  const QImage common = viewer.bitmap(0).copy();
  static_cast<QComboBox*>(control(w.get(), 1006))->setCurrentIndex(1);
  EXPECT_EQ(viewer.displayScale(), 1);
  EXPECT_FALSE(viewer.bitmap(0) == common);

  auto* hmag = static_cast<QSpinBox*>(control(w.get(), 1004));
  auto* vmag = static_cast<QSpinBox*>(control(w.get(), 1005));
  hmag->setValue(3);
  vmag->setValue(2);
  EXPECT_EQ(viewer.state().hmag, 3);
  EXPECT_EQ(viewer.state().vmag, 2);
  auto* hbar = static_cast<QScrollBar*>(control(w.get(), 1037));
  auto* vbar = static_cast<QScrollBar*>(control(w.get(), 1038));
  EXPECT_EQ(hbar->maximum(), viewer.horizontalBar().maximum);
  // After magnifying, the view stands at the right end, so hx is negative: it is the offset added
  // to a bitmap column to get its screen column.
  EXPECT_EQ(hbar->value(), hbar->maximum());
  EXPECT_LT(viewer.hx(), 0);
  const int hxAtEnd = viewer.hx();
  hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  // A step back moves the view by a hundredth of the plot width and brings hx nearer zero; with a
  // width of 1000, -500 would become -490.
  EXPECT_EQ(viewer.hx(), hxAtEnd + viewer.plotRight() / 100);
  EXPECT_EQ(hbar->value(), viewer.horizontalBar().position);
  vbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // Half the hidden height is the offset of a centred view, so a page down must leave vy below
  // that.
  EXPECT_LT(viewer.vy(), -(viewer.plotHeight() - control(w.get(), 1017)->height()) / 2);

  // What the plot area shows is its bitmap shifted by the view, the axis strip left in place.
  QWidget* area = control(w.get(), 1018);
  const QImage shown = area->grab().toImage();
  const QImage& bitmap = viewer.bitmap(1);
  const int hx = viewer.hx(), vy = viewer.vy();
  int compared = 0, equal = 0;
  // Samples a grid and skips 16 rows at top and bottom. From column 45 the data moves both ways:
  // with hx = -200, screen column 45 shows bitmap column 245. Columns 0 to 35 are the axis strip,
  // which follows vy only. Counting matches gives one failure instead of one per pixel.
  for (int y = 16; y < area->height() - 16; y += 3) {
    for (int x = 45; x < area->width(); x += 7, ++compared) equal += shown.pixel(x, y) == bitmap.pixel(x - hx, y - vy);
    for (int x = 0; x < 40; x += 5, ++compared) equal += shown.pixel(x, y) == bitmap.pixel(x, y - vy);
  }
  EXPECT_EQ(equal, compared);
  // The time axis strip comes from the bitmap rows PH - 16 .. PH.
  const int ph = viewer.plotHeight();
  // The row is taken from the bitmap's bottom without vy, so the time axis must stay put under
  // vertical scrolling while still following hx.
  for (int x = 50; x < area->width(); x += 11)
    EXPECT_EQ(shown.pixel(x, area->height() - 10), bitmap.pixel(x - hx, ph - 10)) << x;

  // Optional pictures, taken last because resetting the magnification changes the state checked
  // above.
  if (const char* out = std::getenv("ZADEZI_SCREENSHOT_DIR")) {
    w->grab().save(QString::fromUtf8(out) + "/data-management-magnified.png");
    hmag->setValue(1);
    vmag->setValue(1);
    w->grab().save(QString::fromUtf8(out) + "/data-management.png");
  }
}

TEST_F(WindowTest, PrintingToAPdfAndCancelling) {
  app.settings.logSv = 1;
  auto w = open();
  plot(*w);
  log.lines.clear();
  auto* print = static_cast<QPushButton*>(control(w.get(), 1094));

  // A null printer means the operator cancelled. The run then ends inside the click, so the log is
  // complete without waiting.
  w->setPrinterChooser([](QWidget*) { return std::unique_ptr<QPrinter>(); });
  print->click();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"データ管理: 印刷ボタンが押されました\r\n",
                                                 "データ管理: (印刷)再描画終了 キャンセル又はエラー\r\n",
                                                 "データ管理: 印刷が終了しました\r\n"}));
  log.lines.clear();

  w->setPrinterChooser([this](QWidget*) { return pdfPrinter("page.pdf"); });
  print->click();
  // With a real printer the click returns while the page is still to be made; the remaining steps
  // run from the event loop, so the abort box can be inspected first.
  ASSERT_NE(w->abortBox(), nullptr);
  EXPECT_EQ(w->abortBox()->windowTitle(), QString::fromUtf8("印刷中止"));
  ASSERT_TRUE(waitForPrint(*w));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"データ管理: 印刷ボタンが押されました\r\n",
                                                 "データ管理: (印刷)ヘッダ用DC確保\r\n",
                                                 "データ管理: (印刷)印刷終了\r\n",
                                                 "データ管理: (印刷)再描画終了\r\n",
                                                 "データ管理: 印刷が終了しました\r\n"}));
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(test::readFile(dir / "page.pdf").rfind("%PDF", 0), 0u);

  // The abort box's button discards the page.
  w->setPrinterChooser([this](QWidget*) { return pdfPrinter("aborted.pdf"); });
  print->click();
  ASSERT_NE(w->abortBox(), nullptr);
  w->abortBox()->findChild<QPushButton*>("abortButton")->click();
  // An aborted print still reports that it finished, so the same wait serves here.
  ASSERT_TRUE(waitForPrint(*w));
  EXPECT_FALSE(std::filesystem::exists(dir / "aborted.pdf"));
  EXPECT_EQ(log.lines.back(), "データ管理: 印刷が終了しました\r\n");

  // Closing the window while the page is still being put together discards the page as well;
  // the window goes away before the next print step could run.
  w->setPrinterChooser([this](QWidget*) { return pdfPrinter("closed.pdf"); });
  print->click();
  QCoreApplication::processEvents();  // the first step: the document is open, the page not done
  // Shows that the file had been created, without which its absence at the end would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(dir / "closed.pdf"));
  ASSERT_NE(w->abortBox(), nullptr);
  ASSERT_TRUE(w->abortBox()->isVisible());
  static_cast<QPushButton*>(control(w.get(), 2))->click();
  // No events are processed between the close click and this line, so the file has to be gone
  // through the closing or the destruction itself.
  w.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "closed.pdf"));
}
