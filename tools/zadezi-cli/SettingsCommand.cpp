// zadezi-cli settings: the settings exchanges of the program's settings window, on the same core,
// for scripts and fleets. Settings come from conf.ini in the working directory.
//   get [--json]      the unit's settings record, one "name = value" line per field (or JSON)
//   set FILE          that same text back (WSALL); the prompts are printed; nothing is sent
//                     without --yes
//   clock [--set-now] the unit's clock and its offset from the PC's; --set-now sets it first
//   password          WSLPW; the old and the new password are read from standard input (not
//                     over a dialled line: the unit takes it over TCP/IP only)
// exit 0: done   1: refused (NAK, a prompt, a bad file)   2: usage   3: link failed
//      4: no answer in time   5: a reply the record cannot take
#include "Commands.h"
#include "Stderr.h"
#include "EventWait.h"
#include "ModemCall.h"

#include "app/Cp932.h"
#include "app/Files.h"
#include "app/IniFile.h"
#include "app/OperationLog.h"
#include "app/Operator.h"
#include "app/ProgramSettings.h"
#include "app/QtScheduler.h"
#include "link/LinkViews.h"
#include "link/UnitLinks.h"
#include "link/qt/QtLinks.h"
#include "settings/SerialSettingsLine.h"
#include "settings/SettingsExchanges.h"
#include "settings/TcpSettingsLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace zadezi::cli {
namespace {

using settings::Exchange;

enum Status { Ok = 0, Refused = 1, Usage = 2, LinkFailed = 3, TimedOut = 4, BadReply = 5 };


// Messages go to stderr; questions too, answered Yes only with --yes.
class CliOperator final : public Operator {
 public:
  explicit CliOperator(bool yes) : yes_(yes) {}
  void message(const std::string& text, const std::string&, Icon) override {
    err(text);
    ++shown;
  }
  bool ask(const std::string& text, const std::string&, Icon, Buttons) override {
    std::fprintf(stderr, "zadezi-cli: %s %s\n", utf8(text).c_str(), yes_ ? "(--yes)" : "(no: give --yes)");
    if (!yes_) ++declined;
    return yes_;
  }
  // Cancel whatever --yes says: that option answers the questions of ask() only.
  OverwriteAnswer askOverwrite(const std::string&) override { return OverwriteAnswer::Cancel; }
  void waitBox(WaitBoxMode) override {}
  // shown counts messages and declined counts questions answered No. runSettings() has no other
  // word from the core about these events, and reads both to choose the exit status.
  int shown = 0;
  int declined = 0;

 private:
  bool yes_;
};

// One object plays both views, which is why attachTcpViews() is given it twice. The button states
// are kept because buttons() has to return what setButtons() last stored.
class Screen final : public ConsoleView, public TcpSheetView {
 public:
  void showConsole(std::string_view text) override { console.assign(text); }
  void setCommandControls(CommandControls) override {}
  void setStopEnabled(bool) override {}
  void setEventMonitorEnabled(bool) override {}
  void exchangeFinished(int) override {}
  void setButtons(const SheetButtons& b) override { buttons_ = b; }
  const SheetButtons& buttons() const override { return buttons_; }
  void setWatchdogTimer(bool) override {}
  std::string console;

