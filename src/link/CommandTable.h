#pragma once
// The unit's command vocabulary: the 40 command words with their codes, the classification of a
// typed command line, and the cut of a complete reply down to its payload.
#include <array>
#include <string>
#include <string_view>

namespace zadezi {

// Every code a link can wait for: the 40 table words (1..17 read words, 100..122 write words,
// the login words and the version word) and the codes set directly by the exchanges.
enum class CommandCode : int {
  None = 0,  // no command outstanding; also a line without a table word
  Rqinf = 1,
  Rqinfi = 2,
  Rqdat = 3,
  Rdiag = 4,
  Rinit = 5,
  Rrtcl = 6,
  Rseti = 7,
  Rdump = 8,
  Rdlan = 9,
  Rdudp = 10,
  Rlotm = 11,
  Rsrly = 12,
  Rsmem = 13,
  Rimdm = 14,
  Rttrg = 15,
  Stest = 16,
  Rbatv = 17,
  Winit = 100,
  Wstsp = 101,
  Widcd = 102,
  Wstat = 103,
  Woptn = 104,
  Wdmcy = 105,
  Wqecy = 106,
  Wcmnt = 107,
  Wsall = 108,
  Wrtcl = 109,
  Wqclr = 110,
  Wstcp = 111,
  Wsudp = 112,
  Wslpw = 113,
  Wlotm = 114,
  Wsrly = 115,
  Wrlyr = 116,
  Wsmem = 117,
  Wimdm = 118,
  Wdclr = 119,
  Login = 120,
  Logout = 121,
  Chidever = 122,
  Sysrs = 123,          // system reset outstanding on the TCP/IP link
  Notifications = 200,  // the TCP/IP link receives pushed notifications
  ReadyNoLogin = 999,   // the link became ready without login, or the monitor stopped its reception
};

// The codes by their short names: code::Rqdat.
namespace code {
using enum CommandCode;
}  // namespace code

// The number as the unit's tables and the log give it.
constexpr int CodeNumber(CommandCode c) { return static_cast<int>(c); }

struct CommandWord {
  std::string_view word;
  CommandCode code;
};

// In table order; the order decides classification.
extern const std::array<CommandWord, 40> CommandTable;

// The code of the first table word that occurs anywhere in line; 0 when none does.
CommandCode ClassifyCommand(std::string_view line);
// The table word of a code; empty for the codes outside the table.
std::string_view CommandWordFor(CommandCode c);
// The text before the first blank (the whole line when it has none).
std::string CutCommandWord(std::string_view line);
// Codes 100 to 119: the console stops after their acknowledgement.
bool IsWriteClass(CommandCode code);
// Cuts a reply that holds "ETR" down to its payload, in place. The payload ends at the first
// "ETR" that starts a line (at the start of the text or after a LF); one inside a line is data.
void TrimReply(std::string& reply);
// A request line: text followed by CR LF.
std::string RequestLine(std::string_view text);

}  // namespace zadezi
