#pragma once
// Where an exchange writes its bytes: a serial port, the TCP/IP socket or the modem line. The
// shell delivers received chunks to the exchange's onBytes().
#include <string_view>

namespace zadezi {

class ByteLink {
 public:
  virtual ~ByteLink() = default;
  // false when the write failed.
  virtual bool write(std::string_view bytes) = 0;
};

}  // namespace zadezi
