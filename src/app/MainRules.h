#pragma once
// The main window's decisions, apart from its widgets: which controls a tab enables, what the exit
// confirmation asks, and the texts of its log lines.
#include "AppState.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zadezi {

struct TabControls {
  bool commandControls;  // Send, 設定, command combo, file No. combo, データ管理
  bool stop;
  bool eventMonitor;     // 地震発生情報
};

// tcpReady: logged in, or the no-login link is ready. modemConnected: the modem line is connected.
TabControls tabControls(ConnectionKind kind, bool tcpReady, bool modemConnected);

enum class ExitTrigger { ExitCommand, WindowClose };  // button/menu, or the window's close box/Esc

struct ExitQuestion {
  bool refused;         // exit not allowed: a notice only
  std::string text;     // CP932
  std::string caption;  // CP932
};
ExitQuestion exitQuestion(ExitTrigger trigger, bool tcpConnected);

// The 19 preset command lines of the command combo, in order (UTF-8).
const std::vector<std::string>& commandPresets();

// The filter program beside the program's data: <working directory>/qxzfilter[.exe].
std::filesystem::path filterProgramPath(const std::filesystem::path& workingDirectory);

}  // namespace zadezi
