#pragma once
// The TCP/IP link's socket as the core sees it; the shell wraps a QTcpSocket, tests a fake.
#include "ByteLink.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zadezi {

class TcpSocket : public ByteLink {
 public:
  // Connection result: 0 on success, else a non-zero error code.
  std::function<void(int error)> onConnected;
  // Received data, in chunks of at most 1,024 bytes.
  std::function<void(std::string_view)> onBytes;
  // The peer closed the connection.
  std::function<void()> onClosed;
  // Reading failed on an established connection.
  std::function<void(const std::string& reason)> onReceiveFailed;

  // Stops (false) and resumes (true) handing on received data. While stopped the socket's bounded
  // read buffer fills and TCP flow control holds the peer back.
  virtual void setReading(bool on) = 0;
  // Starts a non-blocking connection (an address or a host name, looked up without blocking);
  // false when it is refused at once.
  virtual bool connectTo(const std::string& host, int port) = 0;
  // No more sending or receiving in either direction (the peer sees the end).
  virtual void shutdown() = 0;
  virtual void close() = 0;
};

class TcpSocketFactory {
 public:
  virtual ~TcpSocketFactory() = default;
  // nullptr when no socket can be had.
  virtual std::unique_ptr<TcpSocket> create() = 0;
};

}  // namespace zadezi
