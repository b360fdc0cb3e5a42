#pragma once
// What the link cores ask of the windows: the main window's console and buttons, the COM sheet's
// list, the TCP/IP sheet's buttons. Texts are CP932 bytes.
#include <string>
#include <string_view>

namespace zadezi {

// The main window's command controls: Send, 設定, both combos and データ管理.
enum class CommandControls {
  Enabled,
  Disabled,
  SerialExchange,  // a serial exchange runs: all but データ管理 off, データ管理 left as it is
};
constexpr CommandControls CommandControlsFor(bool enabled) {
  return enabled ? CommandControls::Enabled : CommandControls::Disabled;
}

class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  // Replaces the whole console text (edit 1003).
  virtual void showConsole(std::string_view text) = 0;
  virtual void setCommandControls(CommandControls state) = 0;
  virtual void setStopEnabled(bool enabled) = 0;
  virtual void setEventMonitorEnabled(bool enabled) = 0;
  // A serial console exchange of this slot has ended (focus back to Send).
  virtual void exchangeFinished(int slot) = 0;
};

class PortListView {
 public:
  virtual ~PortListView() = default;
  // Inserts a row: port name, state text, slot number.
  virtual void insertRow(int row, const std::string& port, const std::string& state, int slotNumber) = 0;
  virtual void removeRow(int row) = 0;
  // The per-port one-second timer of a slot.
  virtual void setPortTimer(int slot, bool running) = 0;
};

struct SheetButtons {
  bool connect = true, login = false, logout = false, disconnect = false, noLoginBox = true;
  bool operator==(const SheetButtons&) const = default;
};

// The sheet's named states (the button-state table of the TCP/IP sheet).
enum class SheetState { Idle, ConnectedForLogin, ReadyWithoutLogin };
constexpr SheetButtons ButtonsFor(SheetState s) {
  switch (s) {
    case SheetState::Idle: return {.connect = true, .login = false, .logout = false, .disconnect = false, .noLoginBox = true};
    case SheetState::ConnectedForLogin:
      return {.connect = false, .login = true, .logout = false, .disconnect = true, .noLoginBox = false};
    case SheetState::ReadyWithoutLogin:
      return {.connect = false, .login = false, .logout = false, .disconnect = true, .noLoginBox = false};
  }
  return {};
}

// The main window's controls a link switches together.
struct MainControls {
  bool commandControls, stop, eventMonitor;
};
inline constexpr MainControls CommandsReady{.commandControls = true, .stop = false, .eventMonitor = true};
inline constexpr MainControls CommandsOff{.commandControls = false, .stop = false, .eventMonitor = true};

class TcpSheetView {
 public:
  virtual ~TcpSheetView() = default;
  virtual void setButtons(const SheetButtons& buttons) = 0;
  virtual const SheetButtons& buttons() const = 0;
  // The login watchdog's one-second timer on the sheet.
  virtual void setWatchdogTimer(bool running) = 0;
};

}  // namespace zadezi
