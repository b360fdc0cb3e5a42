// 地震発生情報 on the main window opens the event monitor over it; closing it clears the flag and
// leaves its settings in conf.ini.
#include "Fakes.h"
#include "LinkFakes.h"
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ProgramLog.h"
#include "monitor/ui/EventMonitorWindow.h"
#include "program/MainWindow.h"
#include "ui_UD_DUDP.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace zadezi {
namespace {

TEST(MonitorFromMainWindow, OpensModalAndWritesItsSettingsOnClose) {
  test::TempDir dir;
  test::FakeScheduler clock;
  test::FakeOperator op;
  ProgramLog log;
  AppContext context(dir.path(), log, op, clock);
  test::FakeLinks fakes(nullptr);
  UnitLinks links(context, fakes.take());
  MainWindow window(context, log, links);
  ASSERT_TRUE(window.initialise());
  bool shown = false, flagWhileOpen = false;
  window.setDialogRunner([&](QDialog& d) {
    auto* monitor = dynamic_cast<EventMonitorWindow*>(&d);
    if (!monitor) return 0;
    shown = true;
    flagWhileOpen = context.windows.eventMonitorOpen;
    EXPECT_EQ(d.windowTitle().toStdString(), "地震発生情報");
    monitor->ui().udpPortEdit->setText("5123");
    monitor->ui().closeButton->click();
    return 0;
  });
  window.eventMonitorButton()->click();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(flagWhileOpen);
  EXPECT_FALSE(context.windows.eventMonitorOpen);
  EXPECT_TRUE(op.shown.empty()) << op.shown.front();  // no "not yet available" notice
  EXPECT_NE(test::readFile(dir / "conf.ini").find("UDPPORT=5123"), std::string::npos);
  const std::string logText = utf8(test::readFile(logFilePath(dir.path(), QDate::currentDate())));
  EXPECT_NE(logText.find("地震発生情報表示\r\n"), std::string::npos) << logText;
  EXPECT_NE(logText.find("地震発生情報終了\r\n"), std::string::npos) << logText;
  op.answers.push_back(true);  // the exit question
  window.close();
}

}  // namespace
}  // namespace zadezi
