#pragma once
// The answer to the unit's login challenge, computed from a 16-byte key shared with the unit.
// The key is a setting; neither it nor the answer is ever logged or shown.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zadezi {

using LoginKey = std::array<std::uint8_t, 16>;

constexpr std::string_view DefaultLoginKeyText = "3A7F12C45D8801E96B24F09E47B30CD5";

// 32 hexadecimal digits (either case) give a key; anything else gives nothing.
std::optional<LoginKey> ParseLoginKey(std::string_view text);
LoginKey DefaultLoginKey();

// 32 upper-case hex digits from the first 16 challenge characters (challenge must hold 16).
std::string LoginChallengeResponse(std::string_view challenge, const LoginKey& key);

}  // namespace zadezi
