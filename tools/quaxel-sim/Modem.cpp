/*
 * Plays a modem between the PC's port and a unit's session. Incoming bytes go by mode: in the
 * command modes they collect into a line that is run at its carriage return, during a dial they
 * cancel it, and in data mode they reach the session once the escape sequence is filtered out.
 * Result texts and the session's replies both leave through send_. A call begins in dialDone, when
 * the dial timer runs out, and ends in dropCall; session_ and callUp_ change together there.
 */
#include "Modem.h"

#include "Unit.h"

#include <cctype>

namespace quaxel {

HayesModem::HayesModem(Unit& unit, ModemOptions options, std::function<void(Reply)> send, QObject* parent)
    : QObject(parent), unit_(unit), options_(std::move(options)), send_(std::move(send)) {
  resetSettings();
  // dialDone compares numbers for equality, so the configured ones lose their punctuation just as
  // the dialed one does: "03-5550" matches "035550".
  for (auto& n : options_.numbers) n = normalizeNumber(n);
  for (auto& u : options_.units) u.first = normalizeNumber(u.first);
  escapeTimer_.setSingleShot(true);
  dialTimer_.setSingleShot(true);
  connect(&escapeTimer_, &QTimer::timeout, this, [this] {
    // lineDropped can leave data mode under &D1 with this timer still running, hence the second
    // look at the mode.
    if (mode_ == Mode::Data && pluses_ == 3) {
      pluses_ = 0;
      mode_ = Mode::OnlineCommand;
      result("OK", 0);
    }
  });
  connect(&dialTimer_, &QTimer::timeout, this, [this] { dialDone(); });
  lastRx_.start();
}

HayesModem::~HayesModem() = default;

void HayesModem::resetSettings() {
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  dtrMode_ = 2;
  // Registers 2, 3, 5 and 12 are read with at(), which throws on a missing key, so they must stay
  // in this list.
  sreg_ = {{0, 0}, {1, 0}, {2, 43}, {3, 13}, {4, 10}, {5, 8}, {6, 2}, {7, 50}, {8, 2}, {10, 14}, {12, 50}};
}

std::string HayesModem::normalizeNumber(const std::string& s) {
  std::string out;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || c == '+') out += c;
  return out;
}

void HayesModem::result(const std::string& verbose, int code) {
  if (quiet_) return;
  if (verbose_) send_({Segment::data("\r\n" + verbose + "\r\n")});
  else send_({Segment::data(std::to_string(code) + "\r")});
}

void HayesModem::feed(std::string_view bytes) {
  if (mode_ == Mode::Data) {
    dataBytes(bytes);
    return;
  }
  if (mode_ == Mode::Dialing) {
    // Any key aborts a dial in progress; a line feed is the tail of the dial line's CR LF.
    if (bytes.find_first_not_of('\n') != std::string_view::npos) {
      dialTimer_.stop();
      mode_ = Mode::Command;
      result("NO CARRIER", 3);
    }
    return;
  }
  commandBytes(bytes);
}

void HayesModem::dataBytes(std::string_view bytes) {
  std::string data;
  const char plus = static_cast<char>(sreg_.at(2));
  for (char c : bytes) {
    qint64 since = lastRx_.restart();
    // The first plus needs a silence of at least the guard time before it; the next two must
    // follow faster. At S12=50 that is 50 * 20 = 1000 ms: a "+++" arriving in one piece after 1.2
    // s qualifies, as its later characters are measured at about 0 ms.
    bool escapeChar = c == plus && pluses_ < 3 && (pluses_ == 0 ? since >= guardMs() : since < guardMs());
    if (escapeChar) {
      ++pluses_;
      if (pluses_ == 3) escapeTimer_.start(guardMs());
      continue;
    }
    // The held-back pluses turn out to be data and go ahead of the current byte, so a fourth plus
    // right after three sends "++++" and cancels the escape.
    if (pluses_ > 0) {
      data.append(static_cast<size_t>(pluses_), plus);
      pluses_ = 0;
      escapeTimer_.stop();
    }
    data += c;
  }
  if (!data.empty() && session_) session_->feed(data);
}

void HayesModem::commandBytes(std::string_view bytes) {
  const char cr = static_cast<char>(sreg_.at(3)), bs = static_cast<char>(sreg_.at(5));
  for (char c : bytes) {
    if (echo_) send_({Segment::data(std::string(1, c))});
    if (c == cr) {
      std::string line = std::move(cmd_);
      cmd_.clear();
      runLine(line);
      if (mode_ == Mode::Data || mode_ == Mode::Dialing) return;  // the rest of the bytes belong to the call
      continue;
    }
    if (c == '\n') continue;
    if (c == bs) {
      if (!cmd_.empty()) cmd_.pop_back();
      continue;
    }
    if (cmd_.size() >= 255) {
      cmd_.clear();
      continue;
    }
    cmd_ += c;
    // A/ repeats the last command line at its second character, without waiting for a carriage
    // return.
    if (cmd_.size() == 2 && (cmd_ == "A/" || cmd_ == "a/")) {
      cmd_.clear();
      runLine(lastCmd_);
    }
  }
}

