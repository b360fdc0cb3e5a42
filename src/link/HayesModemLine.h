#pragma once
// The dial-up line: a Hayes modem on a serial device. The line is the one owner of the open
// device for the whole call; an exchange borrows the connected call's data port, writes through
// it and receives the data bytes of the line's one reader, and never closes the device.
//
//   idle --ダイヤル, a number empty or holding ";" or control characters--> idle (refused)
//   idle --ダイヤル--> probing: each [MODEMS] device "AT" -> "OK" (2 s), "ATI" (2 s), closed
//        (skipped once configured through the menu) --chooser--> opening the chosen device
//   opening --"AT" -> "OK" (2 s)--> initialising --init string -> "OK" (3 s)--> dialling
//   dialling: "ATDT"/"ATDP" and the number, results on a line of their own:
//        CONNECT --> connected (CallConnected)
//        BUSY, NO ANSWER, NO DIALTONE, NO CARRIER, ERROR, none within the dial time-out (a CR
//        aborts the dial) --> disconnected, until 切断
//   connected --"NO CARRIER" alone on its line (pseudo-terminal; while lent, only when nothing
//        followed it by the time the port is handed back), carrier lost (real port), device
//        failed--> ending --100 ms--> idle (CallIdle)
//   connected --切断, 100 ms--> hanging up: real port DTR off, 1 s; pseudo-terminal 1.1 s guard, "+++",
//        "OK" (3.1 s), "ATH0", "OK" (3 s) --> ending --100 ms--> idle (CallIdle)
//   dialling, disconnected, a failed drop --切断--> ending --> idle: ダイヤル is usable again
//   a failure before the dial --> idle (the next dial probes and asks again)
//
// Every pause is a scheduler step; a step whose state has been left does nothing.
#include "ModemPort.h"
#include "ModemSettings.h"
#include "UnitLinks.h"
#include "app/IniFile.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/Scheduler.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadezi {

// What the modem line asks of the modem sheet and the main window. Texts are CP932.
class ModemView {
 public:
  virtual ~ModemView() = default;
  virtual void setDialEnabled(bool enabled) = 0;       // ダイヤル (1)
  virtual void setHangUpEnabled(bool enabled) = 0;     // 切断 (1073)
  virtual void setModemMenuEnabled(bool enabled) = 0;  // 設定 > モデム(&M) (40005)
  // The main window's CommandControls, 停止 and 地震発生情報 follow the call.
  virtual void callStateChanged(bool connected) = 0;
  // The main window's text box.
  virtual void showStatus(std::string_view text) = 0;
  // 見つかったモデム, one row per modem that answered (ModemChooserRows): opens with row 0
  // selected and returns the row taken; the dialog has no other way out, a caller without one
  // (the companion) returns -1 when its modem is not among them.
  virtual int chooseModem(const std::vector<ModemConfig>& modems) = 0;
  // The modem configuration dialog; nullopt when it was cancelled.
  virtual std::optional<ModemConfig> editConfig(const ModemConfig& config) = 0;
};

constexpr size_t MaxDialledLength = 99;

// A number that may be dialled: printable ASCII without ";", not empty (after the cut to 99).
bool DiallableNumber(std::string_view number);

class HayesModemLine;

// The connected call's data port, lent to one exchange at a time. A borrower sets onBytes and
// onFailure and hands the port back by clearing them (or by close(), which never closes the
// device). onFailure tells the borrower that the call ended under it.
class ModemDataPort final : public SerialLink {
 public:
  bool write(std::string_view bytes) override;
  void discard() override;
  void setReading(bool on) override;
  void close() override;
  // Chunks are handed on in pieces of at most this size, as the borrower's receiver reads them.
  void setReadSize(size_t bytes) { readSize_ = bytes == 0 ? 1 : bytes; }
  bool lent() const { return static_cast<bool>(onBytes); }

 private:
  friend class HayesModemLine;
  explicit ModemDataPort(HayesModemLine& line) : line_(line) {}
  void deliver(std::string_view chunk);
  HayesModemLine& line_;
  size_t readSize_ = 1024;
};

class HayesModemLine final : public ModemLine {
 public:
  enum class State { Idle, Probing, Opening, Initialising, Dialling, Connected, Disconnected, HangingUp, Ending };

  HayesModemLine(ModemPortFactory& ports, Scheduler& scheduler, Operator& op, OperationLog& log, ModemView& view,
            const IniFile& ini);
  ~HayesModemLine() override;

  // ダイヤル with the text of the number field (CP932).
  void dial(const std::string& numberField);
  // 切断.
  void hangUp();
  // 設定 > モデム(&M).
  void configure();
  // Program exit: the borrower is told first, then the device is closed.
  void shutdown();

  // The connected call's port for one exchange; null while no call is up.
  ModemDataPort* dataPort() override;
  ModemDataPort* lend(size_t readSize) override;

  State state() const { return state_; }
  bool connected() const override { return state_ == State::Connected; }
  bool callPlaced() const { return callPlaced_; }
  bool inUse() const { return dataPort_.lent(); }
  bool configuredThroughMenu() const { return configuredThroughMenu_; }
  const ModemConfig& current() const { return current_; }

 private:
  friend class ModemDataPort;
  enum class After { Dial, Configure };
  enum class Stage { None, At, Ati, Plus, Hang };

  void enter(State s);
  void timeout(int ms, void (HayesModemLine::*step)());
  void startProbe(After after);
  void probeNext();
  void probeBytes(std::string_view chunk);
  void probeLine(const std::string& line);
  void probeFinished(bool answered);
  void probeTimedOut();
  void probesDone();
  void noModemAnswers();
  void editConfig();
  void openLine();
  void portBytes(std::string_view chunk);
  void commandLine(const std::string& line);
  void checkTimedOut();
  void initTimedOut();
  void notAnswering(bool initString);
  void startDial();
  void dialTimedOut();
  void dialResult(const std::string& line);
  void callConnected();
  void dataBytes(std::string_view chunk);
  void farEndHungUp();
  void portFailed(const std::string& reason);
  void carrierLost();
  void plusTimedOut();
  void dropFailed();
  void dropDone(bool ok);
  void callIdle();
  void makeCallRefused(uint32_t code, std::string_view detail);
  void dialFailed();
  void cleanup();
  void endLoan();
  void watchHandBack();
  bool write(std::string_view bytes);
  void closePort(std::unique_ptr<ModemPort>& port);
  std::string prefix() const;

  ModemPortFactory& ports_;
  Scheduler& scheduler_;
  Operator& op_;
  OperationLog& log_;
  ModemView& view_;
  const IniFile& ini_;

  State state_ = State::Idle;
  Stage stage_ = Stage::None;
  After after_ = After::Dial;
  int generation_ = 0;
  bool configuredThroughMenu_ = false;
  bool callPlaced_ = false;
  bool portFailed_ = false;
  std::string number_;
  ModemConfig current_;
  std::vector<ModemConfig> candidates_, found_;
  size_t probeIndex_ = 0;
  std::string identity_;
  std::unique_ptr<ModemPort> port_, probePort_;
  std::vector<std::unique_ptr<ModemPort>> retired_;
  std::string line_;           // the command-mode line being received
  bool lineOverflow_ = false;
  std::string dataLine_;       // the data line being received, only while it may be a result
  bool dataLineOpen_ = true;   // the data line is still short enough to be a result
  bool hangUpSeen_ = false;    // "NO CARRIER" alone on the last line while lent
  ModemDataPort dataPort_{*this};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zadezi
