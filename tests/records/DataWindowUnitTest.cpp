// The real data management window against quaxel-sim over a pseudo-terminal: the operator clicks
// list, ticks, save and delete; the test reads the list, the status line, the buttons and files.
#include "../link/Sim.h"
#include "Fakes.h"
#include "TempDir.h"
#include "records/ui/DataManagementWindow.h"
#include "ui_IDD_DLG1.h"

#include "app/Cp932.h"
#include "app/QtScheduler.h"
#include "app/TextUtil.h"
#include "link/UnitLinks.h"
#include "link/qt/QtLinks.h"

#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zadezi;
using namespace zadezi::records;
using test::waitUntil;

namespace {

// Blocks until the simulator has ended, for 30 s at most, and returns what it printed. The result
// is compared byte for byte with a file saved by the window, so the caller passes the same unit
// options as the running simulator.
std::string simPrint(QStringList args) {
  QProcess p;
  p.start(QString::fromStdString(test::binaryDir() + "/bin/quaxel-sim"), args);
  p.waitForFinished(30000);
  return p.readAllStandardOutput().toStdString();
}

const QStringList kUnit = {"--records", "4"};

// The application context is built on the fakes and the clock above it, and the links are built on
// the context. They come last, so they are also destroyed first, while everything they were given
// still exists.
struct Program {
  test::TempDir dir;
  test::Recorder rec;
  test::FakeLog log{&rec};
  test::FakeOperator op{&rec};
  QtScheduler clock;
  AppContext app{dir.path(), log, op, clock};
  std::unique_ptr<UnitLinks> links;

  // The port setting is an index from 0, so 2 is shown as COM3 and its device path is element 2.
  // The settings are complete before the links are created and refreshed; a path entered later
  // would need another refresh.
  explicit Program(const std::string& pty) {
    app.settings.dataPath = pathToCp932(dir.path());
    app.settings.com = 2;  // COM3
    app.settings.devicePaths[2] = pty;
    app.connectionKind = ConnectionKind::Com;
    app.windows.dataManagementOpen = true;
    links = std::make_unique<UnitLinks>(app, QtLinkFactories());
    links->refreshSettings();
  }
};

QString status(DataManagementWindow& w) { return w.ui().statusLine->text(); }

TEST(DataWindowUnit, ListTickSaveDelete) {
  test::Sim sim(QStringList{"--pty", "--fast"} + kUnit);
  ASSERT_TRUE(sim.ready);
  Program p(sim.pty);
  DataManagementWindow w(p.app, *p.links);
  w.show();
  EXPECT_EQ(w.ui().portName->text(), "COM3");

  w.ui().listButton->click();
  EXPECT_FALSE(w.ui().listButton->isEnabled()) << "off while the list is read";
  // Waits for the status text and the button together, so the test goes on only when the run is
  // reported as done and the operator could start the next one.
  ASSERT_TRUE(waitUntil([&] { return status(w) == QString::fromUtf8("完了") && w.ui().listButton->isEnabled(); }, 30000));
  QTreeWidget* list = w.ui().eventList;
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->headerItem()->text(1), "Trigger");
  EXPECT_EQ(list->topLevelItem(3)->text(0), "4");
  EXPECT_TRUE(w.ui().saveButton->isEnabled());

  list->topLevelItem(0)->setCheckState(0, Qt::Checked);
  list->topLevelItem(3)->setCheckState(0, Qt::Checked);
  w.ui().saveButton->click();
  // Checked straight after the click, with no wait in between: the buttons have to go off within
  // the click itself, or a second command could be started during the save.
  EXPECT_FALSE(w.ui().deleteButton->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return w.ui().saveButton->isEnabled(); }, 60000));
  EXPECT_EQ(status(w), QString::fromUtf8("完了"));
  const auto folder = p.dir / "123456_ST0001";
  // Item 3 of the widget is row 4 of the table, because row 0 holds the titles. The file name is
  // built from that row's trigger and record times, reduced to their digits.
  const std::string trigger4 = DateTimeDigits(w.table().rows[4].trigger()), record4 = DateTimeDigits(w.table().rows[4].record());
  EXPECT_EQ(test::readFile(folder / (trigger4 + "_" + record4 + "_123456_ST0001.csv")),
            simPrint(kUnit + QStringList{"--print-record", "4"}));
  // One log line for each of the two ticked records, 1 and 4.
  EXPECT_EQ(p.rec.only("log \"データ管理: データ保存 No:").size(), 2u);

  // Delete record 4 (the ticks are still there from the save, clear first).
  w.ui().clearSelectionButton->click();
  list->topLevelItem(3)->setCheckState(0, Qt::Checked);
  p.op.answers = {true};
  w.ui().deleteButton->click();
  // The button alone would not be enough: the list is read again after a deletion, and the shorter
  // list is the proof that the new one is on screen.
  ASSERT_TRUE(waitUntil([&] { return w.ui().deleteButton->isEnabled() && list->topLevelItemCount() == 3; }, 60000));
  EXPECT_EQ(status(w), QString::fromUtf8("完了"));
  EXPECT_EQ(w.table().records(), 3);
}

