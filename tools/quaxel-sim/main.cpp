// quaxel-sim: a simulated seismic unit for tests, the demo and development without hardware.
#include "Faces.h"
#include "Unit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace quaxel;

namespace {

// Carries a signal from the handler to the event loop: onSignal writes to end 1 and a socket
// notifier in main watches end 0. It is global because a handler receives nothing but the signal
// number.
int signalPipe[2] = {-1, -1};

// Only write is called here, as it is async-signal-safe and Qt's functions are not. The byte's
// value has no meaning; its arrival makes the notifier quit the event loop.
void onSignal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Ends the program with status 2. Being noreturn, it lets callers use the checked value right
// after the call without an else branch. std::exit does not run the destructors of main's local
// objects.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "quaxel-sim: %s\n", message.c_str());
  std::exit(2);
}

// Both limits are allowed values. Empty text, text that is not a number and numbers too large for
// an int clear ok and end the program.
int toInt(const QString& s, const char* what, int lo, int hi) {
  bool ok = false;
  int v = s.toInt(&ok);
  if (!ok || v < lo || v > hi) fail(std::string("bad value for ") + what + ": " + s.toStdString());
  return v;
}

// Zero is refused along with negative values, so the 0 that dummyEvery uses for "from the settings
// record" is reached only by leaving the option out.
double toSeconds(const QString& s, const char* what) {
  bool ok = false;
  double v = s.toDouble(&ok);
  if (!ok || v <= 0) fail(std::string("bad value for ") + what + ": " + s.toStdString());
  return v;
}

// "none" or "2-3,5-7"; anything else ends the program.
std::vector<std::pair<int, int>> parseGroups(const std::string& text) {
  std::vector<std::pair<int, int>> groups;
  if (text == "none") return groups;
  for (const QString& part : QString::fromStdString(text).split(',')) {
    // Exactly two pieces are accepted: 2-3 passes, while 2 alone or 1-2-3 ends the program. Each
    // end is checked against the largest possible store, not against the number of records
    // present.
    const QStringList ends = part.split('-');
    if (ends.size() != 2) fail("--continuous takes none or FIRST-LAST[,FIRST-LAST...]");
    groups.emplace_back(toInt(ends[0], "--continuous", 1, RecordStore::kMaxCapacity),
                        toInt(ends[1], "--continuous", 1, RecordStore::kMaxCapacity));
  }
  return groups;
}

}  // namespace

