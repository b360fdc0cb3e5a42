#include "Session.h"

#include "Login.h"
#include "Unit.h"

#include <algorithm>
#include <array>

namespace quaxel {
namespace {

// The unit's command words (read words, then write words, the login words and the version word).
constexpr std::array<std::string_view, 17> kReadWords = {"RQINF", "RQINFI", "RQDAT", "RDIAG", "RINIT", "RRTCL",
                                                         "RSETI", "RDUMP", "RDLAN", "RDUDP", "RLOTM", "RSRLY",
                                                         "RSMEM", "RIMDM", "RTTRG", "STEST", "RBATV"};
constexpr std::array<std::string_view, 20> kWriteWords = {"WINIT", "WSTSP", "WIDCD", "WSTAT", "WOPTN",
                                                          "WDMCY", "WQECY", "WCMNT", "WSALL", "WRTCL",
                                                          "WQCLR", "WSTCP", "WSUDP", "WSLPW", "WLOTM",
                                                          "WSRLY", "WRLYR", "WSMEM", "WIMDM", "WDCLR"};

bool isIn(auto& table, std::string_view w) { return std::find(table.begin(), table.end(), w) != table.end(); }

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Settings field a plain write word changes, 0 = none.
int fieldOfWriteWord(std::string_view w) {
  if (w == "WIDCD") return 3;
  if (w == "WOPTN") return 6;
  if (w == "WDMCY") return 7;
  if (w == "WQECY") return 8;
  if (w == "WLOTM") return 15;
  if (w == "WIMDM") return 26;
  if (w == "WCMNT") return 27;
  return 0;
}

std::vector<Segment> chunked(const std::string& bytes, int size, int pauseMs) {
  std::vector<Segment> out;
  for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(size)) {
    if (i) out.push_back(Segment::pause(pauseMs));
    out.push_back(Segment::data(bytes.substr(i, static_cast<size_t>(size))));
  }
  return out;
}

// The unit's dummy message, with or without the ETR line a receiver may expect after it.
std::string dummyText(const Fault& f) { return f.bare ? "EDUMY\r\n" : "EDUMY\r\nETR\r\n"; }

void insertDummies(std::string& head, std::string& body, const Fault* inside, const Fault* before) {
  if (inside) {
    size_t mid = body.find("\r\n", body.size() / 2);
    if (mid == std::string::npos) body += dummyText(*inside);
    else body.insert(mid + 2, dummyText(*inside));
  }
  if (before) head = dummyText(*before) + head;
}

}  // namespace

bool Session::loginNeeded() const { return unit_.loginRequired() && !withoutLogin_; }

Session::Session(Unit& unit, FaceKind face, std::string logName, std::function<void(Reply)> send,
                 bool withoutLogin)
    : unit_(unit), face_(face), logName_(std::move(logName)), send_(std::move(send)) {
  withoutLogin_ = withoutLogin;
  login_ = face_ == FaceKind::Tcp && loginNeeded() ? Login::Needed : Login::Open;
  valueTimer_ = std::make_unique<QTimer>();
  valueTimer_->setSingleShot(true);
  QObject::connect(valueTimer_.get(), &QTimer::timeout, valueTimer_.get(), [this] {
    if (await_ != Await::Value) return;
    await_ = Await::None;
    if (!awaitRefused_) send_({Segment::data("NAK\r\n")});
  });
}

void Session::reset() {
  valueTimer_->stop();
  line_.clear();
  discarding_ = false;
  await_ = Await::None;
  login_ = face_ == FaceKind::Tcp && loginNeeded() ? Login::Needed : Login::Open;
}

bool Session::acceptsPushes() const { return login_ == Login::Open || login_ == Login::LoggedIn; }

void Session::feed(std::string_view bytes) {
  if (!unit_.available()) {  // restarting: what arrives now is lost
    line_.clear();
    return;
  }
  for (char c : bytes) {
    if (c == '\n') {
      if (discarding_) {
        discarding_ = false;
        line_.clear();
        continue;
      }
      std::string line = std::move(line_);
      line_.clear();
      if (await_ == Await::Value && awaitWord_ == "WSLPW") {
        // Passwords never reach the log: keep only the shape of the line.
        std::string masked = line;
        for (char& m : masked)
          if (m != ',' && m != '\r') m = '*';
        unit_.logRx(logName_, masked + "\n");
      } else {
        unit_.logRx(logName_, line + "\n");
      }
      while (!line.empty() && line.back() == '\r') line.pop_back();
      onLine(line);
      continue;
    }
    if (discarding_) continue;
    line_ += c;
    if (line_.size() > kMaxLine) {
      // An over-long line is refused once; the rest of it up to its line end is dropped.
      unit_.logRx(logName_, line_.substr(0, 64) + "...(over-long line dropped)");
      line_.clear();
      discarding_ = true;
      await_ = Await::None;
      send_({Segment::data("NAK\r\n")});
    }
  }
}

