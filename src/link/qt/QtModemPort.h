#pragma once
// The modem's serial device behind the modem line's seam: QSerialPort, read from the event loop,
// with the carrier-detect line watched on a real port.
#include "link/ModemPort.h"

namespace zadezi {

class QtModemPortFactory final : public ModemPortFactory {
 public:
  ModemOpenResult open(const std::string& device, const PortTemplate& port) override;
};

}  // namespace zadezi
