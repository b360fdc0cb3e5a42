#pragma once
// Loopback ports free at the moment of asking (the system's choice), for the monitor's channels.
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

namespace zadezi::test {

inline int freeUdpPort() {
  QUdpSocket s;
  s.bind(QHostAddress::LocalHost, 0);
  return s.localPort();
}

inline int freeTcpPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

}  // namespace zadezi::test
