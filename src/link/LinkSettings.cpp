/*
 * Copies the program settings into the plain record the link works from, with a fallback for an
 * empty device path and for a malformed login key.
 */
#include "LinkSettings.h"

#include "app/Cp932.h"

namespace zadezi {

std::string LinkSettings::deviceFor(int comIndex) const {
  if (comIndex >= 0 && comIndex < kComPortCount && !devices[comIndex].empty()) return devices[comIndex];
  return defaultDevicePath(comIndex);
}

LinkSettings LinkSettingsFrom(const ProgramSettings& s, bool* keyMalformed) {
  LinkSettings out;
  out.port = s.portTemplate;
  out.logRaw = s.detailedLog();
  const auto key = ParseLoginKey(s.loginKey);
  // On a malformed key out.loginKey keeps its initial default. The flag is written on success too.
  if (key) out.loginKey = *key;
  if (keyMalformed) *keyMalformed = !key;
  for (int i = 0; i < kComPortCount; ++i) out.devices[i] = s.devicePath(i);
  return out;
}

std::string MalformedLoginKeyLogLine() {
  return sj("TCP接続: LOGINKEY の値が32桁の16進数ではありません。既定の値を使用します\r\n");
}

}  // namespace zadezi
