#pragma once
// A Hayes AT modem in front of the unit, as seen from the PC's serial port.
//
//   command --ATD known--> dialing --delay--> data ("CONNECT <speed>", unit protocol)
//   command --ATD other--> dialing --delay--> command ("BUSY" / "NO ANSWER" / "NO DIALTONE")
//   data --guard, "+++", guard--> online command ("OK") --ATO--> data ; --ATH--> command
//   data / online command --far end hangs up--> command ("NO CARRIER")
//   any --port closed (DTR off)--> by &D: 0 nothing, 1 online command, 2 (default) call dropped,
//                                   3 call dropped and settings reset
//
// Guard time is S12 in 1/50 s (default 50 = 1 s); a dial takes 2 s (0.2 s with --fast).
#include "Output.h"
#include "Session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quaxel {

class Unit;

struct ModemOptions {
  std::vector<std::string> numbers;    // numbers that answer
  std::vector<std::pair<std::string, Unit*>> units;  // numbers that reach a unit of their own
  std::string unknownResult = "NO ANSWER";
  int speed = 57600;
  bool fast = false;
};

class HayesModem : public QObject {
  Q_OBJECT
public:
  HayesModem(Unit& unit, ModemOptions options, std::function<void(Reply)> send, QObject* parent = nullptr);
  ~HayesModem() override;
  void feed(std::string_view bytes);
  void lineDropped();   // the PC closed its port
  void farEndHangUp();  // the unit's side drops the call
  bool inData() const { return mode_ == Mode::Data; }
  // Pushes come from the main unit only, so only while it is the one called.
  bool acceptsPushes() const {
    return mode_ == Mode::Data && session_ && called_ == &unit_ && session_->acceptsPushes();
  }

private:
  enum class Mode { Command, Dialing, Data, OnlineCommand };
  void commandBytes(std::string_view bytes);
  void dataBytes(std::string_view bytes);
  void runLine(const std::string& line);
  void result(const std::string& verbose, int code);
  void resetSettings();
  void dial(const std::string& dialString);
  void dialDone();
  void dropCall();
  int guardMs() const { return sreg_.at(12) * 20; }
  static std::string normalizeNumber(const std::string& s);

  Unit& unit_;
  Unit* called_ = nullptr;  // the unit of the call in progress
  ModemOptions options_;
  std::function<void(Reply)> send_;
  Mode mode_ = Mode::Command;
  bool callUp_ = false;
  bool echo_ = true, verbose_ = true, quiet_ = false;
  int dtrMode_ = 2;  // &D
  std::map<int, int> sreg_;
  std::string cmd_, lastCmd_;
  std::string dialing_;
  std::unique_ptr<Session> session_;
  int pluses_ = 0;
  QElapsedTimer lastRx_;
  QTimer escapeTimer_, dialTimer_;
};

}  // namespace quaxel
