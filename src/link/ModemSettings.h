#pragma once
// The modems this program may dial with, from conf.ini:
//   [MODEMS]                      one line per modem: name = device path
//   USB=/dev/ttyACM0
//   [MODEM:USB]                   its settings; every key optional
//   SPEED=57600  PARITY=0 (1 even)  INIT=ATE0V1&C1&D2  DIALMODE=TONE|PULSE  TIMEOUT=60 (seconds)
#include "app/IniFile.h"
#include "app/ProgramSettings.h"

#include <string>
#include <vector>

namespace zadezi {

struct ModemConfig {
  int id = 0;                 // position in [MODEMS], shown by the chooser
  std::string name;           // CP932, as conf.ini writes it
  std::string device;         // device path
  int speed = 57600;
  bool evenParity = false;
  std::string init = "ATE0V1&C1&D2";  // verbose results, no echo, DCD follows the carrier, DTR drop hangs up
  bool pulse = false;         // ATDP instead of ATDT
  int dialTimeoutSeconds = 60;
  std::string identity;       // the modem's answer to "ATI", once probed

  PortTemplate port() const { return {speed, evenParity}; }
  bool operator==(const ModemConfig&) const = default;
};

constexpr int ModemSpeeds[] = {9600, 19200, 38400, 57600, 115200};
constexpr int MinDialTimeout = 5, MaxDialTimeout = 255;
constexpr size_t MaxInitLength = 60;

// Every modem of [MODEMS], in file order; values out of range read as their defaults.
std::vector<ModemConfig> ReadModemConfigs(const IniFile& ini);
// Writes one modem's settings; false when conf.ini could not be written.
bool WriteModemConfig(const IniFile& ini, const ModemConfig& config);
// The init string as it may go to the modem: printable ASCII only, at most MaxInitLength.
std::string CleanInitString(std::string_view text);
// The chooser's rows: "%d: %s" with the modem's id and its line name (the name and what "ATI" said).
std::vector<std::string> ModemChooserRows(const std::vector<ModemConfig>& modems);

}  // namespace zadezi