 private:
  SheetButtons buttons_;
};

// The settings window as the command line has it: the record and the values to send.
class CliView final : public settings::SettingsView {
 public:
  void setStatus(const std::string& t) override { status = t; }
  void showFactory(bool) override {}
  void showVersion(const std::string&) override {}
  void showRecord(bool) override { shown = true; }
  void showUnitClock(const std::string& t) override { clock = t; }
  void sendFinished() override { sent = true; }
  void setSheet2ButtonsEnabled(bool) override {}
  std::optional<settings::SheetValues> sheetValues() override { return values; }
  std::string oldPassword() const override { return oldPw; }
  std::string newPassword() const override { return newPw; }
  // Traffic goes both ways here: the exchanges write status and clock, while runSettings() fills
  // the passwords and values before it starts the exchange that asks for them. values stays empty
  // for every action but set.
  std::string status, clock, oldPw, newPw;
  std::optional<settings::SheetValues> values;
  bool shown = false, sent = false;
};

int usage() {
  std::fputs(
      "usage: zadezi-cli settings (--tcp HOST:PORT [--login] | --com COMn | --modem NAME --dial NUMBER)\n"
      "           [--timeout S] [--verbose]\n"
      "           get [--json] | set FILE [--yes] | clock [--set-now] | password\n",
      stderr);
  return Usage;
}

std::string jsonText(const std::string& utf8Text) {
  std::string out = "\"";
  for (unsigned char c : utf8Text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// The plain form is the one readRecordText() accepts, so the output of get can be edited and given
// to set. A change to the " = " separator must be made in both.
void printRecord(const settings::SettingsRecord& r, bool json) {
  std::string out = json ? "{\n" : "";
  for (const auto& f : settings::SettingsFields) {
    const std::string value = utf8(r.fields[static_cast<size_t>(f.index)]);
    // The comma depends on the index, not on the position in the loop: it is right only while the
    // field with the highest index comes last in SettingsFields.
    if (json) out += std::string("  \"") + f.key + "\": " + jsonText(value) + (f.index + 1 < settings::kFieldCount ? ",\n" : "\n");
    else out += std::string(f.key) + " = " + value + "\n";
  }
  if (json) out += "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// "name = value" lines (UTF-8) into a record; every field but the serial number must be there.
bool readRecordText(const std::string& text, settings::SettingsRecord& r) {
  // Fills r line by line, so after false it may be partly changed and must not be sent. Skipped
  // lines still count in number, which keeps the reported line number that of the file. If a name
  // appears twice, the later line wins.
  std::istringstream in(text);
  std::string line;
  std::array<bool, settings::kFieldCount> seen{};
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first " = " divides the line, so a value may contain another one: "name = a = b" gives
    // the value "a = b". An empty value still needs the blank after the equals sign, or the line
    // is refused.
    const size_t eq = line.find(" = ");
    const settings::FieldSpec* f = eq == std::string::npos ? nullptr : settings::fieldByKey(line.substr(0, eq));
    if (!f) {
      std::fprintf(stderr, "zadezi-cli: line %d: not \"name = value\" with a field name: %s\n", number, line.c_str());
      return false;
    }
    r.fields[static_cast<size_t>(f->index)] = sj(line.substr(eq + 3));
    seen[static_cast<size_t>(f->index)] = true;
  }
  // Index 0 is the serial number; without its line, r keeps what it already held there.
  for (const auto& f : settings::SettingsFields)
    if (f.index != 0 && !seen[static_cast<size_t>(f.index)]) {
      std::fprintf(stderr, "zadezi-cli: the file has no \"%s\" line\n", f.key);
      return false;
    }
  return true;
}

// The unit's year has two digits, so the century is put in front: "24/05/01 12:00:00" is read as
// 2024/05/01 12:00:00. Text of another shape gives an invalid QDateTime.
QDateTime unitClock(const std::string& shown) {
  return QDateTime::fromString("20" + QString::fromStdString(shown), "yyyy/MM/dd HH:mm:ss");
}

}  // namespace

// Checks the arguments, builds the application context the core expects, brings up one of three
// links and hands it to the runner as a SettingsLine. From there the actions are the same for each
// link: run() carries out one exchange at a time and turns its outcome into an exit status.
int runSettings(int argc, char** argv) {
  std::string tcp, com, modem, dial, action, file;
  bool login = false, verbose = false, json = false, yes = false, setNow = false;
  int timeout = 60;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // A value option that comes last without its value reaches the test for "--" and ends in
    // usage(). Of the bare words, the first is the action; a second is taken only after set, as
    // its file.
    if (a == "--tcp" && i + 1 < argc) tcp = argv[++i];
    else if (a == "--com" && i + 1 < argc) com = argv[++i];
    else if (a == "--modem" && i + 1 < argc) modem = argv[++i];
    else if (a == "--dial" && i + 1 < argc) dial = argv[++i];
    else if (a == "--login") login = true;
    else if (a == "--verbose") verbose = true;
    else if (a == "--json") json = true;
    else if (a == "--yes") yes = true;
    else if (a == "--set-now") setNow = true;
    else if (a == "--timeout" && i + 1 < argc) timeout = std::atoi(argv[++i]);
    else if (a.rfind("--", 0) == 0) return usage();
    else if (action.empty()) action = a;
    else if (action == "set" && file.empty()) file = a;
    else return usage();
  }
  const int linksNamed = !tcp.empty() + !com.empty() + !modem.empty();
  // One link exactly, and --modem and --dial only as a pair.
  if (linksNamed != 1 || modem.empty() != dial.empty() || timeout <= 0) return usage();
  if (!modem.empty() && action == "password") return usage();
  if (action != "get" && action != "set" && action != "clock" && action != "password") return usage();
  // The first test is true for set without a file. The others tie --json to get, --set-now to
  // clock and --yes to set, so a misplaced option is reported rather than ignored.
  if ((action == "set") == file.empty() || (json && action != "get") || (setNow && action != "clock") ||
      (yes && action != "set"))
    return usage();

  const std::filesystem::path workDir = QDir::currentPath().toStdString();
  const IniFile ini(workDir / "conf.ini");
  QtScheduler scheduler;
  CliOperator op(yes);
  StderrLog log(verbose);
  AppContext app(workDir, log, op, scheduler);
  if (std::filesystem::exists(ini.path())) app.settings = readProgramSettings(ini, pathToCp932(workDir));
  app.windows.settingsOpen = true;
  UnitLinks links(app, QtLinkFactories());
  // Comes after app.settings has been read and before links.settings() supplies the port values
  // and device below.
  links.refreshSettings();
  Screen screen;
  links.attachTcpViews(&screen, &screen);

  settings::SettingsState state;
  CliView view;
  settings::SettingsExchanges runner(app, state, view);
  std::unique_ptr<settings::SettingsLine> line;
  // Applies to each wait separately, to dialling, connecting, login and each exchange, so a whole
  // run can last longer than --timeout.
  const int limit = timeout * 1000;

  // Asked before a link is opened, so no connection stands idle while someone types.
  if (action == "password") {
    // Read from standard input, never from arguments (they show in the process list).
    std::fprintf(stderr, "old password: ");
    std::getline(std::cin, view.oldPw);
    std::fprintf(stderr, "new password: ");
    std::getline(std::cin, view.newPw);
    view.oldPw = sj(view.oldPw);
    view.newPw = sj(view.newPw);
  }

  std::unique_ptr<DialledCall> call;
  if (!modem.empty()) {
    app.connectionKind = ConnectionKind::Modem;
    call = std::make_unique<DialledCall>(modem, dial, ini, scheduler, op, log);
    switch (call->dial(limit)) {
      case DialledCall::Outcome::Connected: break;
      case DialledCall::Outcome::Failed: return LinkFailed;
      case DialledCall::Outcome::TimedOut: return TimedOut;
    }
    auto serial = std::make_unique<settings::SerialSettingsLine>(
        links.window(), op, [] { return std::string(); }, links.settings().port, runner);
    // The connected call already has the port open, so the line borrows it instead of opening one.
    // call is captured by reference and must live as long as the line uses it.
    serial->borrowFrom([&call]() -> SerialLink* { return call->line().lend(DataReadSize); });
    runner.setConnectionState([] { return false; }, [&call] { return call->line().connected(); });
    line = std::move(serial);
  } else if (!com.empty()) {
    int n = 0;
    if (com.size() >= 4 && (com.rfind("COM", 0) == 0 || com.rfind("com", 0) == 0)) n = std::atoi(com.c_str() + 3);
    if (n < 1 || n > kComPortCount) return usage();
    // Stored from 0: COM1 is kept as 0.
    app.settings.com = n - 1;
    app.connectionKind = ConnectionKind::Com;
    line = std::make_unique<settings::SerialSettingsLine>(
        links.window(), op, [&] { return links.settings().deviceFor(app.settings.com); }, links.settings().port, runner);
  } else {
    const auto colon = tcp.rfind(':');
    // Without a colon the port becomes 0 and is refused just below.
    const int port = colon == std::string::npos ? 0 : std::atoi(tcp.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return usage();
    app.connectionKind = ConnectionKind::Tcp;
    TcpLink& link = links.tcp();
    link.connect(tcp.substr(0, colon), port, !login);
    // A message from the core is the sign that connecting or logging in went wrong.
    auto failed = [&] { return op.shown > 0; };
    // runUntil() also returns true when it was failed() that ended the wait, hence the second
    // test. The text below is printed only if the core has not already said something.
    if (!runUntil([&] { return (link.isConnected() && !link.busy()) || failed(); }, limit) || failed()) {
      if (!failed()) err(sj("接続できません"));
      return LinkFailed;
    }
    if (login) {
      link.login();
      // The result of the wait is not used: loginOutcome() decides, so a timeout, still Pending,
      // fails like a refusal. The link's watchdog is ticked from here during the wait.
      runUntil([&] { return (link.loginOutcome() != LoginOutcome::Pending && !link.busy()) || failed(); }, limit,
               [&] { link.onWatchdogTick(); });
      if (link.loginOutcome() != LoginOutcome::LoggedIn) {
        if (link.loginOutcome() == LoginOutcome::Refused || !failed()) err(sj("ログインに失敗しました"));
        return LinkFailed;
      }
    }
    line = std::make_unique<settings::TcpSettingsLine>(link, scheduler, runner);
  }
  runner.setLine(line.get());

  auto is = [](const char* utf8Text) {
    // Statuses are kept in CP932, so the expected text is converted once and held by value in the
    // returned function.
    return [text = sj(utf8Text)](const std::string& s) { return s == text; };
  };
  // Runs one exchange to its end; the status line is its outcome.
  auto run = [&](Exchange e, std::function<bool(const std::string&)> success) {
    // op.shown runs on through the whole command; comparing with this value picks out the messages
    // of this exchange.
    const int before = op.shown;
    runner.start(e);
    const bool ended = runUntil([&] { return !runner.busy(); }, limit, [&] {
      runner.onTick();
      links.window().onTick();
    });
    if (!ended) {
      // The runner gets up to 3 seconds more to come to rest, so that the line is not taken down
      // in the middle of an exchange. The result is TimedOut either way.
      runner.closeWindow();
      runUntil([&] { return !runner.busy(); }, 3000);
      err(sj("応答がありません"));
      return TimedOut;
    }
    if (success(view.status)) return Ok;
    // The order matters. A declined question comes first and adds no text, since ask() has already
    // printed it. A message with no status then means the link failed. What remains is judged by
    // the status text: NAK or one of the two update failures is Refused, anything else BadReply.
    if (op.declined > 0) return Refused;
    if (op.shown > before && view.status.empty()) return LinkFailed;
    err(view.status.empty() ? sj("失敗しました") : view.status);
    return view.status.find("NAK") != std::string::npos || view.status == sj("設定を更新できませんでした。") ||
                   view.status == sj("更新に失敗しました。")
               ? Refused
               : BadReply;
  };

  int status = Ok;
  if (action == "get") {
    status = run(Exchange::Rseti, is("読込み完了"));
    if (status == Ok) printRecord(state.record, json);
  } else if (action == "set") {
    // The link is already up here, but a file that cannot be read or is incomplete ends in Refused
    // without starting an exchange.
    const std::optional<std::string> text = ReadWholeFile(file);
    if (!text) {
      std::fprintf(stderr, "zadezi-cli: cannot read %s\n", file.c_str());
      status = Refused;
    } else if (!readRecordText(*text, state.record)) {
      status = Refused;
    } else {
      // Through the sheet's values, so every clamp and prompt of the window applies.
      int rcv = app.settings.rcvTime;
      std::vector<std::string> notes;
      view.values = settings::DisplaySettings(state.record, app.settings.qxv, state.memory, rcv, &notes);
      for (const auto& n : notes) err(n);
      status = run(Exchange::Wsall, is("設定完了"));
    }
  } else if (action == "clock") {
    if (setNow) status = run(Exchange::Wrtcl, is("完了"));
    // Read back after setting too, so the printed clock is the unit's own answer. If setting
    // failed, nothing is read or printed.
    if (status == Ok) status = run(Exchange::Rrtcl, is("完了"));
    if (status == Ok) {
      const QDateTime unit = unitClock(view.clock);
      // Positive when the unit is ahead: 12:00:05 on the unit against 12:00:00 on the PC prints
      // +5. The PC's time is taken after the exchange has ended, so the delay of the reply is part
      // of the offset.
      const qint64 offset = QDateTime::currentDateTime().secsTo(unit);
      std::printf("%s\noffset %+lld s\n", unit.toString("yyyy-MM-dd HH:mm:ss").toUtf8().constData(),
                  static_cast<long long>(offset));
    }
  } else {
    // The unit's whole reply is the status: its terminator says the password was taken.
    status = run(Exchange::Wslpw, [](const std::string& s) { return s.find("ETR") != std::string::npos; });
  }
  // The line works on the call's port or the TCP link, so it goes before either is closed. A
  // dialled call is hung up afterwards by its destructor, on return.
  line.reset();
  if (app.connectionKind == ConnectionKind::Tcp && links.tcp().isConnected()) {
    links.tcp().disconnect();
    // The disconnection is completed by the event loop, so it is given up to 5 seconds; status
    // stays the same even if that runs out.
    runUntil([&] { return !links.tcp().isConnected() && !links.tcp().busy(); }, 5000);
  }
  return status;
}

}  // namespace zadezi::cli