void Session::onLine(const std::string& line) {
  if (login_ == Login::ChallengeSent) {
    bool ok = line == loginAnswer(challenge_, unit_.key());
    login_ = ok ? Login::LoggedIn : loginNeeded() ? Login::Needed : Login::Open;
    send_({Segment::data(ok ? "ACK\r\n" : "NAK\r\n")});
    return;
  }
  if (await_ != Await::None) {
    if (awaitSince_.elapsed() <= (await_ == Await::Value ? kValueWaitMs : kNumberWaitMs)) {
      onValue(line);
      return;
    }
    await_ = Await::None;
  }
  std::string trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
  if (trimmed.empty()) return;  // a bare line end (e.g. after the serial SYSRS line) is ignored
  size_t n = 0;
  while (n < trimmed.size() && trimmed[n] >= 'A' && trimmed[n] <= 'Z') ++n;
  std::string word = trimmed.substr(0, n), args = trimmed.substr(n);
  bool known = isIn(kReadWords, word) || isIn(kWriteWords, word) || word == "LOGIN" || word == "LOGOUT" ||
               word == "CHIDEVER" || word == "SYSRS";
  if (!known || (!args.empty() && word != "SYSRS")) {
    send_({Segment::data("NAK\r\n")});
    return;
  }
  if (login_ == Login::Needed && word != "LOGIN" && word != "LOGOUT") {
    send_({Segment::data("NAK\r\n")});
    return;
  }
  onWord(word, args);
}

void Session::awaitValue(const std::string& word, Await what, std::vector<Fault> faults, bool refused) {
  await_ = what;
  awaitWord_ = word;
  awaitFaults_ = std::move(faults);
  awaitRefused_ = refused;
  awaitSince_.start();
  if (what == Await::Value) valueTimer_->start(kValueWaitMs);
}

std::string Session::readPayload(const std::string& w) {
  Unit& u = unit_;
  if (w == "RQINF" || w == "RQINFI")
    return u.store().listText(u.naming(), u.serial(), u.idCode(), w == "RQINFI");
  if (w == "RDIAG") return u.diagText();
  if (w == "RINIT") return u.factoryLine() + "\r\n";
  if (w == "RRTCL") return formatClockDigits(u.now()) + "\r\n";
  if (w == "RSETI") return u.settingsLine() + "\r\n";
  if (w == "RDUMP") return "0000,51 55 41 58 45 4C 20 53 49 4D 00 00 00 00 00 00\r\n0010,00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n";
  if (w == "RDLAN")
    return "IP," + u.field(9) + "\r\nMASK," + u.field(10) + "\r\nGATEWAY," + u.field(11) + "\r\nPORT," + u.field(12) + "\r\n";
  if (w == "RDUDP") return "IP," + u.field(13) + "\r\nPORT," + u.field(14) + "\r\n";
  if (w == "RLOTM") return u.field(15) + "\r\n";
  if (w == "RSRLY") {
    std::string s;
    for (int i = 16; i <= 22; ++i) s += (i > 16 ? "," : "") + u.field(i);
    return s + "\r\n";
  }
  if (w == "RSMEM") return u.field(23) + "," + u.field(24) + "\r\n";
  if (w == "RIMDM") return u.field(26) + "\r\n";
  if (w == "STEST") return "Self Test,OK\r\n";
  if (w == "RBATV") return "Battery,12.6V\r\n";
  if (w == "CHIDEVER") return u.versionText() + "\r\n";
  return {};
}

