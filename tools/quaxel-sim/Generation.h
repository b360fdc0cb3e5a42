#pragma once
// What differs between the unit's firmware generations (1.20, 1.30, 2.00) and the layout without
// a relay release time, as the unit itself keeps its settings record.
#include <string>
#include <string_view>
#include <vector>

namespace quaxel {

struct Generation {
  int qxv = 1;             // 0 = 1.20, 1 = 1.30 (the program's default), 2 = 2.00
  bool noRelease = false;  // the unit has no relay release time field (26-field body)

  // The record the unit starts with: 28 fields, field 0 the serial number.
  std::vector<std::string> initialRecord(const std::string& serial, const std::string& station,
                                         const std::string& remark) const;
  std::string versionText() const;
  // Seconds of the TCP idle disconnect of field 15 ("h:m", with 2.00 "m:s"); 0 = never.
  int idleSeconds(std::string_view field15) const;
  // Option digits this generation keeps (4, or 5 with 2.00).
  size_t optionDigits() const { return qxv == 2 ? 5 : 4; }
  // Seconds the unit is away after a reset, and after a 2.00 unit took new settings.
  static constexpr int kRestartMs = 3000;
};

// Characters of a CP932 text (a double-byte character counts once).
size_t cp932Characters(std::string_view text);

}  // namespace quaxel
