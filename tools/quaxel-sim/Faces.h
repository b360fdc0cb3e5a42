#pragma once
// The unit's outside: the serial line and the modem on pseudo-terminals, the TCP command server,
// the pushed-notification targets and the control channel.
#include "Modem.h"
#include "Output.h"
#include "Session.h"

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace quaxel {

class Unit;

// The master side of a pseudo-terminal. Output is paced at the line speed; while nobody has the
// slave open the line is "unplugged": what the unit sends is lost, as on a real cable.
class PtyLine : public QObject {
  Q_OBJECT
public:
  PtyLine(double bytesPerSecond, QObject* parent = nullptr);
  ~PtyLine() override;
  bool open(std::string& error);
  std::string slavePath() const { return slavePath_; }
  void send(Reply r);
  bool plugged() const { return plugged_; }

  std::function<void(std::string_view)> onBytes;
  std::function<void()> onUnplugged;  // the PC closed the port
  std::function<void()> onClose;      // the unit's reply asked to hang up

private:
  void readable();
  void checkPlug();
  void unplug();
  void flushStale();

  int master_ = -1;
  std::string slavePath_;
  bool plugged_ = false;
  std::unique_ptr<QSocketNotifier> readN_, writeN_;
  std::unique_ptr<OutputQueue> out_;
  QTimer plugTimer_;
};

class SerialFace : public QObject {
  Q_OBJECT
public:
  SerialFace(Unit& unit, double bytesPerSecond, QObject* parent = nullptr);
  bool open(std::string& error) { return line_.open(error); }
  std::string path() const { return line_.slavePath(); }

private:
  Unit& unit_;
  PtyLine line_;
  Session session_;
};

class ModemFace : public QObject {
  Q_OBJECT
public:
  ModemFace(Unit& unit, ModemOptions options, double bytesPerSecond, QObject* parent = nullptr);
  bool open(std::string& error) { return line_.open(error); }
  std::string path() const { return line_.slavePath(); }

private:
  PtyLine line_;
  HayesModem modem_;
};

class TcpConnection : public QObject {
  Q_OBJECT
public:
  TcpConnection(Unit& unit, QTcpSocket* socket, int number, double bytesPerSecond, QObject* parent,
                bool withoutLogin = false);
  bool acceptsPushes() const { return session_.acceptsPushes(); }
  void send(Reply r) { out_.push(std::move(r)); }
  void hangUp();
  std::function<void(TcpConnection*)> onGone;

private:
  void armIdle();

  Unit& unit_;
  QTcpSocket* socket_;
  OutputQueue out_;
  Session session_;
  QTimer idle_;  // the TCP/IP disconnect time of the settings record
  bool gone_ = false;
};

class TcpFace : public QObject {
  Q_OBJECT
public:
  // withoutLogin: never asks for the login, even with --login (the unit's second face).
  explicit TcpFace(Unit& unit, bool withoutLogin = false, QObject* parent = nullptr);
  bool listen(quint16 port, std::string& error);
  quint16 port() const { return server_.serverPort(); }
  // Replies go out at this many bytes a second (a unit behind a slow link); 0 = unthrottled.
  void setRate(double bytesPerSecond) { rate_ = bytesPerSecond; }

private:
  Unit& unit_;
  double rate_ = 0;
  QTcpServer server_;
  std::vector<TcpConnection*> connections_;
  int count_ = 0;
  bool withoutLogin_ = false;
};

// Pushed notifications to the event monitor: UDP datagrams and a TCP client connection.
class PushTargets : public QObject {
  Q_OBJECT
public:
  PushTargets(Unit& unit, QObject* parent = nullptr);
  void setUdp(QHostAddress host, quint16 port);
  void setTcp(QHostAddress host, quint16 port);
  // Messages are sent n at a time in one datagram or write (an EQEND sends what is held).
  void setPack(int n) { pack_ = n < 1 ? 1 : n; }
  // The target as the unit's settings give it: option bit 6 on, the destination address of
  // field 13 and the port of field 14, as UDP datagrams (a 1.x unit) or over a TCP connection
  // (a 2.00 unit's TCP/IP client function). Read at every push, so WSALL and WOPTN steer it.
  enum class SettingsTarget { None, Udp, Tcp };
  void setFromSettings(SettingsTarget t) { fromSettings_ = t; }

private:
  void tcpSend(const std::string& text);
  int pack_ = 1;
  int held_ = 0;
  SettingsTarget fromSettings_ = SettingsTarget::None;
  Unit& unit_;
  std::string packed_;
  QUdpSocket udp_;
  QHostAddress udpHost_;
  quint16 udpPort_ = 0;
  QTcpSocket tcp_;
  QHostAddress tcpHost_;
  quint16 tcpPort_ = 0;
  std::deque<std::string> tcpPending_;
};

// Control lines from stdin and from a loopback port: quake, fault, clear-faults, hangup, quit.
class QuakeScript;
class Control : public QObject {
  Q_OBJECT
public:
  Control(Unit& unit, std::function<void()> quit, QObject* parent = nullptr);
  void watchStdin();
  bool listen(quint16 port, std::string& error);
  quint16 port() const { return server_.serverPort(); }
  std::string run(const std::string& line);  // returns the answer line

private:
  Unit& unit_;
  std::function<void()> quit_;
  std::unique_ptr<QSocketNotifier> stdinN_;
  std::string stdinBuf_;
  QTcpServer server_;
  QuakeScript* script_ = nullptr;
};

bool parseHostPort(const std::string& s, QHostAddress& host, quint16& port);

}  // namespace quaxel