void Session::onWord(const std::string& w, const std::string& args) {
  std::vector<Fault> faults = unit_.faults().take(w);
  if (w == "LOGIN") {
    if (face_ != FaceKind::Tcp) {
      reply(Plan{true, {}, {}, {}}, faults);
      return;
    }
    challenge_ = unit_.newChallenge();
    bool answered = true;
    for (auto& f : faults)
      if (f.kind == FaultKind::NakOn || f.kind == FaultKind::SilentOn) answered = false;
    if (answered) login_ = Login::ChallengeSent;
    reply(Plan{false, challenge_ + "\r\n", {}, {}}, faults);
    return;
  }
  if (w == "LOGOUT") {
    if (face_ == FaceKind::Tcp) login_ = loginNeeded() ? Login::Needed : Login::Open;
    reply(Plan{false, "ACK\r\n", {}, {}}, faults);
    return;
  }
  if (w == "SYSRS") {
    // One line: SYSRS,<id>,SYSRS,<id>,SYSRS,<id> with the unit's own ID code.
    std::string id = unit_.idCode();
    bool ok = args == "," + id + ",SYSRS," + id + ",SYSRS," + id;
    reply(Plan{!ok, "ACK\r\n", {}, {}}, faults);
    if (ok) unit_.restart();
    return;
  }
  if (w == "RQDAT") {
    // Acknowledged at the word, as every two-line word; the number line is answered with the
    // record (or a bare NAK). A refusal of the word swallows its number line.
    bool refused = false;
    for (auto& f : faults)
      if ((f.kind == FaultKind::NakOn || f.kind == FaultKind::SilentOn) && f.record == 0) refused = true;
    std::vector<Fault> atWord;
    for (auto& f : faults)
      if (f.kind == FaultKind::StaleTerminator || f.kind == FaultKind::DummyBefore ||
          ((f.kind == FaultKind::NakOn || f.kind == FaultKind::SilentOn) && f.record == 0))
        atWord.push_back(f);
    reply(Plan{refused, "ACK\r\n", {}, {}}, atWord);
    awaitValue(w, Await::RecordNumber, faults, refused);
    return;
  }
  if (w == "RTTRG") {
    // A read word: acknowledged and ended at once; the earthquake it starts follows.
    reply(Plan{false, "ACK\r\n", {}, "ETR\r\n"}, faults);
    unit_.startQuake(0);  // the remote trigger starts a recording
    return;
  }
  if (w == "WDCLR") {
    unit_.clearDiag();
    reply(Plan{false, "ACK\r\n", {}, "ETW\r\n"}, faults);
    return;
  }
  if (isIn(kWriteWords, w)) {
    // Acknowledged at once; the value line follows. A fault aimed at a record waits for it.
    bool refused = false;
    for (auto& f : faults)
      if ((f.kind == FaultKind::NakOn || f.kind == FaultKind::SilentOn) && f.record == 0) refused = true;
    // A fault aimed at a record shapes the answer to its value line, not the acknowledgement.
    std::vector<Fault> atWord = faults;
    std::erase_if(atWord, [](const Fault& f) { return f.record > 0; });
    reply(Plan{refused, "ACK\r\n", {}, {}}, atWord);
    bool hungUp = std::any_of(faults.begin(), faults.end(), [](const Fault& f) { return f.kind == FaultKind::HangUp; });
    if (!hungUp) awaitValue(w, Await::Value, faults, refused);
    return;
  }
  reply(Plan{false, "ACK\r\n", readPayload(w), "ETR\r\n"}, faults);
}

void Session::onValue(const std::string& line) {
  valueTimer_->stop();
  Await what = await_;
  await_ = Await::None;
  if (awaitRefused_) return;  // the word was refused; its value line is swallowed
  const std::string& w = awaitWord_;
  std::vector<Fault> faults = awaitFaults_;
  // Faults aimed at one record apply only when the number line names it.
  const int number = isDigits(line) && line.size() <= 3 ? std::stoi(line) : 0;
  std::erase_if(faults, [&](const Fault& f) { return f.record > 0 && f.record != number; });
  for (auto& f : faults)
    if (f.record > 0) unit_.faults().spend(f.id);
  if (what == Await::RecordNumber) {
    std::erase_if(faults, [](const Fault& f) {
      return f.kind == FaultKind::StaleTerminator || f.kind == FaultKind::DummyBefore ||
             ((f.kind == FaultKind::NakOn || f.kind == FaultKind::SilentOn) && f.record == 0);
    });
    if (number < 1 || number > unit_.store().count()) {
      reply(Plan{true, {}, {}, {}}, faults);
      return;
    }
    std::string text = unit_.store().text(number, unit_.naming());
    for (auto& f : faults)
      if (f.kind == FaultKind::BadRecord) text = badRecordText(std::move(text), f.bad, unit_.naming());
    // The bytes after the word's "ACK": its CR LF, the record, "ETR" CR LF.
    for (auto& f : faults)
      if (f.kind == FaultKind::LongRecord && f.bytes > 7) text = widenRecordText(std::move(text), static_cast<size_t>(f.bytes) - 7);
    reply(Plan{false, {}, std::move(text), "ETR\r\n"}, faults);
    return;
  }
  // The acknowledgement went out with the word: only the terminator (or NAK) is left. A NAK
  // aimed at this record refuses the value.
  bool aimedNak = false;
  for (auto& f : faults)
    if (f.record > 0 && f.kind == FaultKind::NakOn) aimedNak = true;
  std::erase_if(faults, [](const Fault& f) {
    return f.kind == FaultKind::StaleTerminator || f.kind == FaultKind::NakOn || f.kind == FaultKind::SilentOn;
  });
  bool ok = true;
  bool restartAfterReply = false;
  std::string terminator = "ETW\r\n";
  if (w == "WSALL") {
    ok = unit_.applySettingsBody(line);
    terminator = "ETR\r\n";
    if (ok && unit_.generation().qxv == 2) restartAfterReply = true;
  } else if (w == "WRTCL") {
    ok = unit_.setClock(line);
    terminator = "ETR\r\n";
  } else if (w == "WSLPW") {
    size_t comma = line.find(',');
    ok = comma != std::string::npos && unit_.checkPassword(line.substr(0, comma)) && comma + 1 < line.size();
    if (ok) unit_.setPassword(line.substr(comma + 1));
    terminator = "ETR\r\n";
  } else if (w == "WQCLR") {
    if (aimedNak) ok = false;  // refused: nothing is deleted
    else if (line == "00") unit_.store().eraseAll();
    else ok = isDigits(line) && line.size() <= 3 && unit_.store().erase(std::stoi(line));
  } else if (int field = fieldOfWriteWord(w)) {
    ok = unit_.applyField(field, line);
  } else {
    ok = std::all_of(line.begin(), line.end(), [](unsigned char c) { return c >= 0x20; });
  }
  reply(Plan{!ok || aimedNak, {}, {}, terminator}, faults);
  if (restartAfterReply && !aimedNak) unit_.restart();  // a 2.00 unit restarts to take its new settings
}

