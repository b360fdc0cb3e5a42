/*
 * Maps command words to codes and back, builds request lines and strips the framing from replies.
 * CommandTable is the shared source for both lookups, which scan it from the top.
 */
#include "CommandTable.h"

namespace zadezi {

const std::array<CommandWord, 40> CommandTable = {{
    {"RQINF", code::Rqinf}, {"RQINFI", code::Rqinfi}, {"RQDAT", code::Rqdat}, {"RDIAG", code::Rdiag},
    {"RINIT", code::Rinit}, {"RRTCL", code::Rrtcl}, {"RSETI", code::Rseti}, {"RDUMP", code::Rdump},
    {"RDLAN", code::Rdlan}, {"RDUDP", code::Rdudp}, {"RLOTM", code::Rlotm}, {"RSRLY", code::Rsrly},
    {"RSMEM", code::Rsmem}, {"RIMDM", code::Rimdm}, {"RTTRG", code::Rttrg}, {"STEST", code::Stest},
    {"RBATV", code::Rbatv}, {"WINIT", code::Winit}, {"WSTSP", code::Wstsp}, {"WIDCD", code::Widcd},
    {"WSTAT", code::Wstat}, {"WOPTN", code::Woptn}, {"WDMCY", code::Wdmcy}, {"WQECY", code::Wqecy},
    {"WCMNT", code::Wcmnt}, {"WSALL", code::Wsall}, {"WRTCL", code::Wrtcl}, {"WQCLR", code::Wqclr},
    {"WSTCP", code::Wstcp}, {"WSUDP", code::Wsudp}, {"WSLPW", code::Wslpw}, {"WLOTM", code::Wlotm},
    {"WSRLY", code::Wsrly}, {"WRLYR", code::Wrlyr}, {"WSMEM", code::Wsmem}, {"WIMDM", code::Wimdm},
    {"WDCLR", code::Wdclr}, {"LOGIN", code::Login}, {"LOGOUT", code::Logout}, {"CHIDEVER", code::Chidever},
}};

CommandCode ClassifyCommand(std::string_view line) {
  // The word may stand anywhere in the line. If several words occur, the earliest table entry
  // wins, not the leftmost word.
  for (const auto& entry : CommandTable)
    if (line.find(entry.word) != std::string_view::npos) return entry.code;
  return code::None;
}

std::string_view CommandWordFor(CommandCode c) {
  for (const auto& entry : CommandTable)
    if (entry.code == c) return entry.word;
  return {};
}

std::string CutCommandWord(std::string_view line) {
  // Without a blank, find gives npos and the whole line is returned.
  return std::string(line.substr(0, line.find(' ')));
}

bool IsWriteClass(CommandCode c) { return CodeNumber(c) >= 100 && CodeNumber(c) <= 119; }

// Cuts a reply down to its payload in place: "ACK\r\nDATA\r\nETR" has start 5 and end 11, which
// leaves "DATA\r\n".
void TrimReply(std::string& reply) {
  const auto ack = reply.find("ACK");
  // A reply whose acknowledgement went with the previous reply (Send pressed twice on the TCP/IP
  // link) is payload from its first character.
  long start = ack == std::string::npos ? 0L : static_cast<long>(ack) + 3;
  // Moves the start past the last line break within the first six bytes, so the CR LF after ACK is
  // dropped too.
  for (long i = 0; i < 6 && i < static_cast<long>(reply.size()); ++i)
    if (reply[i] == '\r' || reply[i] == '\n') start = i + 1;
  // The terminator starts a line: an "ETR" inside a payload line ("METRO1") is data.
  size_t etr = reply.find("ETR");
  while (etr != std::string::npos && etr > 0 && reply[etr - 1] != '\n') etr = reply.find("ETR", etr + 1);
  // Without a terminator the payload runs to the end of the reply.
  const long end = etr == std::string::npos ? static_cast<long>(reply.size()) : static_cast<long>(etr);
  // "ACK\r\nETR" has start and end both at 5, so the result is empty. The check also keeps substr
  // in range and the length positive.
  if (end <= start || start >= static_cast<long>(reply.size())) {
    reply.clear();
    return;
  }
  reply = reply.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string RequestLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return line;
}

}  // namespace zadezi