// Runs in a fixed order: read the options, build the unit and adjust its store and faults, serve
// the print options and leave, or else open the faces, push targets and control, install the
// signal handlers and enter the event loop. Any bad option ends the program through fail before
// READY is printed.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("quaxel-sim");

  QCommandLineParser p;
  p.setApplicationDescription("Simulated seismic unit: serial and modem faces on pseudo-terminals, a TCP face, "
                              "pushed notifications and fault injection.");
  p.addHelpOption();
  // Registers an option and returns it, so that the later isSet and value calls use the object
  // instead of repeating its name. Without a value name the option is a plain switch.
  auto opt = [&](const char* name, const char* help, const char* value = nullptr) {
    QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help));
    if (value) o.setValueName(QString::fromLatin1(value));
    p.addOption(o);
    return o;
  };
  auto oPty = opt("pty", "Serial face on a new pseudo-terminal.");
  auto oTcp = opt("tcp", "TCP command server on 127.0.0.1:PORT (0 = any free port).", "PORT");
  auto oTcpOpen = opt("tcp-open", "A second TCP command server that never asks for the login.", "PORT");
  auto oLogin = opt("login", "The TCP face demands the challenge login.");
  auto oKey = opt("key", "Shared login key, 32 hex digits.", "HEX32");
  auto oModem = opt("modem-pty", "Hayes modem on another pseudo-terminal.");
  auto oNumber = opt("modem-number", "A telephone number that answers (repeatable).", "NUMBER");
  auto oModemUnit = opt("modem-unit", "NUMBER=SERIAL,STATION[,RECORDS]: a number that reaches a unit of its own "
                        "(repeatable).", "ENTRY");
  auto oResult = opt("modem-result", "What an unknown number gives: BUSY, NO_ANSWER or NO_DIALTONE.", "RESULT");
  auto oBaud = opt("baud", "Line speed of the serial and modem faces (default 57600).", "N");
  auto oParity = opt("parity", "none (10 bits a byte) or even (11 bits a byte).", "PARITY");
  auto oFast = opt("fast", "No line pacing.");
  auto oRecords = opt("records", "Records stored at start (default 5).", "N");
  auto oNaming = opt("naming", "Component naming: xyz or ewnsud.", "NAMING");
  auto oSeed = opt("seed", "Seed of the record generator (default 1).", "N");
  auto oSerial = opt("serial", "Unit serial number (default 123456).", "TEXT");
  auto oStation = opt("station", "Station ID code (default ST0001).", "TEXT");
  auto oPassword = opt("password", "Login password that WSLPW checks (default 0000).", "TEXT");
  auto oUdpPush = opt("udp-push", "Send pushed notifications as UDP datagrams to HOST:PORT.", "HOST:PORT");
  auto oTcpPush = opt("tcp-push", "Send pushed notifications over a TCP connection to HOST:PORT.", "HOST:PORT");
  auto oFromSettings = opt("push-from-settings",
                           "Push to the target of the settings (option bit 6, fields 13 and 14): udp or tcp.", "KIND");
  auto oPack = opt("push-pack", "Send N pushed messages in one datagram or TCP write (an EQEND sends what is held).", "N");
  auto oFault = opt("fault", "WORD:NAME[:ARG...][:times=N] (repeatable).", "FAULT");
  auto oRxLog = opt("rx-log", "Log every received line to FILE.", "FILE");
  auto oControl = opt("control-port", "Control lines on 127.0.0.1:PORT too (0 = any free port).", "PORT");
  auto oEvery = opt("quake-every", "Start an earthquake every SECONDS.", "SECONDS");
  auto oLength = opt("quake-length", "Length of an earthquake in seconds (default 15).", "SECONDS");
  auto oDummy = opt("dummy-every", "Send EDUMY every SECONDS (default: from the settings record).", "SECONDS");
  auto oPrintRecord = opt("print-record", "Print stored record N as the unit sends it, then exit.", "N");
  auto oPrintList = opt("print-list", "Print the list of stored records, then exit.");
  auto oQxv = opt("qxv", "Firmware generation: 0 = 1.20, 1 = 1.30, 2 = 2.00 (default 1).", "N");
  auto oSp2 = opt("sp2", "The unit has no relay release time field (26-field settings body).");
  auto oCapacity = opt("capacity", "Records the unit keeps (default 60, at most 200).", "N");
  auto oContinuous = opt("continuous", "Continuous recordings: none or FIRST-LAST[,FIRST-LAST...].", "LIST");
  auto oLongList = opt("long-list", "Pad the RQINF answer with remark lines to BYTES.", "BYTES");
  auto oTcpRate = opt("tcp-rate", "TCP replies at BYTES a second.", "BYTES");
  // Handles --help and unknown options by itself and ends the program for them, so the code below
  // sees only options that were registered.
  p.process(app);
  if (!p.positionalArguments().isEmpty()) fail("unexpected argument: " + p.positionalArguments().first().toStdString());

  UnitOptions uo;
  if (p.isSet(oSerial)) {
    uo.serial = p.value(oSerial).toStdString();
    if (uo.serial.empty() || uo.serial.size() > 6) fail("--serial takes 1 to 6 characters");
  }
  if (p.isSet(oStation)) {
    uo.station = p.value(oStation).toStdString();
    if (uo.station.empty() || uo.station.size() > 8) fail("--station takes 1 to 8 characters");
  }
  // A comma would add a column to the "Serial No.," and "Station ID," lines of the record list.
  // The two limits also reject bytes outside ASCII, whether char is signed or not.
  for (const std::string* s : {&uo.serial, &uo.station})
    for (char c : *s)
      if (c <= ' ' || c == ',' || c > '~') fail("--serial and --station take printable ASCII without commas");
  if (p.isSet(oNaming)) {
    QString n = p.value(oNaming);
    if (n == "xyz") uo.naming = Naming::Xyz;
    else if (n == "ewnsud") uo.naming = Naming::EwNsUd;
    else fail("--naming is xyz or ewnsud");
  }
  if (p.isSet(oSeed)) {
    bool ok = false;
    uo.seed = p.value(oSeed).toULongLong(&ok);
    if (!ok) fail("bad value for --seed");
  }
  // Has to come before --records, whose upper limit it sets: --records 100 is refused with the
  // default capacity of 60 and accepted with --capacity 200.
  if (p.isSet(oCapacity)) uo.capacity = toInt(p.value(oCapacity), "--capacity", 1, RecordStore::kMaxCapacity);
  if (p.isSet(oRecords)) uo.records = toInt(p.value(oRecords), "--records", 0, uo.capacity);
  uo.loginRequired = p.isSet(oLogin);
  // The key is parsed even without --login, so a malformed --key is reported in either case.
  auto key = parseLoginKey(p.isSet(oKey) ? p.value(oKey).toStdString() : std::string(kDefaultLoginKey));
  if (!key) fail("--key takes 32 hex digits");
  uo.key = *key;
  if (p.isSet(oPassword)) uo.password = p.value(oPassword).toStdString();
  if (p.isSet(oLength)) uo.quakeSeconds = toSeconds(p.value(oLength), "--quake-length");
  if (p.isSet(oDummy)) uo.dummyEvery = toSeconds(p.value(oDummy), "--dummy-every");
  if (p.isSet(oQxv)) uo.generation.qxv = toInt(p.value(oQxv), "--qxv", 0, 2);
  uo.generation.noRelease = p.isSet(oSp2);

  int baud = p.isSet(oBaud) ? toInt(p.value(oBaud), "--baud", 300, 4000000) : 57600;
  int bitsPerByte = 10;
  if (p.isSet(oParity)) {
    if (p.value(oParity) == "even") bitsPerByte = 11;
    else if (p.value(oParity) != "none") fail("--parity is none or even");
  }
  // Line speed in bytes: 57600 baud gives 5760 bytes a second with 10 bits a byte and about 5236
  // with even parity. Zero stands for no pacing.
  double bytesPerSecond = p.isSet(oFast) ? 0.0 : static_cast<double>(baud) / bitsPerByte;

  // Declared ahead of the faces, push targets and control that are built on it, so it is destroyed
  // after all of them.
  Unit unit(uo);
  // Groups refer to records by number, so they are applied to the store of the finished unit. This
  // option, --long-list and --fault act on this unit only, not on the units behind the modem.
  if (p.isSet(oContinuous)) {
    std::string error;
    if (!unit.store().arrangeRecordings(parseGroups(p.value(oContinuous).toStdString()), error)) fail(error);
  }
  if (p.isSet(oLongList)) unit.store().setListPadding(static_cast<size_t>(toInt(p.value(oLongList), "--long-list", 0, 1 << 20)));
  for (const QString& faultText : p.values(oFault)) {
    std::string error;
    auto f = parseFault(faultText.toStdString(), error);
    if (!f) fail(error);
    unit.faults().add(*f);
  }

  ModemOptions mo;
  for (const QString& n : p.values(oNumber)) mo.numbers.push_back(n.toStdString());
  if (p.isSet(oResult)) {
    QString r = p.value(oResult);
    // The option word has an underscore where the modem's result text has a blank.
    if (r == "BUSY") mo.unknownResult = "BUSY";
    else if (r == "NO_ANSWER") mo.unknownResult = "NO ANSWER";
    else if (r == "NO_DIALTONE") mo.unknownResult = "NO DIALTONE";
    else fail("--modem-result is BUSY, NO_ANSWER or NO_DIALTONE");
  }
  mo.speed = baud;
  mo.fast = p.isSet(oFast);
  // Further units behind the modem, each reached by its own number.
  std::vector<std::unique_ptr<Unit>> modemUnits;
  for (const QString& entry : p.values(oModemUnit)) {
    // Everything before the first equals sign is the number, the rest is split at commas:
    // 55=A1,ST2,3 is number 55, serial A1, station ST2 and 3 records.
    const QString number = entry.section('=', 0, 0);
    const QStringList parts = entry.section('=', 1).split(',');
    if (number.isEmpty() || parts.size() < 2 || parts.size() > 3) fail("--modem-unit takes NUMBER=SERIAL,STATION[,RECORDS]");
    // Starts from the main unit's options, so seed, naming, password, key and generation carry
    // over unless replaced below.
    UnitOptions other = uo;
    other.serial = parts[0].toStdString();
    other.station = parts[1].toStdString();
    for (const std::string* t : {&other.serial, &other.station})
      if (t->empty() || t->size() > 6 || t->find_first_of(" ,") != std::string::npos)
        fail("--modem-unit: serial and station take 1 to 6 characters without blanks or commas");
    if (parts.size() == 3) other.records = toInt(parts[2], "--modem-unit records", 0, RecordStore::kCapacity);
    // Each unit has its own heap allocation, so the plain pointer kept in mo.units stays valid
    // when the vector grows. The vector is declared before the modem face and therefore outlives
    // it.
    modemUnits.push_back(std::make_unique<Unit>(other));
    mo.units.emplace_back(number.toStdString(), modemUnits.back().get());
  }

  // Comes before any face is opened, so standard output holds the requested text alone, without
  // address lines or READY. If both options are given, the list is printed.
  if (p.isSet(oPrintRecord) || p.isSet(oPrintList)) {
    std::string text;
    if (p.isSet(oPrintList)) {
      text = unit.store().listText(unit.naming(), unit.serial(), unit.idCode(), false);
    } else {
      int n = toInt(p.value(oPrintRecord), "--print-record", 1, RecordStore::kMaxCapacity);
      // The check above only bounds the number by the largest possible store; this one makes sure
      // the record exists, which text() needs.
      if (n > unit.store().count()) fail("no record " + std::to_string(n));
      text = unit.store().text(n, unit.naming());
      // --fault RQDAT:bad-record:... gives the failing variant, for fixtures.
      for (const Fault& f : unit.faults().take("RQDAT"))
        if (f.kind == FaultKind::BadRecord) text = badRecordText(std::move(text), f.bad, unit.naming());
    }
    // Written by length as raw bytes, since the text holds CP932 characters and its own line ends.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }

  if (p.isSet(oRxLog)) unit.openRxLog(p.value(oRxLog).toStdString());
  if (p.isSet(oEvery)) unit.setQuakeEvery(toSeconds(p.value(oEvery), "--quake-every"));

  // The face pointers live at this level rather than inside the if blocks, so an opened face lasts
  // until main returns. A face that was not asked for stays null.
  std::string error;
  std::unique_ptr<SerialFace> serial;
  std::unique_ptr<ModemFace> modem;
  std::unique_ptr<TcpFace> tcp;
  if (p.isSet(oPty)) {
    serial = std::make_unique<SerialFace>(unit, bytesPerSecond);
    if (!serial->open(error)) fail(error);
    std::printf("PTY %s\n", serial->path().c_str());
  }
  if (p.isSet(oModem)) {
    modem = std::make_unique<ModemFace>(unit, mo, bytesPerSecond);
    if (!modem->open(error)) fail(error);
    std::printf("MODEM %s\n", modem->path().c_str());
  }
  if (p.isSet(oTcp)) {
    tcp = std::make_unique<TcpFace>(unit);
    // The rate is set before listening starts, so it is in place for the first connection.
    if (p.isSet(oTcpRate)) tcp->setRate(toInt(p.value(oTcpRate), "--tcp-rate", 1, 1 << 30));
    // With port 0 the system picks a free port, so the line below prints the port from the face,
    // not the option. The range check makes the narrowing to 16 bits lossless.
    if (!tcp->listen(static_cast<quint16>(toInt(p.value(oTcp), "--tcp", 0, 65535)), error)) fail(error);
    std::printf("TCP 127.0.0.1:%u\n", tcp->port());
  }
  std::unique_ptr<TcpFace> tcpOpen;
  if (p.isSet(oTcpOpen)) {
    tcpOpen = std::make_unique<TcpFace>(unit, true);
    if (!tcpOpen->listen(static_cast<quint16>(toInt(p.value(oTcpOpen), "--tcp-open", 0, 65535)), error)) fail(error);
    std::printf("TCP-OPEN 127.0.0.1:%u\n", tcpOpen->port());
  }
  PushTargets pushes(unit);
  // Scratch variables for both push options; each target is handed over before the next option
  // overwrites them.
  QHostAddress host;
  quint16 port = 0;
  if (p.isSet(oUdpPush)) {
    if (!parseHostPort(p.value(oUdpPush).toStdString(), host, port)) fail("--udp-push takes HOST:PORT");
    pushes.setUdp(host, port);
  }
  if (p.isSet(oTcpPush)) {
    if (!parseHostPort(p.value(oTcpPush).toStdString(), host, port)) fail("--tcp-push takes HOST:PORT");
    pushes.setTcp(host, port);
  }
  if (p.isSet(oPack)) pushes.setPack(toInt(p.value(oPack), "--push-pack", 1, 100));
  if (p.isSet(oFromSettings)) {
    if (p.value(oFromSettings) == "udp") pushes.setFromSettings(PushTargets::SettingsTarget::Udp);
    else if (p.value(oFromSettings) == "tcp") pushes.setFromSettings(PushTargets::SettingsTarget::Tcp);
    else fail("--push-from-settings is udp or tcp");
  }
  // The callback ends the event loop instead of the process, so main returns normally and its
  // objects are destroyed in reverse order.
  Control control(unit, [] { QCoreApplication::quit(); });
  control.watchStdin();
  if (p.isSet(oControl)) {
    if (!control.listen(static_cast<quint16>(toInt(p.value(oControl), "--control-port", 0, 65535)), error))
      fail(error);
    std::printf("CONTROL 127.0.0.1:%u\n", control.port());
  }

  // The pair must exist before the handlers are installed, as a signal arriving earlier would make
  // onSignal write to descriptor -1.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) fail("socketpair failed");
  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
  // SIGTERM and SIGINT both lead to an orderly quit. SIGPIPE is ignored, so that writing to a peer
  // that has gone returns an error instead of ending the program.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Printed last, so a program that starts this one can read lines up to READY and then knows
  // every path and port. The flush matters because standard output to a pipe is buffered and
  // exec() does not return until the program quits.
  std::printf("READY\n");
  std::fflush(stdout);
  return app.exec();
}
