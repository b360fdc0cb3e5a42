// zadezi-cli console: one console exchange on the program's own link code, printing what the
// console would show. Settings come from conf.ini in the working directory.
//   exit 0: the reply ended with its terminator (or was acknowledged, for a write word)
//        1: the unit refused (NAK)      3: the link failed (open, connect, login, dial, send)
//        2: usage                       4: no answer in time
//        5: the reply ended, but incomplete (it overflowed its buffer, or a notification cut it)
#include "Commands.h"
#include "Stderr.h"
#include "EventWait.h"

#include "app/Cp932.h"
#include "app/IniFile.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/ProgramSettings.h"
#include "app/QtScheduler.h"
#include "link/CommandTable.h"
#include "ModemCall.h"
#include "link/LinkSettings.h"
#include "link/LinkViews.h"
#include "link/qt/QtLinks.h"
#include "link/SerialConsole.h"
#include "link/TcpLink.h"
#include "link/WindowLink.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace zadezi::cli {

namespace {

// These values are returned as the process exit status, so renumbering them changes what scripts
// see. The enum is unscoped so that it converts to int in the return statements.
enum Status { Ok = 0, Refused = 1, Usage = 2, LinkFailed = 3, TimedOut = 4, Incomplete = 5 };


// Message boxes become lines on stderr; the first one is the reason of a failure.
class StderrOperator final : public Operator {
 public:
  // The count matters as well as the text: runTcp takes a message shown before the reply's end as
  // the sign that the link failed.
  void message(const std::string& text, const std::string&, Icon) override {
    err(text);
    ++shown;
  }
  bool ask(const std::string& text, const std::string&, Icon, Buttons) override {
    // Nobody is there to answer, so each question is declined. It is printed but not counted in
    // shown, and so does not look like a link failure to runTcp.
    err(text);
    return false;
  }
  OverwriteAnswer askOverwrite(const std::string&) override { return OverwriteAnswer::Cancel; }
  void waitBox(WaitBoxMode) override {}
  int shown = 0;
};

class Screen final : public ConsoleView, public PortListView, public TcpSheetView {
 public:
  // Each call replaces the whole text, so after an exchange console holds what was last displayed,
  // ready to be printed once.
  void showConsole(std::string_view text) override { console.assign(text); }
  void setCommandControls(CommandControls) override {}
  void setStopEnabled(bool) override {}
  void setEventMonitorEnabled(bool) override {}
  void exchangeFinished(int) override {}
  void insertRow(int, const std::string&, const std::string&, int) override {}
  void removeRow(int) override {}
  void setPortTimer(int slot, bool running) override { timerSlot = running ? slot : -1; }
  void setButtons(const SheetButtons& b) override { buttons_ = b; }
  // Returns whatever setButtons last stored, so the link can read back its own button state
  // although nothing is drawn.
  const SheetButtons& buttons() const override { return buttons_; }
  void setWatchdogTimer(bool running) override { watchdog = running; }
  std::string console;
  int timerSlot = -1;
  bool watchdog = false;

