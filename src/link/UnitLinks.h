#pragma once
// The one owner of the links to the unit, built once in the composition root (src/program) and
// handed to every window that talks to a unit. No window creates a port or socket itself.
//
//   UnitLinks
//     factories   serial(), tcpSockets(), udp(), tcpServers()   (Qt in the program, fakes in tests)
//     tcp()       the live TCP/IP link (connection, login, reply router); lives for the whole run
//     window()    the WindowLink of data management, settings and the monitor's COM channel
//     modem()     the modem line, once one is attached (setModem); its port is lent, never owned
//     settings()  what the links take from the program settings (refreshSettings())
//
// The TCP/IP link talks to the sheet and the console through relays: attachTcpViews() points them
// at the live widgets, and a widget that goes detaches (nullptr) so the link never reaches a
// destroyed window.
//
// How a records or settings exchange uses it:
//   serial:  links.window().open(links.settings().deviceFor(com), links.settings().port, client);
//            then expect()/writeLine() as WindowLink.h shows.
//   modem:   if (SerialLink* p = links.modem() ? links.modem()->lend(DataReadSize) : nullptr)
//              links.window().borrow(*p, client);
//   TCP/IP:  Registration reg = links.tcp().router().add(handler);   // leaves with reg
//            links.tcp().setOutstanding(code::Rqinf); links.tcp().send("RQINF\r\n");
//            a ReplyWatchdog member of the exchange counts its 16 s; Registration w =
//            links.tcp().watch(watchdog) lets every chunk reset it (TcpReplyRouter.h, ReplyWatchdog.h).
#include "LinkSettings.h"
#include "LinkViews.h"
#include "SerialLink.h"
#include "TcpLink.h"
#include "TcpServer.h"
#include "TcpSocket.h"
#include "UdpSocket.h"
#include "WindowLink.h"
#include "app/AppState.h"

#include <memory>

namespace zadezi {

// The modem line as the other windows see it (the modem subsystem implements it).
class ModemLine {
 public:
  virtual ~ModemLine() = default;
  virtual bool connected() const = 0;
  // The connected call's port, lent to one exchange at a time; nullptr while no call is up.
  virtual SerialLink* dataPort() = 0;
  // The port for one exchange that reads readSize bytes at a time; nullptr while no call is up
  // or another exchange has it.
  virtual SerialLink* lend(size_t readSize) = 0;
};

struct LinkFactories {
  std::unique_ptr<SerialFactory> serial;
  std::unique_ptr<TcpSocketFactory> tcp;
  std::unique_ptr<UdpSocketFactory> udp;
  std::unique_ptr<TcpServerFactory> tcpServers;
};

class UnitLinks {
 public:
  UnitLinks(AppContext& app, LinkFactories factories);
  ~UnitLinks();
  UnitLinks(const UnitLinks&) = delete;
  UnitLinks& operator=(const UnitLinks&) = delete;

  SerialFactory& serial() { return *factories_.serial; }
  TcpSocketFactory& tcpSockets() { return *factories_.tcp; }
  UdpSocketFactory& udp() { return *factories_.udp; }
  TcpServerFactory& tcpServers() { return *factories_.tcpServers; }

  TcpLink& tcp() { return *tcp_; }
  WindowLink& window() { return *window_; }
  ModemLine* modem() const { return modem_; }
  void setModem(ModemLine* line) { modem_ = line; }

  const LinkSettings& settings() const { return settings_; }
  // Takes LOGSV, the port template, the devices and the login key from the program settings
  // (after start-up and after the program settings dialog); a malformed key is logged once.
  void refreshSettings();

  // Where the TCP/IP link shows texts and switches buttons; nullptr detaches.
  void attachTcpViews(ConsoleView* console, TcpSheetView* sheet);

 private:
  class Relay;
  AppContext& app_;
  LinkFactories factories_;
  LinkSettings settings_;
  bool keyReported_ = false;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<TcpLink> tcp_;
  std::unique_ptr<WindowLink> window_;
  ModemLine* modem_ = nullptr;
};

}  // namespace zadezi
