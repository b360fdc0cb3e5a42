// The Qt sockets behind the UDP and TCP server seams, over real loopback sockets.
#include "Sim.h"
#include "link/qt/QtLinks.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QUdpSocket>

using namespace zadezi;
using namespace zadezi::test;

// Port 0 lets the system pick a free port, so parallel runs do not collide; the sender then asks
// localPort() for the number.
TEST(QtLinks, UdpReceivesEveryDatagramWhole) {
  QtUdpSocketFactory factory;
  auto udp = factory.create();
  ASSERT_TRUE(udp);
  std::vector<std::string> got;
  size_t cuts = 0;
  // Each datagram is copied into a string, since the view is not relied on after the callback
  // returns.
  udp->onDatagram = [&](std::string_view d) { got.emplace_back(d); };
  udp->onCut = [&](size_t, size_t) { ++cuts; };
  ASSERT_TRUE(udp->bind(0)) << udp->errorText();
  ASSERT_GT(udp->localPort(), 0);

  QUdpSocket sender;
  const std::string note = "EQUAK,ST0001,001\r\nETR\r\n";
  // Beyond 1,024 bytes, and the largest a loopback IPv4 datagram carries.
  const std::string big(2000, 'x'), largest(65507, 'y');
  for (const std::string* d : {&note, &big, &largest})
    ASSERT_EQ(sender.writeDatagram(d->data(), static_cast<qint64>(d->size()), QHostAddress::LocalHost,
                                   static_cast<quint16>(udp->localPort())),
              static_cast<qint64>(d->size()));
  ASSERT_TRUE(waitUntil([&] { return got.size() == 3; }));
  EXPECT_EQ(got[0], note);
  EXPECT_EQ(got[1], big);
  EXPECT_EQ(got[2], largest);
  EXPECT_EQ(cuts, 0u);

  // The same port cannot be bound twice.
  auto second = factory.create();
  EXPECT_FALSE(second->bind(udp->localPort()));
  EXPECT_FALSE(second->errorText().empty());
}

TEST(QtLinks, ServerHandsOverAcceptedConnectionsWithWhatCameWithThem) {
  QtTcpServerFactory factory;
  auto server = factory.create();
  std::unique_ptr<TcpSocket> peer;
  std::string got;
  bool closed = false;
  server->onAccepted = [&](std::unique_ptr<TcpSocket> s) {
    // The socket is moved out to the test's variable, as it would otherwise be destroyed when the
    // callback returns. Both handlers are set before the callback ends, so bytes that arrive along
    // with the connection still reach got.
    peer = std::move(s);
    peer->onBytes = [&](std::string_view b) { got += b; };
    peer->onClosed = [&] { closed = true; };
  };
  ASSERT_TRUE(server->listen(0, 1)) << server->errorText();
  ASSERT_GT(server->localPort(), 0);

  QTcpSocket unit;
  unit.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server->localPort()));
  ASSERT_TRUE(unit.waitForConnected(5000));
  unit.write("EQEND\r\nEND\r\n");
  ASSERT_TRUE(waitUntil([&] { return got == "EQEND\r\nEND\r\n"; })) << got;
  ASSERT_TRUE(peer->write("ACK\r\n"));
  // Five bytes are the whole of "ACK" CR LF, so readAll() cannot catch half of it.
  ASSERT_TRUE(waitUntil([&] { return unit.bytesAvailable() >= 5; }));
  EXPECT_EQ(unit.readAll().toStdString(), "ACK\r\n");
  unit.disconnectFromHost();
  EXPECT_TRUE(waitUntil([&] { return closed; }));
}