 private:
  SheetButtons buttons_;
};

// Converts the text to UTF-8 and writes it by length, so an embedded zero byte does not cut it
// short. A newline is added only if the text lacks one, and an empty text prints nothing. The
// flush puts the reply out before any message that follows on stderr.
void printConsole(const std::string& text) {
  const std::string out = utf8(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!out.empty() && out.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

int usage() {
  std::fputs("usage: zadezi-cli console --tcp HOST:PORT [--login] [--timeout S] [--verbose] WORD [ARG]\n"
             "       zadezi-cli console --com COMn [--timeout S] [--verbose] WORD [ARG]\n"
             "       zadezi-cli console --modem NAME --dial NUMBER [--timeout S] [--verbose] WORD [ARG]\n"
             "  ARG: the record number of RQDAT (1 by default), the value of a write word (required)\n",
             stderr);
  return Usage;
}

// A write word and its value on the serial port, over the window link: the word, its
// acknowledgement, 700 ms, the value, then ETW, ETR or NAK.
// Opens (or borrows) the line the write runs on; false when there is none (reported).
using WriteLineOpener = std::function<bool(WindowLink&, WindowLinkClient&)>;

// Runs on callbacks: the word is sent here, onAcknowledged sends the value after the pause, and
// onReplyEnd records how the reply ended and stops the link. The loop below waits for onFinished.
// How the line is obtained is left to openLine, so a COM port and a modem call share this code.
int runWrite(const WriteLineOpener& openLine, SerialFactory& ports, Scheduler& clock, const std::string& word,
             const std::string& value, int timeoutSeconds, Operator& op, OperationLog& log) {
  using namespace std::chrono_literals;
  WindowLink link(ports, clock, op, log, SerialReplyFramer::ConsoleConfig());
  link.setTiming(WindowLink::Timing{42, 42, true});
  // Collects the outcome for the code after the wait. If the link stops without a reply end, for
  // instance because a write failed, end stays None and the result is LinkFailed.
  struct Client final : WindowLinkClient {
    WindowLink* link = nullptr;
    std::string value;
    FrameEnd end = FrameEnd::None;
    bool timedOut = false, lineFailed = false, finished = false;
    void onAcknowledged() override {
      // The callback uses this client, a local of runWrite, so it must not run after that function
      // has returned.
      link->pause(700ms, [this] {
        if (!link->writeLine(value)) link->stop();
      });
    }
    void onReplyEnd(FrameEnd e) override {
      end = e;
      link->stop();
    }
    void onTimeout(WindowTimeout) override { timedOut = true; }
    void onLineFailed(const std::string&) override { lineFailed = true; }
    void onFinished() override { finished = true; }
  } client;
  client.link = &link;
  client.value = value;
  if (!openLine(link, client)) return LinkFailed;
  // The expected command is set before the word goes out, so that it is in place when the first
  // reply bytes arrive. The classifier gets the word with a trailing blank, while the line sent
  // has none.
  link.expect(ClassifyCommand(word + " "));
  if (!link.writeLine(word)) link.stop();
  // Bounds the whole exchange, a timeout of 60 being 60000 ms, and drives the link's own timing
  // through onTick. The link's own limit arrives separately, through onTimeout.
  const bool ended = runUntil([&] { return client.finished; }, timeoutSeconds * 1000, [&] { link.onTick(); });
  if (!ended) {
    link.stop();
    // Stopping may not finish at once, so the link gets up to 2 more seconds to call onFinished
    // before the locals go away.
    runUntil([&] { return client.finished; }, 2000);
    err(sj("応答がありません"));
    return TimedOut;
  }
  // Printed before the outcome is judged, so a partial reply stays visible after a refusal, an
  // overflow or the link's own timeout.
  printConsole(link.framer().reply());
  if (client.timedOut) {
    err(sj("応答がありません"));
    return TimedOut;
  }
  switch (client.end) {
    case FrameEnd::Complete:
    case FrameEnd::WriteEnded: return Ok;
    case FrameEnd::Rejected: err("NAK"); return Refused;
    case FrameEnd::Overflowed:
    case FrameEnd::Interrupted: return Incomplete;
    case FrameEnd::None: break;
  }
  return LinkFailed;
}

int runComWrite(int comNumber, const std::string& word, const std::string& value, const ProgramSettings& program,
                int timeoutSeconds, Operator& op, OperationLog& log) {
  QtScheduler clock;
  QtSerialFactory ports;
  const LinkSettings settings = LinkSettingsFrom(program);
  // COM numbers start at 1 and slots at 0: COM3 is slot 2.
  const std::string device = settings.deviceFor(comNumber - 1);
  auto open = [&](WindowLink& link, WindowLinkClient& client) {
    // On failure two lines are printed, the general message and the reason kept by the link;
    // runWrite then returns LinkFailed.
    if (link.open(device, settings.port, client, ConsoleReadSize) == SerialOpenResult::Opened) return true;
    err(sj("ポートのオープンに失敗しました。"));
    err(link.openFailure());
    return false;
  };
  return runWrite(open, ports, clock, word, value, timeoutSeconds, op, log);
}

// Sends one non-write word through the same console class the program uses, with Screen in place
// of its windows. The exchange has ended when the slot is no longer running, and lastEnd then
// decides the exit status.
int runCom(int comNumber, const std::string& word, const std::string& arg, const ProgramSettings& program,
           int timeoutSeconds, Operator& op, OperationLog& log) {
  QtScheduler clock;
  Screen screen;
  QtSerialFactory ports;
  const LinkSettings settings = LinkSettingsFrom(program);
  SerialConsole console(ports, clock, op, log, screen, screen, settings);
  const int slot = comNumber - 1;
  const std::string line = word + " ";
  console.send(slot, "COM" + std::to_string(comNumber), line, arg);
  // The port's own 42-second receive limit applies; --timeout bounds the whole exchange.
  const bool ended = runUntil([&] { return !console.running(slot); }, timeoutSeconds * 1000,
                              [&] { console.onTick(slot); });
  // Reaching the overall limit stops the exchange and prints no reply text, unlike an exchange
  // that ended by itself.
  if (!ended) {
    console.stop(slot);
    err(sj("応答がありません"));
    return TimedOut;
  }
  printConsole(screen.console);
  if (!console.lastOpenFailure(slot).empty()) err(console.lastOpenFailure(slot));
  switch (console.lastEnd(slot)) {
    case ExchangeEnd::Terminator:
    case ExchangeEnd::Acknowledged: return Ok;
    case ExchangeEnd::Overflowed: err(sj("受信バッファを超えたため、応答の一部を破棄しました。")); return Incomplete;
    case ExchangeEnd::Interrupted: err(sj("応答の途中で地震発生情報を受信したため、応答が途切れました。")); return Incomplete;
    case ExchangeEnd::Rejected: err("NAK"); return Refused;
    case ExchangeEnd::TimedOut: return TimedOut;
    // For this one word, being stopped is the normal end and counts as success. For any other word
    // it means the exchange broke off.
    case ExchangeEnd::Stopped: return ClassifyCommand(line) == code::Rttrg ? Ok : LinkFailed;
    default: return LinkFailed;
  }
}

// Dials, runs one console exchange on the call (slot 20), hangs up.
int runModem(const std::string& name, const std::string& number, const std::string& word, const std::string& arg,
             const IniFile& ini, const ProgramSettings& program, int timeoutSeconds, Operator& op,
             OperationLog& log) {
  QtScheduler clock;
  DialledCall call(name, number, ini, clock, op, log);
  // Dialling and the exchange each get the full limit, so --timeout 60 allows up to 60 s for the
  // call and another 60 s for the reply.
  switch (call.dial(timeoutSeconds * 1000)) {
    case DialledCall::Outcome::Connected: break;
    case DialledCall::Outcome::Failed: return LinkFailed;
    case DialledCall::Outcome::TimedOut: return TimedOut;
  }
  // Refers to the line inside call, so call has to outlive everything that uses it below.
  HayesModemLine& line = call.line();
  auto hangUp = [&] { call.hangUp(); };

  QtSerialFactory ports;
  const std::string wordLine = word + " ";
  // Write words need the two-step exchange of runWrite; the others go through SerialConsole
  // further down.
  if (IsWriteClass(ClassifyCommand(wordLine))) {
    // A write word and its value, on the call's port as the window link borrows it.
    auto borrow = [&](WindowLink& link, WindowLinkClient& client) {
      SerialLink* port = line.lend(ConsoleReadSize);
      if (!port) {
        err(sj("モデムハンドル取得に失敗しました。"));
        return false;
      }
      // The port is only borrowed and still belongs to the call, which is why hanging up waits
      // until runWrite has returned.
      link.borrow(*port, client);
      return true;
    };
    const int status = runWrite(borrow, ports, clock, word, arg, timeoutSeconds, op, log);
    hangUp();
    return status;
  }
  Screen screen;
  const LinkSettings settings = LinkSettingsFrom(program);
  SerialConsole console(ports, clock, op, log, screen, screen, settings);
  console.sendOnModem(&line, wordLine, arg);
  // Nothing times a modem console exchange; --timeout bounds it.
  const bool ended = runUntil([&] { return !console.running(ModemSlot); }, timeoutSeconds * 1000);
  int status = LinkFailed;
  if (!ended) {
    console.stop(ModemSlot);
    err(sj("応答がありません"));
    status = TimedOut;
  } else {
    printConsole(screen.console);
    // The cases set status instead of returning, so every outcome reaches the hang-up below.
    switch (console.lastEnd(ModemSlot)) {
      case ExchangeEnd::Terminator:
      case ExchangeEnd::Acknowledged: status = Ok; break;
      case ExchangeEnd::Overflowed:
      case ExchangeEnd::Interrupted: status = Incomplete; break;
      case ExchangeEnd::Rejected: err("NAK"); status = Refused; break;
      case ExchangeEnd::Stopped: status = ClassifyCommand(wordLine) == code::Rttrg ? Ok : LinkFailed; break;
      default: status = LinkFailed; break;
    }
  }
  hangUp();
  return status;
}

// Connects, logs in if asked, sends the word and watches the router for the word that ends the
// reply. It takes the concrete StderrOperator because it needs the count of messages shown, from
// which it recognises a failed link.
int runTcp(const std::string& host, int port, bool login, const std::string& word, const std::string& arg,
           const ProgramSettings& program, int timeoutSeconds, StderrOperator& op, OperationLog& log) {
  QtScheduler clock;
  Screen screen;
  QtTcpSocketFactory sockets;
  bool keyMalformed = false;
  const LinkSettings settings = LinkSettingsFrom(program, &keyMalformed);
  // A malformed key is reported, but the run goes on with the settings as they were read.
  if (keyMalformed) err(MalformedLoginKeyLogLine());
  WindowFlags windows;
  TcpLink link(sockets, clock, op, log, screen, screen, settings, windows);
  const int limit = timeoutSeconds * 1000;

  // Only what answers this command counts: a terminator that came before the word went out (a
  // stale one, a pushed notification) is not its end.
  enum class End { None, Terminator, Refused, Interrupted, Overflowed } end = End::None;
  const CommandCode c = ClassifyCommand(word + " ");
  bool sent = false;
  // Stays -1 until the reply has ended, then holds the number of messages shown by that time. Once
  // it is set, failed() is false, so a later message cannot turn an answered command into a link
  // failure.
  int failuresAtEnd = -1;
  // Assigned anew for each command sent, not latched: if the link sends a different command
  // afterwards, replies stop counting until this one is sent again.
  link.hooks().commandSent = [&](CommandCode sentCode) { sent = sentCode == c; };
  Registration reg = link.router().add([&](ReplyWord w, CommandCode now, TcpLink& link) {
    // The first end is final; later reply words cannot change it.
    if (!sent || end != End::None) return HandlerResult::NotMine;
    // A notification is tested before an overflow, so a reply affected by both is reported as
    // interrupted.
    if (w == ReplyWord::Etr)
      end = now == code::Notifications ? End::Interrupted : link.router().overflowed() ? End::Overflowed : End::Terminator;
    if (w == ReplyWord::Etw) end = End::Terminator;
    if (w == ReplyWord::Nak) end = End::Refused;
    if (end != End::None) failuresAtEnd = op.shown;
    return HandlerResult::NotMine;  // the console's own display applies
  });
  auto failed = [&] { return op.shown > 0 && failuresAtEnd < 0; };
  // Disconnecting completes through the event loop, so this waits up to 5 seconds for it. It does
  // nothing if the link is already down.
  auto closeLink = [&] {
    if (link.isConnected()) {
      link.disconnect();
      runUntil([&] { return !link.isConnected() && !link.busy(); }, 5000);
    }
  };

  link.connect(host, port, !login);
  if (!runUntil([&] { return (link.isConnected() && !link.busy()) || failed(); }, limit) || failed()) {
    // Prints a line only when the link has not already reported the failure itself.
    if (!failed()) err(sj("接続できません"));
    return LinkFailed;
  }
  if (login) {
    link.login();
    auto decided = [&] {
      const LoginOutcome o = link.loginOutcome();
      return (o != LoginOutcome::Pending && !link.busy()) || failed();
    };
    // The result of the wait is ignored because the login outcome is examined next; running out of
    // time leaves it other than LoggedIn. Screen merely stores the watchdog state, so the ticks
    // have to come from this loop.
    runUntil(decided, limit, [&] { link.onWatchdogTick(); });
    if (link.loginOutcome() != LoginOutcome::LoggedIn) {
      // A refusal is always reported here; another failure only if no message has been shown yet.
      if (link.loginOutcome() == LoginOutcome::Refused || !failed()) err(sj("ログインに失敗しました"));
      closeLink();
      return LinkFailed;
    }
  }
  // Drops what connecting and logging in displayed, so only this command's exchange is printed.
  screen.console.clear();
  link.sendCommand(word, c, c == code::Rqdat || IsWriteClass(c) ? arg : std::string());
  const bool answered = runUntil([&] { return (end != End::None && !link.busy()) || failed(); }, limit);
  int status = Ok;
  // Tested first because a link failure also ends the wait as if answered.
  if (end == End::None && failed()) {
    status = LinkFailed;
  } else if (!answered) {
    err(sj("応答がありません"));
    status = TimedOut;
  } else if (end == End::Refused) {
    err("NAK");
    status = Refused;
  } else if (end == End::Interrupted) {
    err(sj("応答の途中で地震発生情報を受信したため、応答が途切れました。"));
    status = Incomplete;
  } else if (end == End::Overflowed) {
    err(sj("受信バッファを超えたため、応答の一部を破棄しました。"));
    status = Incomplete;
  }
  // Unlike the serial commands, this prints the text received so far even when the overall limit
  // was reached.
  if (status != LinkFailed) printConsole(screen.console);
  closeLink();
  return status;
}

}  // namespace

// Reads the arguments, checks the word against its argument, and only then picks the link. Usage
// errors therefore return before any port or socket is opened.
int runConsole(int argc, char** argv) {
  std::string tcp, com, modem, dial, word, arg;
  bool login = false, verbose = false, haveWord = false;
  int timeout = 60;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value fails this test and falls through to the "--" branch below,
    // which returns the usage.
    if (a == "--tcp" && i + 1 < argc) tcp = argv[++i];
    else if (a == "--com" && i + 1 < argc) com = argv[++i];
    else if (a == "--modem" && i + 1 < argc) modem = argv[++i];
    else if (a == "--dial" && i + 1 < argc) dial = argv[++i];
    else if (a == "--login") login = true;
    else if (a == "--verbose") verbose = true;
    else if (a == "--timeout" && i + 1 < argc) timeout = std::atoi(argv[++i]);
    else if (a.rfind("--", 0) == 0) return usage();
    else if (!haveWord) { word = a; haveWord = true; }
    else if (arg.empty()) arg = a;
    else return usage();
  }
  // Each test adds 0 or 1, so the sum is the number of links named, and exactly one is required.
  // --modem and --dial must come together. A timeout that is not a number is read as 0 and
  // refused.
  const int links = !tcp.empty() + !com.empty() + !modem.empty();
  if (!haveWord || links != 1 || modem.empty() != dial.empty() || timeout <= 0) return usage();
  // A command word is one word: a blank would end it early anyway.
  if (word.find(' ') != std::string::npos) return usage();
  std::string wordLine = word;
  wordLine += ' ';
  const CommandCode c = ClassifyCommand(wordLine);
  if (c == code::Rqdat) {
    // The record number of this word may have at most three characters.
    if (arg.size() > 3) return usage();
    if (arg.empty()) arg.push_back('1');  // record 1 by default
  } else if (IsWriteClass(c)) {
    // The unit takes the line after a write word as its value: without one, nothing is sent.
    if (arg.empty()) {
      err(sj("書き込みコマンドには値を指定してください: ") + word);
      return Usage;
    }
  } else if (!arg.empty()) {
    return usage();
  }

  const std::filesystem::path workDir = QDir::currentPath().toStdString();
  const IniFile ini(workDir / "conf.ini");
  // Without conf.ini the defaults apply; the companion never creates one.
  const ProgramSettings program = std::filesystem::exists(ini.path())
                                      ? readProgramSettings(ini, pathToCp932(workDir))
                                      : ProgramSettings{};
  StderrOperator op;
  StderrLog log(verbose);

  if (!modem.empty()) return runModem(modem, dial, word, arg, ini, program, timeout, op, log);
  if (!com.empty()) {
    int n = 0;
    // Accepts the prefix in all capitals or all small letters: "COM12" gives 12. Text without
    // leading digits after the prefix gives 0, which the range check refuses.
    if (com.size() >= 4 && (com.rfind("COM", 0) == 0 || com.rfind("com", 0) == 0)) n = std::atoi(com.c_str() + 3);
    if (n < 1 || n > kComPortCount) return usage();
    // On a COM port, too, a write word takes the two-step path instead of the console class.
    if (IsWriteClass(c)) return runComWrite(n, word, arg, program, timeout, op, log);
    return runCom(n, word, arg, program, timeout, op, log);
  }
  // Splits at the last colon, so "host:8000" gives "host" and 8000, and any earlier colon stays in
  // the host part.
  const auto colon = tcp.rfind(':');
  if (colon == std::string::npos) return usage();
  const int port = std::atoi(tcp.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return usage();
  return runTcp(tcp.substr(0, colon), port, login, word, arg, program, timeout, op, log);
}

}  // namespace zadezi::cli
