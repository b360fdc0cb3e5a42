#pragma once
// The serial device a modem sits on, as the modem line sees it: a serial link that also tells a
// pseudo-terminal from a real port, drives DTR and reports a lost carrier.
#include "SerialLink.h"

#include <functional>
#include <memory>
#include <string>

namespace zadezi {

class ModemPort : public SerialLink {
 public:
  // A pseudo-terminal has no modem-control lines: hang-up goes by "+++" and "ATH0".
  virtual bool pseudoTerminal() const = 0;
  // false when the line could not be set.
  virtual bool setDataTerminalReady(bool on) = 0;
  // The carrier-detect line fell while it had been up (real ports only).
  std::function<void()> onCarrierLost;
};

struct ModemOpenResult {
  enum Status { Opened, Missing, Busy, Failed } status = Failed;
  std::unique_ptr<ModemPort> port;
  std::string reason;  // the system's reason, for the log
};

class ModemPortFactory {
 public:
  virtual ~ModemPortFactory() = default;
  virtual ModemOpenResult open(const std::string& device, const PortTemplate& port) = 0;
};

}  // namespace zadezi