// Runs the commands of one line from left to right, with a single OK at the end. An error stops
// the line, but settings changed before it stay changed: "ATE0S12=300" switches the echo off, then
// reports ERROR because 300 exceeds 255.
void HayesModem::runLine(const std::string& raw) {
  size_t start = raw.find_first_not_of(' ');
  if (start == std::string::npos) return;
  std::string line = raw.substr(start);
  unit_.logRx("modem", line + "\r");
  if (line.size() < 2 || std::toupper(static_cast<unsigned char>(line[0])) != 'A' ||
      std::toupper(static_cast<unsigned char>(line[1])) != 'T')
    return;  // not a command line
  lastCmd_ = line;
  size_t i = 2;
  // Missing digits count as 0, so "ATE" equals "ATE0"; the cap at 9999 keeps a long run of digits
  // from overflowing.
  auto number = [&]() {
    int v = 0;
    bool any = false;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
      v = v * 10 + (line[i++] - '0');
      any = true;
      if (v > 9999) v = 9999;
    }
    return any ? v : 0;
  };
  std::string info;
  while (i < line.size()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
    switch (c) {
      case ' ': break;
      case 'D':
        if (callUp_) {
          result("ERROR", 4);
          return;
        }
        dial(line.substr(i));
        return;
      case 'Z':
        // Takes the digit of "ATZ0" off the line; left there, it would be read as a command and
        // end in ERROR.
        number();
        dropCall();
        resetSettings();
        break;
      case 'E': echo_ = number() != 0; break;
      case 'V': verbose_ = number() != 0; break;
      case 'Q': quiet_ = number() != 0; break;
      case 'H':
        number();
        dropCall();
        break;
      case 'O':
        number();
        if (!callUp_) {
          result("NO CARRIER", 3);
          return;
        }
        mode_ = Mode::Data;
        lastRx_.restart();
        result("CONNECT " + std::to_string(options_.speed), 1);
        return;
      case 'A':
        result("NO CARRIER", 3);  // nobody is calling in
        return;
      case 'I':
        number();
        info += "\r\nQuaxel simulated modem\r\n";
        break;
      case 'S': {
        int reg = number();
        if (i < line.size() && line[i] == '=') {
          ++i;
          int v = number();
          if (v > 255) {
            result("ERROR", 4);
            return;
          }
          sreg_[reg] = v;
        } else if (i < line.size() && line[i] == '?') {
          ++i;
          char b[16];
          std::snprintf(b, sizeof b, "\r\n%03d\r\n", sreg_.count(reg) ? sreg_[reg] : 0);
          info += b;
        }
        break;
      }
      // A prefixed command takes a letter and a number; &F and &D act, the others are accepted so
      // that a setup string runs through. "AT&FE0Q1&D0S0=1&W" ends with echo off, dtrMode_ 0 and
      // register 0 at 1, and with no OK, since Q1 silences it.
      case '&': case '\\': case '%': case '+': case '*': case '#': {
        if (i >= line.size()) {
          result("ERROR", 4);
          return;
        }
        char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        const int v = number();
        if (c == '&' && sub == 'F') resetSettings();
        if (c == '&' && sub == 'D') {
          if (v > 3) {
            result("ERROR", 4);
            return;
          }
          dtrMode_ = v;
        }
        break;
      }
      case 'B': case 'C': case 'L': case 'M': case 'N': case 'P': case 'T': case 'W': case 'X': case 'Y':
        number();
        break;
      default:
        result("ERROR", 4);
        return;
    }
  }
  if (!info.empty() && !quiet_) send_({Segment::data(info)});
  result("OK", 0);
}

void HayesModem::dial(const std::string& dialString) {
  std::string s = dialString;
  if (!s.empty() && (std::toupper(static_cast<unsigned char>(s[0])) == 'T' ||
                     std::toupper(static_cast<unsigned char>(s[0])) == 'P'))
    s = s.substr(1);
  dialing_ = normalizeNumber(s);
  mode_ = Mode::Dialing;
  dialTimer_.start(options_.fast ? 200 : 2000);
}

void HayesModem::dialDone() {
  Unit* unit = nullptr;
  for (auto& n : options_.numbers)
    if (!dialing_.empty() && n == dialing_) unit = &unit_;
  // Searched second, so a number in both lists reaches its own unit.
  for (auto& [n, other] : options_.units)
    if (!dialing_.empty() && n == dialing_) unit = other;
  if (!unit) {
    mode_ = Mode::Command;
    const std::string& r = options_.unknownResult;
    result(r, r == "BUSY" ? 7 : r == "NO DIALTONE" ? 6 : 8);
    return;
  }
  callUp_ = true;
  mode_ = Mode::Data;
  pluses_ = 0;
  lastRx_.restart();
  called_ = unit;
  session_ = std::make_unique<Session>(*unit, FaceKind::Modem, "modem", [this](Reply r) {
    // A hang-up in the unit's reply drops the carrier.
    for (size_t k = 0; k < r.size(); ++k) {
      if (r[k].kind == Segment::Close) {
        r.resize(k);
        send_(std::move(r));
        // Deferred to the event loop, because farEndHangUp destroys the session that was handed
        // this callback while the callback is still running.
        QTimer::singleShot(0, this, [this] { farEndHangUp(); });
        return;
      }
    }
    send_(std::move(r));
  });
  result("CONNECT " + std::to_string(options_.speed), 1);
}

void HayesModem::dropCall() {
  callUp_ = false;
  session_.reset();
  pluses_ = 0;
  escapeTimer_.stop();
  if (mode_ != Mode::Dialing) mode_ = Mode::Command;
}

void HayesModem::farEndHangUp() {
  if (!callUp_) return;
  dropCall();
  mode_ = Mode::Command;
  result("NO CARRIER", 3);
}

void HayesModem::lineDropped() {
  // A pseudo-terminal has no DTR: the PC closing it is the drop. As on a real modem, &D decides.
  cmd_.clear();
  if (dtrMode_ == 0) return;
  if (dtrMode_ == 1) {
    if (mode_ == Mode::Data) mode_ = Mode::OnlineCommand;
    return;
  }
  // Without this, a dial in progress would still connect after the port has closed.
  dialTimer_.stop();
  dropCall();
  mode_ = Mode::Command;
  if (dtrMode_ == 3) resetSettings();
}

}  // namespace quaxel
