#pragma once
// The application state the main window owns for the whole run, and the handles every window
// gets to it.
#include "IniFile.h"
#include "OperationLog.h"
#include "Operator.h"
#include "ProgramSettings.h"
#include "Scheduler.h"
#include "WallClock.h"

#include <filesystem>
#include <string>

namespace zadezi {

enum class ConnectionKind { Com = 0, Tcp = 1, Modem = 2 };

// Set by the main window just before it opens the window, cleared by the window when it closes;
// reply handlers route on them.
struct WindowFlags {
  bool settingsOpen = false;
  bool dataManagementOpen = false;
  bool eventMonitorOpen = false;
};

struct AppContext {
  AppContext(std::filesystem::path workDir, OperationLog& log, Operator& op, Scheduler& scheduler,
             WallClock& wallClock = SystemWallClock::instance())
      : workingDirectory(std::move(workDir)),
        ini(workingDirectory / "conf.ini"),
        log(log),
        op(op),
        scheduler(scheduler),
        wallClock(wallClock) {}

  std::filesystem::path workingDirectory;  // captured once at start-up
  IniFile ini;                             // <working directory>/conf.ini
  ProgramSettings settings;
  OperationLog& log;
  Operator& op;
  Scheduler& scheduler;
  WallClock& wallClock;  // civil local time (file names, stamps); never for time-outs
  ConnectionKind connectionKind = ConnectionKind::Com;
  WindowFlags windows;
};

}  // namespace zadezi
