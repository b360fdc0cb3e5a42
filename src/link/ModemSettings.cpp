/*
 * Reads and writes the modem sections of conf.ini and builds the chooser's rows. Reading lets a
 * speed or time-out replace its default only when it passes its check, while writing clamps the
 * time-out instead. Both directions name the section through sectionFor, so a modem's settings are
 * found again by its name.
 */
#include "ModemSettings.h"

#include <algorithm>

namespace zadezi {

namespace {
std::string sectionFor(const std::string& name) { return "MODEM:" + name; }
}  // namespace

std::string CleanInitString(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= 0x20 && c < 0x7f && out.size() < MaxInitLength) out += c;
  return out;
}

std::vector<ModemConfig> ReadModemConfigs(const IniFile& ini) {
  std::vector<ModemConfig> out;
  int id = 0;
  for (const auto& [name, device] : ini.entries("MODEMS")) {
    ModemConfig c;
    // Counted before the device check, so a modem without a device still uses up its id: with the
    // second of three devices empty, the ids are 0 and 2.
    c.id = id++;
    c.name = name;
    c.device = device;
    if (c.device.empty()) continue;
    const std::string section = sectionFor(name);
    const int speed = ini.readInt(section, "SPEED", c.speed);
    if (std::find(std::begin(ModemSpeeds), std::end(ModemSpeeds), speed) != std::end(ModemSpeeds)) c.speed = speed;
    c.evenParity = ini.readInt(section, "PARITY", 0) == 1;
    // A missing key keeps the default, but a present one replaces it even when cleaning leaves
    // nothing.
    if (ini.has(section, "INIT")) c.init = CleanInitString(ini.readText(section, "INIT", ""));
    c.pulse = ini.readText(section, "DIALMODE", "TONE") == "PULSE";
    const int timeout = ini.readInt(section, "TIMEOUT", c.dialTimeoutSeconds);
    if (timeout >= MinDialTimeout && timeout <= MaxDialTimeout) c.dialTimeoutSeconds = timeout;
    out.push_back(std::move(c));
  }
  return out;
}

bool WriteModemConfig(const IniFile& ini, const ModemConfig& c) {
  const std::string section = sectionFor(c.name);
  bool ok = ini.write(section, "SPEED", c.speed);
  // The write stands before "&& ok" so that an earlier failure does not skip it.
  ok = ini.write(section, "PARITY", c.evenParity ? 1 : 0) && ok;
  ok = ini.write(section, "INIT", CleanInitString(c.init)) && ok;
  ok = ini.write(section, "DIALMODE", c.pulse ? "PULSE" : "TONE") && ok;
  ok = ini.write(section, "TIMEOUT", std::clamp(c.dialTimeoutSeconds, MinDialTimeout, MaxDialTimeout)) && ok;
  return ok;
}

std::vector<std::string> ModemChooserRows(const std::vector<ModemConfig>& modems) {
  std::vector<std::string> rows;
  for (const auto& m : modems) {
    std::string line = m.identity.empty() ? m.name : m.name + " (" + m.identity + ")";
    rows.push_back(std::to_string(m.id) + ": " + line.substr(0, 1023));
  }
  return rows;
}

}  // namespace zadezi
