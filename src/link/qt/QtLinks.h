#pragma once
// The real serial ports and sockets behind the link's seams, read from the Qt event loop.
#include "link/SerialLink.h"
#include "link/TcpServer.h"
#include "link/TcpSocket.h"
#include "link/UdpSocket.h"
#include "link/UnitLinks.h"

namespace zadezi {

// Read size of every receiver of the console and the TCP/IP link.
constexpr long long LinkReadChunk = 1024;

// Opens serial devices with the port template: 8 data bits, one stop bit, DTR and RTS on, no
// flow control. A pseudo-terminal refuses even parity, DTR and RTS; that is harmless there.
class QtSerialFactory final : public SerialFactory {
 public:
  SerialOpenResult open(const std::string& device, const PortTemplate& port, size_t readSize) override;
};

class QtTcpSocketFactory final : public TcpSocketFactory {
 public:
  std::unique_ptr<TcpSocket> create() override;
};

// Datagram sockets on QUdpSocket, bound to every local IPv4 address.
class QtUdpSocketFactory final : public UdpSocketFactory {
 public:
  std::unique_ptr<UdpSocket> create() override;
};

// Listening sockets on QTcpServer; accepted connections behave as the link's sockets.
class QtTcpServerFactory final : public TcpServerFactory {
 public:
  std::unique_ptr<TcpServer> create() override;
};

// The program's real factories, for the one UnitLinks of the composition root.
LinkFactories QtLinkFactories();

// Why an open failed, from Qt's error and whether the user may read and write the device file.
SerialOpenResult::Cause SerialOpenCause(int qtError, bool accessAllowed);
// The log's reason: the system's text and what the operator can do about it.
std::string SerialOpenReason(SerialOpenResult::Cause cause, const std::string& systemText);

// True when the device (open as fd, or -1) is a pseudo-terminal.
bool IsPseudoTerminal(const std::string& device, int fd = -1);

}  // namespace zadezi
