#pragma once
// What the link needs of the program settings, taken from conf.ini once.
#include "LoginChallenge.h"
#include "app/ProgramSettings.h"

#include <array>
#include <string>

namespace zadezi {

struct LinkSettings {
  PortTemplate port;
  bool logRaw = false;  // LOGSV: received chunks go to the log unchanged
  LoginKey loginKey = DefaultLoginKey();
  // Device path per COM index (0 = COM1).
  std::array<std::string, kComPortCount> devices;

  std::string deviceFor(int comIndex) const;
};

// keyMalformed tells the caller to report, once, that LOGINKEY was not 32 hex digits.
LinkSettings LinkSettingsFrom(const ProgramSettings& settings, bool* keyMalformed = nullptr);
// The report of a malformed LOGINKEY (CP932); it never carries the value.
std::string MalformedLoginKeyLogLine();

}  // namespace zadezi
