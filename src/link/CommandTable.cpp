#include "CommandTable.h"

namespace zadezi {

const std::array<CommandWord, 40> CommandTable = {{
    {"RQINF", 1},    {"RQINFI", 2},   {"RQDAT", 3},  {"RDIAG", 4},  {"RINIT", 5},
    {"RRTCL", 6},    {"RSETI", 7},    {"RDUMP", 8},  {"RDLAN", 9},  {"RDUDP", 10},
    {"RLOTM", 11},   {"RSRLY", 12},   {"RSMEM", 13}, {"RIMDM", 14}, {"RTTRG", 15},
    {"STEST", 16},   {"RBATV", 17},   {"WINIT", 100}, {"WSTSP", 101}, {"WIDCD", 102},
    {"WSTAT", 103},  {"WOPTN", 104},  {"WDMCY", 105}, {"WQECY", 106}, {"WCMNT", 107},
    {"WSALL", 108},  {"WRTCL", 109},  {"WQCLR", 110}, {"WSTCP", 111}, {"WSUDP", 112},
    {"WSLPW", 113},  {"WLOTM", 114},  {"WSRLY", 115}, {"WRLYR", 116}, {"WSMEM", 117},
    {"WIMDM", 118},  {"WDCLR", 119},  {"LOGIN", 120}, {"LOGOUT", 121}, {"CHIDEVER", 122},
}};

CommandCode ClassifyCommand(std::string_view line) {
  for (const auto& entry : CommandTable)
    if (line.find(entry.word) != std::string_view::npos) return entry.code;
  return code::None;
}

std::string CutCommandWord(std::string_view line) {
  return std::string(line.substr(0, line.find(' ')));
}

bool IsWriteClass(CommandCode c) { return c >= 100 && c <= 119; }

void TrimReply(std::string& reply) {
  const auto ack = reply.find("ACK");
  long start = (ack == std::string::npos ? -1L : static_cast<long>(ack)) + 3;
  for (long i = 0; i < 6 && i < static_cast<long>(reply.size()); ++i)
    if (reply[i] == '\r' || reply[i] == '\n') start = i + 1;
  const auto etr = reply.find("ETR");
  const long end = etr == std::string::npos ? static_cast<long>(reply.size()) : static_cast<long>(etr);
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
