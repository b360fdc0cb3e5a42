/*
 * Turns 32 hex digits into a 16-byte key and mixes that key into a challenge, byte by byte, to
 * give hex text.
 */
#include "LoginChallenge.h"

#include <cstdio>

namespace zadezi {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<LoginKey> ParseLoginKey(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  LoginKey key{};
  for (size_t i = 0; i < 16; ++i) {
    const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

// The optional is dereferenced unchecked, so DefaultLoginKeyText must stay exactly 32 hex digits.
LoginKey DefaultLoginKey() { return *ParseLoginKey(DefaultLoginKeyText); }

std::string LoginChallengeResponse(std::string_view challenge, const LoginKey& key) {
  std::string out;
  // A challenge shorter than 16 characters gives a shorter answer, two digits for each one
  // present.
  for (size_t i = 0; i < 16 && i < challenge.size(); ++i) {
    const unsigned c = static_cast<unsigned char>(challenge[i]);
    const unsigned k = key[i];
    unsigned b = 0;
    switch (i % 4) {
      case 0: b = (c + k) & 0xFF; break;
      case 1: b = c ^ k; break;
      case 2: b = (c - k) & 0xFF; break;
      case 3: {
        const unsigned x = (c ^ k) & 0xFF;
        // Rotates the byte left by three bits: x = 0x81 gives 0x408 | 0x04, masked to 0x0C.
        b = ((x << 3) | (x >> 5)) & 0xFF;
        break;
      }
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    out += hex;
  }
  return out;
}

}  // namespace zadezi
