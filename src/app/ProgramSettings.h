#pragma once
// The program's settings as held in memory, read from conf.ini once at start-up, and the writers
// that put them back, each at its own moment and in its own key order. Text values are CP932.
#include "IniFile.h"

#include <array>
#include <string>

namespace zadezi {

inline constexpr const char* kProgramVersion = "1.2.17";
inline constexpr const char* kDefaultLoginKey = "3A7F12C45D8801E96B24F09E47B30CD5";
inline constexpr int kComPortCount = 20;

// The line setting every serial open uses. speed 0 means unset (a BAUD value outside 0..3).
struct PortTemplate {
  int speed = 57600;
  bool evenParity = false;
};

// BAUD index 0..3 to bit/s; 0 for any other index.
int speedForBaudIndex(int index);

// QXV: the unit's firmware generation. A value outside 0..2 behaves as neither 1.20 nor 2.00.
enum class FirmwareGeneration { V120 = 0, V130 = 1, V200 = 2 };
// UGFLG: what happens to a downloaded record whose file exists already. Other: any other value,
// which skips that one file without asking.
enum class OverwriteMode { Ask = 0, Always = 1, Never = 2, Other = -1 };

struct ProgramSettings {
  // PGCONF
  int parity = 0;
  std::string dataPath;  // CP932, at most 1,023 bytes
  int logDisp = 0;
  int logTime = 0;
  int dispSc = 0;
  int dispLog = 0;
  int rcvTime = 1;
  int logSv = 0;
  int arFlg = 0;
  int ugFlg = 0;
  int sp0 = 0;
  int sp2 = 0;
  int baud = 0;
  int qxv = 1;
  int rgt = 1;
  std::string loginKey = kDefaultLoginKey;  // 32 hex digits, checked where it is used
  // DLGINF
  int com = 0;  // current COM index, 0 = COM1
  // PORTS: the device behind each COM name
  std::array<std::string, kComPortCount> devicePaths;

  PortTemplate portTemplate;
  // Typed readings of the flags; the raw numbers stay for the dialog and conf.ini.
  bool detailedLog() const { return logSv == 1; }                    // LOGSV 1
  FirmwareGeneration firmware() const {                              // QXV
    return qxv == 0 ? FirmwareGeneration::V120 : qxv == 2 ? FirmwareGeneration::V200 : FirmwareGeneration::V130;
  }
  bool shortSettingsLayout() const { return sp2 == 1; }              // SP2 1: one field fewer
  bool suppressEventValues() const { return sp0 != 0; }              // SP0
  bool autoReread() const { return arFlg == 1; }                     // ARFLG 1
  OverwriteMode overwriteMode() const {                              // UGFLG
    return ugFlg >= 0 && ugFlg <= 2 ? static_cast<OverwriteMode>(ugFlg) : OverwriteMode::Other;
  }
  // The device path of COM(index + 1).
  std::string devicePath(int comIndex) const;
};

// The device a COM name stands for when [PORTS] does not say: /dev/ttyS<n-1> (\\.\COMn on Windows).
std::string defaultDevicePath(int comIndex);

// Reads every setting at start-up. A missing DATAPATH (or one that reads "ERROR") becomes the
// working directory and is written back at once.
ProgramSettings readProgramSettings(const IniFile& ini, const std::string& workingDirectoryCp932);

// The program settings dialog's OK: PARITY, DATAPATH, LOGSV, ARFLG, UGFLG, BAUD, QXV, RGT.
void writeProgramDialogSettings(const IniFile& ini, const ProgramSettings& s);
// The data management window's close: DISPSC.
void writeDataManagementSettings(const IniFile& ini, const ProgramSettings& s);
// The event monitor's values read when it opens, and written when it closes.
struct EventMonitorPorts {
  int udpPort = 5000;
  int tcpServerPort = 5001;
  int com = 0;
};
EventMonitorPorts readEventMonitorPorts(const IniFile& ini);
void writeEventMonitorSettings(const IniFile& ini, const EventMonitorPorts& ports, const ProgramSettings& s);
// The main window's exit: DLGINF IP, TCPPORT, COM, then PGCONF RCVTIME.
void writeMainExitSettings(const IniFile& ini, const std::string& ip, int tcpPort, const ProgramSettings& s);

}  // namespace zadezi