void Session::reply(const Plan& plan, const std::vector<Fault>& faults) {
  const Fault* shape = nullptr;
  bool quakeDuring = false;
  bool ringInside = false;
  const Fault* busy = nullptr;
  const Fault* dummyInside = nullptr;
  const Fault* dummyBefore = nullptr;
  for (auto& f : faults) {
    if (f.kind == FaultKind::QuakeDuringDownload) quakeDuring = true;
    else if (f.kind == FaultKind::RingInside) ringInside = true;
    else if (f.kind == FaultKind::Busy) busy = &f;
    else if (f.kind == FaultKind::DummyInside) dummyInside = &f;
    else if (f.kind == FaultKind::DummyBefore) dummyBefore = &f;
    else if (!combines(f.kind) && !shape) shape = &f;
  }
  auto kind = [&](FaultKind k) { return shape && shape->kind == k; };
  if (kind(FaultKind::SilentOn)) return;
  std::string head = plan.head;
  std::string body = plan.payload;
  std::string terminator = plan.terminator;
  if (plan.nak || kind(FaultKind::NakOn)) {
    head = "NAK\r\n";
    body.clear();
    terminator.clear();
  }
  if (kind(FaultKind::StaleTerminator)) head = "ETR\r\n" + head;
  if (quakeDuring) {
    std::string note = unit_.oneNotification(12.5);
    size_t mid = body.find("\r\n", body.size() / 2);
    if (mid == std::string::npos) body += note;
    else body.insert(mid + 2, note);
  }
  if (ringInside && !body.empty()) {
    // An incoming call's ring, as a modem reports it, between two lines of the payload.
    size_t mid = body.find("\r\n", body.size() / 2);
    body.insert(mid == std::string::npos ? body.size() : mid + 2, "\r\nRING\r\n");
  }
  insertDummies(head, body, dummyInside, dummyBefore);
  if (kind(FaultKind::AckWithoutTerminator)) terminator.clear();
  Reply out;
  if (kind(FaultKind::HangUp)) {
    if (!head.empty()) out.push_back(Segment::data(head));
    if (!body.empty()) {
      out.push_back(Segment::pause(kAckGapMs));
      out.push_back(Segment::data(body.substr(0, body.size() / 2)));
    }
    out.push_back(Segment::close());
    send_(std::move(out));
    return;
  }
  const bool closeAfter = kind(FaultKind::CloseAfter);
  std::string rest = body + terminator;
  int size = kind(FaultKind::SplitReplies) ? shape->chunkBytes : 0;
  auto add = [&](const std::string& bytes) {
    if (bytes.empty()) return;
    if (size > 0) {
      for (auto& s : chunked(bytes, size, shape->pauseMs)) out.push_back(std::move(s));
    } else {
      out.push_back(Segment::data(bytes));
    }
  };
  add(head);
  // A pause after the acknowledgement: receivers that wait for it drop the chunk that holds it.
  if (!head.empty() && !rest.empty()) out.push_back(Segment::pause(size > 0 ? shape->pauseMs : kAckGapMs));
  if (busy && !terminator.empty()) {
    // The unit works before it answers: the terminator comes late.
    add(body);
    out.push_back(Segment::pause(busy->delayMs));
    add(terminator);
  } else {
    add(rest);
  }
  if (closeAfter) out.push_back(Segment::close());
  if (!out.empty()) send_(std::move(out));
}

}  // namespace quaxel