// Closing the window in the middle of a record has to stop the run, free the port and leave no
// file behind. The simulator runs at a set baud rate here, not with --fast, so that the record
// lasts long enough to be interrupted.
TEST(DataWindowUnit, ClosingMidRunReleasesThePortForTheNextWindow) {
  test::Sim sim(QStringList{"--pty", "--baud", "57600"} + kUnit);
  ASSERT_TRUE(sim.ready);
  Program p(sim.pty);
  {
    DataManagementWindow w(p.app, *p.links);
    w.show();
    w.ui().listButton->click();
    ASSERT_TRUE(waitUntil([&] { return w.ui().saveButton->isEnabled(); }, 30000));
    w.ui().eventList->topLevelItem(1)->setCheckState(0, Qt::Checked);
    w.ui().saveButton->click();
    // The close has to come while data is arriving, so the test first waits until more than 2000
    // has been received.
    ASSERT_TRUE(waitUntil([&] { return w.session().received() > 2000; }, 20000));
    w.reject();  // the close box during the record
  }
  EXPECT_FALSE(p.app.windows.dataManagementOpen);
  // The link may need a moment to become idle after the window is gone. The second window is
  // opened only then, with the open flag set again because closing cleared it.
  ASSERT_TRUE(waitUntil([&] { return !p.links->window().busy(); }, 5000));
  p.app.windows.dataManagementOpen = true;
  DataManagementWindow again(p.app, *p.links);
  again.show();
  again.ui().listButton->click();
  ASSERT_TRUE(waitUntil([&] { return again.ui().saveButton->isEnabled(); }, 30000));
  EXPECT_EQ(again.ui().eventList->topLevelItemCount(), 4);
  // Reading the list already created the folder, so it can be walked here; any entry in it would
  // be left over from the interrupted save.
  for (const auto& e : std::filesystem::directory_iterator(p.dir / "123456_ST0001"))
    ADD_FAILURE() << "a file from the closed run: " << e.path();
}

// A plot on screen keeps its magnifications and print while a deletion runs and after it, here
// one that never gets its ETW (the receive time-out ends it and only the list button returns).
TEST(DataWindowUnit, APlotKeepsItsControlsThroughADeletion) {
  test::Sim sim(QStringList{"--pty", "--fast", "--fault", "WQCLR:ack-no-terminator"} + kUnit);
  ASSERT_TRUE(sim.ready);
  Program p(sim.pty);
  DataManagementWindow w(p.app, *p.links);
  w.show();
  w.ui().listButton->click();
  ASSERT_TRUE(waitUntil([&] { return w.ui().saveButton->isEnabled(); }, 30000));
  QTreeWidget* list = w.ui().eventList;
  list->topLevelItem(0)->setCheckState(0, Qt::Checked);
  w.ui().saveButton->click();
  ASSERT_TRUE(waitUntil([&] { return w.ui().saveButton->isEnabled(); }, 60000));
  ASSERT_EQ(status(w), QString::fromUtf8("完了"));
  // Fetched while row 1 still describes the saved record; the test deletes that very record
  // further down.
  const auto file = pathFromCp932(RecordTargetPath(w.session().folder(), w.table(), 1, false));
  ASSERT_TRUE(std::filesystem::exists(file));
  // Replaces the file dialog, which would otherwise wait for an operator, with a function that
  // hands over the file just saved.
  w.setFileChooser([&](QWidget*) { return file; });
  w.ui().plotButton->click();
  // Packs three states into one string, a capital letter for enabled: "HVP" means all three are on
  // and "hvP" that only printing is.
  auto plotControls = [&] {
    return std::string(w.ui().horizontalMagnification->isEnabled() ? "H" : "h") +
           (w.ui().verticalMagnification->isEnabled() ? "V" : "v") + (w.ui().printButton->isEnabled() ? "P" : "p");
  };
  ASSERT_EQ(plotControls(), "HVP");

  w.ui().clearSelectionButton->click();
  list->topLevelItem(0)->setCheckState(0, Qt::Checked);
  p.op.answers = {true};
  w.ui().deleteButton->click();
  // No events are processed between the click and this check, so it sees the state set at the
  // start of the deletion.
  EXPECT_EQ(plotControls(), "HVP") << "while the deletion runs";
  ASSERT_TRUE(waitUntil([&] { return !w.session().running() && w.ui().listButton->isEnabled(); }, 60000));
  // A second wait, because the end of the run and the final button state need not arrive together.
  // Saving and plotting staying off tells this outcome from a deletion that succeeded.
  ASSERT_TRUE(waitUntil([&] { return !w.ui().saveButton->isEnabled() && !w.ui().plotButton->isEnabled(); }, 5000));
  EXPECT_FALSE(w.ui().deleteButton->isEnabled());
  EXPECT_EQ(plotControls(), "HVP") << "the plot is still shown";
  // Being enabled is not enough: the changed value must also reach the viewer that draws the plot.
  w.ui().horizontalMagnification->setValue(2);
  EXPECT_EQ(w.viewer().state().hmag, 2);
}

}  // namespace
