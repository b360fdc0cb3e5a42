#pragma once
// One conversation with the unit's command interpreter: the serial line, a modem call or one TCP
// connection. Bytes in, replies (bytes, pauses, a hang-up) out.
//
//   idle --word--> reply ----------------------------------------------> idle
//   idle --RQDAT--> awaiting number --number--> ACK record ETR --------> idle
//   idle --write word--> ACK, awaiting value --value--> ETW/ETR or NAK -> idle
//   TCP with login: need login --LOGIN--> challenge sent --answer--> logged in (ACK) / need login (NAK)
//
// A write word whose value line does not come is refused after 3 s; lines are at most 1,024
// bytes. While the unit restarts (after SYSRS, or a 2.00 unit after WSALL) it hears nothing.
#include "Faults.h"
#include "Output.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quaxel {

class Unit;

enum class FaceKind { Serial, Modem, Tcp };

class Session {
public:
  static constexpr size_t kMaxLine = 1024;
  static constexpr int kAckGapMs = 50;
  static constexpr int kValueWaitMs = 3000;
  static constexpr int kNumberWaitMs = 60000;

  // withoutLogin: a TCP face that never asks for the login, beside one that does (--tcp-open).
  Session(Unit& unit, FaceKind face, std::string logName, std::function<void(Reply)> send,
          bool withoutLogin = false);
  void feed(std::string_view bytes);
  void reset();  // the line was dropped: forget partial input, pending values and the login
  bool acceptsPushes() const;

private:
  enum class Await { None, RecordNumber, Value };
  enum class Login { Open, Needed, ChallengeSent, LoggedIn };
  struct Plan {
    bool nak = false;
    std::string head;
    std::string payload;
    std::string terminator;
  };

  void onLine(const std::string& line);
  void onWord(const std::string& word, const std::string& args);
  void onValue(const std::string& line);
  void reply(const Plan& plan, const std::vector<Fault>& faults);
  void awaitValue(const std::string& word, Await what, std::vector<Fault> faults, bool refused);
  std::string readPayload(const std::string& word);

  Unit& unit_;
  FaceKind face_;
  bool withoutLogin_ = false;
  bool loginNeeded() const;
  std::string logName_;
  std::function<void(Reply)> send_;
  std::string line_;
  bool discarding_ = false;
  Await await_ = Await::None;
  std::string awaitWord_;
  std::vector<Fault> awaitFaults_;
  bool awaitRefused_ = false;
  QElapsedTimer awaitSince_;
  std::unique_ptr<QTimer> valueTimer_;  // answers a write word whose value never came
  Login login_;
  std::string challenge_;
};

}  // namespace quaxel
