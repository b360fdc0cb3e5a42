/*
 * Builds what a simulated unit reports about itself and reads its idle time back, switched on qxv.
 * The starting record and the idle calculation share the format of field 15, so a change to one
 * needs the same change in the other.
 */
#include "Generation.h"

#include <cstdlib>

namespace quaxel {

size_t cp932Characters(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i, ++n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte takes the byte after it along, so 0x8E 0xE3 counts once; a lead byte that ends
    // the text counts alone.
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < text.size()) ++i;
  }
  return n;
}

std::vector<std::string> Generation::initialRecord(const std::string& serial, const std::string& station,
                                                   const std::string& remark) const {
  return {serial,
          "005",
          "005",
          station,
          "35.6812",
          "139.7671",
          qxv == 2 ? "01062" : "1062",
          "00:30",
          qxv == 0 ? "0.9" : "001",
          "192.168.000.010",
          "255.255.255.000",
          "000.000.000.000",
          "24420",
          "192.168.000.050",
          "05000",
          qxv == 2 ? "05:00" : "00:05",  // the TCP/IP disconnect time: 5 minutes either way
          "0",
          "0000.0",
          "0",
          "0000.0",
          "0",
          "0000.0",
          "9.9",
          "1",
          "90",
          "005",
          "AT&FE0Q1&D0S0=1&W",
          remark};
}

std::string Generation::versionText() const {
  static const char* const names[] = {"1.20", "1.30", "2.00"};
  // An out-of-range qxv gets the last name instead of an index outside the array.
  return std::string("Quaxel simulated unit Ver.") + names[qxv >= 0 && qxv <= 2 ? qxv : 2];
}

int Generation::idleSeconds(std::string_view f) const {
  size_t colon = f.find(':');
  if (colon == std::string_view::npos) return 0;
  int first = std::atoi(std::string(f.substr(0, colon)).c_str());
  int second = std::atoi(std::string(f.substr(colon + 1)).c_str());
  // With 2.00, "05:00" is 5 * 60 + 0 = 300 s; otherwise "00:05" is (0 * 60 + 5) * 60 = 300 s.
  int seconds = qxv == 2 ? first * 60 + second : (first * 60 + second) * 60;
  return seconds > 0 ? seconds : 0;
}

}  // namespace quaxel
