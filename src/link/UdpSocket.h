#pragma once
// A datagram receiver as the cores see it (the event monitor's UDP channel); the shell wraps a
// QUdpSocket, tests use FakeUdpSocket (tests/link/LinkFakes.h) or a real loopback socket.
//
//   auto udp = links.udp().create();          // nullptr: no socket could be made
//   udp->onDatagram = [&](std::string_view d) { channel.onBytes(d); };
//   udp->onCut = [&](size_t kept, size_t size) { log(...); };
//   if (!udp->bind(5000)) show(udp->errorText());
//   ... udp->close();
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zadezi {

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // One received datagram, whole: a datagram is one message unit of the unit's pushes.
  std::function<void(std::string_view datagram)> onDatagram;
  // A datagram longer than UdpReadSize reached onDatagram cut to `kept` of its `size` bytes.
  std::function<void(size_t kept, size_t size)> onCut;

  // Binds to the port on every local IPv4 address (0: a free port); false on failure.
  virtual bool bind(int port) = 0;
  // The bound port (after bind(0) the one the system chose); 0 when not bound.
  virtual int localPort() const = 0;
  virtual void close() = 0;
  // The system's reason of the last failure, for the log.
  virtual std::string errorText() const = 0;
};

// The largest datagram read whole (more than IPv4 can carry, so none is cut in practice).
constexpr size_t UdpReadSize = 65535;

class UdpSocketFactory {
 public:
  virtual ~UdpSocketFactory() = default;
  virtual std::unique_ptr<UdpSocket> create() = 0;
};

}  // namespace zadezi
