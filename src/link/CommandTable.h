#pragma once
// The unit's command vocabulary: the 40 command words with their codes, the classification of a
// typed command line, and the cut of a complete reply down to its payload.
#include <array>
#include <string>
#include <string_view>

namespace zadezi {

using CommandCode = int;

namespace code {
constexpr CommandCode None = 0;
constexpr CommandCode Rqinf = 1;
constexpr CommandCode Rqdat = 3;
constexpr CommandCode Rinit = 5;
constexpr CommandCode Rrtcl = 6;
constexpr CommandCode Rseti = 7;
constexpr CommandCode Rttrg = 15;
constexpr CommandCode Wsall = 108;
constexpr CommandCode Wrtcl = 109;
constexpr CommandCode Wqclr = 110;
constexpr CommandCode Wdclr = 119;
constexpr CommandCode Login = 120;
constexpr CommandCode Logout = 121;
constexpr CommandCode Chidever = 122;
constexpr CommandCode Sysrs = 123;
constexpr CommandCode Notifications = 200;
constexpr CommandCode ReadyNoLogin = 999;
}  // namespace code

struct CommandWord {
  std::string_view word;
  CommandCode code;
};

// In table order; the order decides classification.
extern const std::array<CommandWord, 40> CommandTable;

// The code of the first table word that occurs anywhere in line; 0 when none does.
CommandCode ClassifyCommand(std::string_view line);
// The text before the first blank (the whole line when it has none).
std::string CutCommandWord(std::string_view line);
// Codes 100 to 119: the console stops after their acknowledgement.
bool IsWriteClass(CommandCode code);
// Cuts a reply that holds "ETR" down to its payload, in place.
void TrimReply(std::string& reply);
// A request line: text followed by CR LF.
std::string RequestLine(std::string_view text);

}  // namespace zadezi
