/*
 * Turns a hex key into bytes and mixes them with the challenge, byte by byte, into the login
 * reply; the operation depends on the position modulo 4.
 */
#include "Login.h"

#include <cstdio>

namespace quaxel {

std::optional<LoginKey> parseLoginKey(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  LoginKey key{};
  for (size_t i = 0; i < 16; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

std::string loginAnswer(std::string_view challenge, const LoginKey& key) {
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    // A challenge shorter than 16 characters is filled up with zero bytes and a longer one is cut,
    // so the answer has 32 digits at any length.
    std::uint8_t c = i < challenge.size() ? static_cast<std::uint8_t>(challenge[i]) : 0;
    std::uint8_t k = key[i];
    std::uint8_t b = 0;
    switch (i % 4) {
      case 0: b = static_cast<std::uint8_t>(c + k); break;
      case 1: b = static_cast<std::uint8_t>(c ^ k); break;
      case 2: b = static_cast<std::uint8_t>(c - k); break;
      case 3: {
        std::uint8_t x = static_cast<std::uint8_t>(c ^ k);
        // Rotates left by 3 bits: 0x81 gives 0x08 | 0x04 = 0x0C.
        b = static_cast<std::uint8_t>((x << 3) | (x >> 5));
        break;
      }
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    out += hex;
  }
  return out;
}

}  // namespace quaxel
