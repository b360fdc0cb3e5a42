/*
 * Maps the keys of the INI file to the settings structures and back. Reading gives every key a
 * default, so an empty file still yields a full set. Writing is split by the window that owns the
 * values, and each function touches only its own keys. Some keys belong to more than one function,
 * and there the last writer wins.
 */
#include "ProgramSettings.h"

namespace zadezi {
namespace {
constexpr const char* kPg = "PGCONF";
constexpr const char* kDlg = "DLGINF";
constexpr const char* kPorts = "PORTS";
}  // namespace

// The file stores an index, not a speed: 3 gives 9600, and an index outside 0 to 3 gives 0.
int speedForBaudIndex(int index) {
  switch (index) {
    case 0: return 57600;
    case 1: return 38400;
    case 2: return 19200;
    case 3: return 9600;
    default: return 0;
  }
}

std::string defaultDevicePath(int comIndex) {
#ifdef _WIN32
  // Index 0 is COM1. The device prefix is what lets Windows open COM10 and above.
  return "\\\\.\\COM" + std::to_string(comIndex + 1);
#else
  // Here the numbers match: index 0 is ttyS0.
  return "/dev/ttyS" + std::to_string(comIndex);
#endif
}

std::string ProgramSettings::devicePath(int comIndex) const {
  // Must come before the cast to size_t, which would turn a negative index into a huge one.
  if (comIndex < 0 || comIndex >= kComPortCount) return {};
  const auto& mapped = devicePaths[static_cast<size_t>(comIndex)];
  return mapped.empty() ? defaultDevicePath(comIndex) : mapped;
}

ProgramSettings readProgramSettings(const IniFile& ini, const std::string& workingDirectory) {
  ProgramSettings s;
  s.parity = ini.readInt(kPg, "PARITY", 0);
  s.portTemplate.evenParity = s.parity != 0;

  s.dataPath = ini.readText(kPg, "DATAPATH", "ERROR");
  // "ERROR" marks a missing key. The working directory is then stored, so a later start from
  // another folder keeps the same data path. The cut to 1,023 bytes matches readText's default
  // limit.
  if (s.dataPath == "ERROR") {
    s.dataPath = workingDirectory.substr(0, 1023);
    ini.write(kPg, "DATAPATH", s.dataPath);
  }
  s.logDisp = ini.readInt(kPg, "LOGDISP", 0);
  s.logTime = ini.readInt(kPg, "LOGTIME", 0);
  s.dispSc = ini.readInt(kPg, "DISPSC", 0);
  s.dispLog = ini.readInt(kPg, "DISPLOG", 0);
  s.rcvTime = ini.readInt(kPg, "RCVTIME", 1);
  s.logSv = ini.readInt(kPg, "LOGSV", 0);
  s.arFlg = ini.readInt(kPg, "ARFLG", 0);
  s.ugFlg = ini.readInt(kPg, "UGFLG", 0);
  s.sp0 = ini.readInt(kPg, "SP0", 0);
  s.sp2 = ini.readInt(kPg, "SP2", 0);
  s.baud = ini.readInt(kPg, "BAUD", 0);
  // s.baud keeps the number as read, even one without a speed.
  s.portTemplate.speed = speedForBaudIndex(s.baud);
  s.qxv = ini.readInt(kPg, "QXV", 1);
  s.rgt = ini.readInt(kPg, "RGT", 1);
  s.loginKey = ini.readText(kPg, "LOGINKEY", kDefaultLoginKey, 64);
  s.com = ini.readInt(kDlg, "COM", 0);
  // Keys count from 1 and the array from 0, so COM1 fills devicePaths[0]. A missing key leaves an
  // empty path, for which devicePath uses the platform default.
  for (int i = 0; i < kComPortCount; ++i)
    s.devicePaths[static_cast<size_t>(i)] = ini.readText(kPorts, "COM" + std::to_string(i + 1), "");
  return s;
}

void writeProgramDialogSettings(const IniFile& ini, const ProgramSettings& s) {
  ini.write(kPg, "PARITY", s.parity);
  ini.write(kPg, "DATAPATH", s.dataPath);
  ini.write(kPg, "LOGSV", s.logSv);
  ini.write(kPg, "ARFLG", s.arFlg);
  ini.write(kPg, "UGFLG", s.ugFlg);
  ini.write(kPg, "BAUD", s.baud);
  ini.write(kPg, "QXV", s.qxv);
  ini.write(kPg, "RGT", s.rgt);
}

void writeDataManagementSettings(const IniFile& ini, const ProgramSettings& s) {
  ini.write(kPg, "DISPSC", s.dispSc);
}

EventMonitorPorts readEventMonitorPorts(const IniFile& ini) {
  EventMonitorPorts p;
  p.udpPort = ini.readInt(kDlg, "UDPPORT", 5000);
  p.tcpServerPort = ini.readInt(kDlg, "TCPSPORT", 5001);
  p.com = ini.readInt(kDlg, "COM", 0);
  return p;
}

void writeEventMonitorSettings(const IniFile& ini, const EventMonitorPorts& ports, const ProgramSettings& s) {
  // The same key that readProgramSettings and writeMainExitSettings use for s.com, so the port
  // chosen here is also the one the next start reads.
  ini.write(kDlg, "COM", ports.com);
  ini.write(kDlg, "UDPPORT", ports.udpPort);
  ini.write(kDlg, "TCPSPORT", ports.tcpServerPort);
  ini.write(kPg, "LOGDISP", s.logDisp);
  ini.write(kPg, "LOGTIME", s.logTime);
  ini.write(kPg, "DISPLOG", s.dispLog);
  ini.write(kPg, "RCVTIME", s.rcvTime);
}

void writeMainExitSettings(const IniFile& ini, const std::string& ip, int tcpPort, const ProgramSettings& s) {
  // The longest dotted IPv4 address has 15 characters and fits.
  ini.write(kDlg, "IP", ip.substr(0, 16));
  ini.write(kDlg, "TCPPORT", tcpPort);
  ini.write(kDlg, "COM", s.com);
  ini.write(kPg, "RCVTIME", s.rcvTime);
}

}  // namespace zadezi
