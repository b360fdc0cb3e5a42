#pragma once
// The challenge login of the TCP face: 16 challenge characters in, 32 upper-case hex digits out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quaxel {

using LoginKey = std::array<std::uint8_t, 16>;

inline constexpr std::string_view kDefaultLoginKey = "3A7F12C45D8801E96B24F09E47B30CD5";

std::optional<LoginKey> parseLoginKey(std::string_view hex32);
std::string loginAnswer(std::string_view challenge16, const LoginKey& key);

}  // namespace quaxel
