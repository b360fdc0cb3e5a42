#pragma once
// A call for one companion run: the modem named in conf.ini [MODEMS] dials the number, the run
// borrows the connected call's port, and the call is hung up at the end. Texts of the modem sheet
// go to standard error.
#include "app/IniFile.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/QtScheduler.h"
#include "link/HayesModemLine.h"
#include "link/qt/QtModemPort.h"

#include <memory>
#include <string>

namespace zadezi::cli {

class DialledCall {
 public:
  enum class Outcome { Connected, Failed, TimedOut };
  // name and number as typed (UTF-8); the texts go out through op and log.
  DialledCall(std::string name, std::string number, const IniFile& ini, Scheduler& scheduler, Operator& op,
              OperationLog& log);
  ~DialledCall();  // hangs up
  DialledCall(const DialledCall&) = delete;
  DialledCall& operator=(const DialledCall&) = delete;

  // Dials and waits up to ms for the result; a refused or failed dial is said on stderr.
  Outcome dial(int ms);
  // 切断, and waits until the line is idle again.
  void hangUp();
  HayesModemLine& line() { return *line_; }

 private:
  class Screen;
  std::string name_, number_;
  const IniFile& ini_;
  std::unique_ptr<Screen> screen_;
  QtModemPortFactory ports_;
  std::unique_ptr<HayesModemLine> line_;
};

}  // namespace zadezi::cli
