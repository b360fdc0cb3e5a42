// Shows the settings window on one sheet with the default record, for screenshots:
//   settings_sheet_shots SHEET(0..2) QXV
#include "Fakes.h"
#include "app/Cp932.h"
#include "app/ui/Controls.h"
#include "settings/ui/SettingsWindow.h"

#include <QApplication>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>

using namespace zadezi;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Both arguments are optional: without them sheet 0 of generation 2 is shown.
  const int sheet = argc > 1 ? std::atoi(argv[1]) : 0;
  test::FakeLog log;
  test::FakeOperator op;
  test::FakeScheduler scheduler;
  AppContext app(std::filesystem::temp_directory_path(), log, op, scheduler);
  app.settings.qxv = argc > 2 ? std::atoi(argv[2]) : 2;
  settings::SettingsState state;
  state.factory[0] = settings::ParseFactoryReply("0512,0498,1023,190401093000,123456,01,7F");
  // The leading number is the same 123456 as in the factory reply, so the sheets agree.
  settings::ParseSettingsReply("123456" + settings::DefaultLine(app.settings.qxv), false, state.record);
  // Declared last, so it is destroyed before the state and app it uses.
  settings::SettingsWindow window(app, state);
  window.showVersion("Quaxel Ver.2.00");
  window.showRecord(false);
  window.showUnitClock("26/12/18 19:30:00");
  findControl<QTabWidget>(&window, 1000)->setCurrentIndex(sheet);
  // The status is set after the tab is chosen, because a change of tab empties it.
  window.setStatus(sj("読込み完了"));
  window.show();
  return application.exec();
}
