// The data management window's list side on the real window: a read list shown with its check
// boxes, the selection buttons, the list save, the enabling of the buttons.
#include "Fakes.h"
#include "LinkFakes.h"
#include "TempDir.h"
#include "records/ui/DataManagementWindow.h"
#include "ui_IDD_DLG1.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::records;

namespace {

// Raw reply text in CP932, the form in which the window receives it. The third JMA value ends in a
// double-byte character, which checks the conversion for display, and the same bytes must come
// back unchanged in the saved list.
const std::string kList =
    "Serial No.,123456\r\n"
    "Station ID,ABC\r\n"
    "Data No,1,2,3\r\n"
    "Trigger,2026/01/13 21:31:12,2026/01/20 10:23:01,2026/01/20 10:23:01\r\n"
    "Record,2026/01/13 21:31:02,2026/01/20 10:22:51,2026/01/20 10:24:31\r\n"
    "JMA,4,3,5\x8e\xe3\r\n"
    "Seismic,3.9,2.7,1.3\r\n"
    "Spectrum,3.2,0.9,0.2\r\n"
    "X-Max(gal),32.67,20.01,3.50\r\n"
    "Y-Max(gal),38.12,21.00,4.00\r\n"
    "Z-Max(gal),16.27,9.10,1.25\r\n";

// Everything around the window is a fake, and the wall clock stands still at 2026-12-18 19:30:12.
// That is why the tests can spell out the saved file's name, which begins with 261218193012.
class WindowListTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  test::FakeScheduler scheduler;
  test::FakeWallClock clock{QDateTime(QDate(2026, 12, 18), QTime(19, 30, 12))};
  AppContext app{dir.path(), log, op, scheduler, clock};
  test::FakeLinks fakes{&rec};
  UnitLinks links{app, fakes.take()};

  void SetUp() override { app.settings.dataPath = pathToCp932(dir.path()); }
  // Each call fills a new table, so nothing from an earlier list can show up in the next one.
  EventListTable parsed(const std::string& text) {
    EventListTable t;
    ParseEventList(text, t);
    return t;
  }
};

// Before any list is read there is nothing to save or delete, so just the list, stop and plot
// buttons are on and the list widget has no columns yet.
TEST_F(WindowListTest, OpenedWithTheTemplatesButtons) {
  DataManagementWindow w(app, links);
  EXPECT_EQ(ToString(w.buttons()), "list stop plot");
  EXPECT_TRUE(w.ui().listButton->isEnabled());
  EXPECT_FALSE(w.ui().saveButton->isEnabled());
  EXPECT_FALSE(w.ui().saveListButton->isEnabled());
  EXPECT_TRUE(w.ui().okButton->isHidden());
  EXPECT_EQ(w.ui().eventList->columnCount(), 0);
}

TEST_F(WindowListTest, AListIsShownTickedAndSaved) {
  DataManagementWindow w(app, links);
  w.show();
  // The window takes the parsed table and the raw text side by side: the table fills the rows, the
  // text is what the list save writes.
  w.showList(parsed(kList), kList);
  QTreeWidget* list = w.ui().eventList;
  ASSERT_EQ(list->columnCount(), 9);
  EXPECT_EQ(list->headerItem()->text(0), "Data No");
  EXPECT_EQ(list->headerItem()->text(8), "Z-Max(gal)");
  EXPECT_EQ(list->columnWidth(1), 150);
  // The table has four rows, but row 0 supplies the column titles, which leaves three items. Item
  // 2 is therefore record 3.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(2)->text(0), "3");
  EXPECT_EQ(list->topLevelItem(2)->text(3), QString::fromUtf8("5弱"));
  EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_TRUE(w.ui().saveButton->isEnabled());
  EXPECT_TRUE(w.ui().deleteButton->isEnabled());
  EXPECT_TRUE(w.ui().saveListButton->isEnabled());

  list->topLevelItem(1)->setCheckState(0, Qt::Checked);
  // The ticks are indexed from 0 like the items, so ticking the second item sets element 1.
  EXPECT_EQ(w.ticked(), (std::vector<bool>{false, true, false}));
  w.ui().selectAllButton->click();
  EXPECT_EQ(w.ticked(), (std::vector<bool>{true, true, true}));
  w.ui().clearSelectionButton->click();
  EXPECT_EQ(w.ticked(), (std::vector<bool>{false, false, false}));

  w.ui().saveListButton->click();
  EXPECT_EQ(test::readFile(dir / "261218193012_123456_RQINF_LOG.txt"), kList);
  // The order counts as well as the text. The tick set by hand leaves no line in the log; the
  // three button clicks do.
  EXPECT_EQ(rec.only("log"),
            (std::vector<std::string>{"log \"データ管理表示\\r\\n\"",
                                      "log \"データ管理: 全て選択ボタンが押されました\\r\\n\"",
                                      "log \"データ管理: 選択解除ボタンが押されました\\r\\n\"",
                                      "log \"データ管理: 一覧表を保存ボタンが押されました\\r\\n\""}));
}

TEST_F(WindowListTest, EmptyListsAndAFailedListSave) {
  DataManagementWindow w(app, links);
  // A blank as the first data number means a list without records: the nine titles appear with no
  // items below them.
  w.showList(parsed("Serial No.,1\r\nStation ID,S\r\nData No, \r\nZ-Max, \r\n"), "x");
  EXPECT_EQ(w.ui().eventList->columnCount(), 9) << "the column titles of an empty list";
  EXPECT_EQ(w.ui().eventList->topLevelItemCount(), 0);
  w.showList(parsed("Serial No.,1\r\nStation ID,S\r\n"), "x");
  EXPECT_EQ(w.ui().eventList->topLevelItemCount(), 0);
  EXPECT_TRUE(w.listValid()) << "no third-component line is still a list";

  // The data folder does not exist and the save must not create it. The file name carries serial
  // 1, taken from the list shown last, and the operator sees the full path in the message.
  app.settings.dataPath = pathToCp932(dir / "gone");
  w.ui().saveListButton->click();
  ASSERT_EQ(op.shown.size(), 1u);
  EXPECT_EQ(op.shown[0], (dir / "gone" / "261218193012_1_RQINF_LOG.txt").string() + " は開けません。");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

}  // namespace
