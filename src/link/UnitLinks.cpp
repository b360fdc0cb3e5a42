/*
 * Builds the TCP/IP link and the serial exchange link on one set of factories and settings, and
 * puts a forwarding view between the TCP/IP link and the widgets. The TCP/IP link is given the
 * relay at construction, so widgets come and go by changing two pointers in it. On destruction the
 * links go before the relay they were given.
 */
#include "UnitLinks.h"

namespace zadezi {

// Forwards to the attached views; with none attached the link's texts go nowhere.
class UnitLinks::Relay final : public ConsoleView, public TcpSheetView {
 public:
  ConsoleView* console = nullptr;
  TcpSheetView* sheet = nullptr;

  void showConsole(std::string_view text) override {
    if (console) console->showConsole(text);
  }
  void setCommandControls(CommandControls state) override {
    if (console) console->setCommandControls(state);
  }
  void setStopEnabled(bool enabled) override {
    if (console) console->setStopEnabled(enabled);
  }
  void setEventMonitorEnabled(bool enabled) override {
    if (console) console->setEventMonitorEnabled(enabled);
  }
  void exchangeFinished(int slot) override {
    if (console) console->exchangeFinished(slot);
  }
  void setButtons(const SheetButtons& b) override {
    // Kept with or without a sheet, so buttons() has an answer while none is attached.
    buttons_ = b;
    if (sheet) sheet->setButtons(b);
  }
  const SheetButtons& buttons() const override { return sheet ? sheet->buttons() : buttons_; }
  void setWatchdogTimer(bool running) override {
    if (sheet) sheet->setWatchdogTimer(running);
  }

 private:
  SheetButtons buttons_;
};

UnitLinks::UnitLinks(AppContext& app, LinkFactories factories)
    : app_(app), factories_(std::move(factories)), relay_(std::make_unique<Relay>()) {
  settings_ = LinkSettingsFrom(app_.settings);
  tcp_ = std::make_unique<TcpLink>(*factories_.tcp, app_.scheduler, app_.op, app_.log, *relay_, *relay_, settings_,
                                   app_.windows);
  window_ = std::make_unique<WindowLink>(*factories_.serial, app_.scheduler, app_.op, app_.log);
}

UnitLinks::~UnitLinks() {
  // Cleared first, so that nothing a link shows while it is torn down reaches a widget.
  relay_->console = nullptr;
  relay_->sheet = nullptr;
  tcp_.reset();
  window_.reset();
}

void UnitLinks::refreshSettings() {
  bool malformed = false;
  settings_ = LinkSettingsFrom(app_.settings, &malformed);
  // keyReported_ latches: two refreshes with a bad key give one line, and a good key in between
  // does not rearm it.
  if (malformed && !keyReported_) app_.log.line(MalformedLoginKeyLogLine());
  keyReported_ = keyReported_ || malformed;
  window_->setLogRaw(settings_.logRaw);
}

void UnitLinks::attachTcpViews(ConsoleView* console, TcpSheetView* sheet) {
  relay_->console = console;
  relay_->sheet = sheet;
  if (sheet) sheet->setButtons(relay_->buttons());
}

}  // namespace zadezi
