#pragma once
// A serial line as the cores see it, and the factory the shell (or a test) provides.
#include "ByteLink.h"
#include "LinkSettings.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zadezi {

class SerialLink : public ByteLink {
 public:
  // Received chunks, each at most 1,024 bytes, in order.
  std::function<void(std::string_view)> onBytes;
  // The line failed (device gone, read error); reported once.
  std::function<void(const std::string& reason)> onFailure;
  // Drops whatever is pending in either direction.
  virtual void discard() = 0;
  virtual void close() = 0;
};

struct SerialOpenResult {
  enum Status { Opened, OpenFailed, SetupFailed } status = OpenFailed;
  std::unique_ptr<SerialLink> link;
  std::string reason;  // the system's reason, UTF-8/ASCII, for the log
};

class SerialFactory {
 public:
  virtual ~SerialFactory() = default;
  virtual SerialOpenResult open(const std::string& device, const PortTemplate& port) = 0;
};

// "ポートのオープンに失敗しました。" is what the operator sees; this is the log's detail line.
std::string SerialFailureLogLine(std::string_view prefix, std::string_view portName,
                                 std::string_view device, std::string_view reason);

}  // namespace zadezi
