#pragma once
// A listening TCP socket as the cores see it (the event monitor's inbound TCP channel): the unit
// connects to it and pushes its notifications. The shell wraps a QTcpServer; tests use
// FakeTcpServer (tests/link/LinkFakes.h) or a real loopback server.
//
//   auto server = links.tcpServers().create();   // nullptr: no socket could be made
//   server->onAccepted = [&](std::unique_ptr<TcpSocket> peer) {
//     peer->onBytes = ...; peer->onClosed = ...;   // onConnected never fires for an accepted one
//     accepted = std::move(peer);                  // replaces (and so closes) an earlier one
//   };
//   if (!server->listen(5001)) show(server->errorText());
#include "TcpSocket.h"

#include <functional>
#include <memory>
#include <string>

namespace zadezi {

class TcpServer {
 public:
  virtual ~TcpServer() = default;
  // An accepted connection, already established; its reads are bounded like the link's.
  std::function<void(std::unique_ptr<TcpSocket>)> onAccepted;
  // Binds to the port on every local IPv4 address (0: a free port) and listens with the given
  // backlog; false on failure.
  virtual bool listen(int port, int backlog = 1) = 0;
  virtual int localPort() const = 0;
  // Stops listening; accepted connections are the caller's and stay open.
  virtual void close() = 0;
  virtual std::string errorText() const = 0;
};

class TcpServerFactory {
 public:
  virtual ~TcpServerFactory() = default;
  virtual std::unique_ptr<TcpServer> create() = 0;
};

}  // namespace zadezi
