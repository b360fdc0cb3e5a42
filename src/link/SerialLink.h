#pragma once
// A serial line as the cores see it, and the factory the shell (or a test) provides.
//
// The read size is a parameter of opening: the shell hands received bytes on in chunks of at
// most that many bytes, as each receiver of the unit reads them (1,024 for the console, 128 for
// data management and settings, 12 for the event monitor's COM channel).
#include "ByteLink.h"
#include "LinkSettings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zadezi {

constexpr size_t ConsoleReadSize = 1024;
constexpr size_t DataReadSize = 128;
constexpr size_t MonitorReadSize = 12;

class SerialLink : public ByteLink {
 public:
  // Received chunks, each at most the read size, in order.
  std::function<void(std::string_view)> onBytes;
  // The line failed (device gone, read error); reported once.
  std::function<void(const std::string& reason)> onFailure;
  // Drops whatever is pending in either direction.
  virtual void discard() = 0;
  // Stops (false) and resumes (true) handing on received bytes; what arrives meanwhile waits in
  // the port's bounded buffer and the driver's, so a pause queues nothing without limit.
  virtual void setReading(bool on) = 0;
  // Closes the line after what was written has left it: the write buffer is flushed and waited
  // for, at most 100 ms plus 10 ms a byte (the line's write time-outs). No onBytes after this.
  virtual void close() = 0;
};

struct SerialOpenResult {
  // Busy: another program holds the device. Denied: no permission (the dialout group).
  enum Status { Opened, OpenFailed, SetupFailed } status = OpenFailed;
  enum Cause { NoCause, Missing, Busy, Denied, Other } cause = NoCause;
  std::unique_ptr<SerialLink> link;
  std::string reason;  // the system's reason, UTF-8/ASCII, for the log
};

class SerialFactory {
 public:
  virtual ~SerialFactory() = default;
  virtual SerialOpenResult open(const std::string& device, const PortTemplate& port,
                                size_t readSize = ConsoleReadSize) = 0;
};

// "ポートのオープンに失敗しました。" is what the operator sees; this is the log's detail line.
std::string SerialFailureLogLine(std::string_view prefix, std::string_view portName,
                                 std::string_view device, std::string_view reason);

}  // namespace zadezi
