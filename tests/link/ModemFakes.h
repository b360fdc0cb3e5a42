/*
 * Puts a modem, the factory that opens it and the sheet that shows it behind the interfaces the
 * line code uses. The factory hands out a port per successful open and gives it an answer function
 * chosen by device path. A write passes through that function and the reply comes back through the
 * scheduler, so nothing is answered until a test advances the clock. Ports, factory and view can
 * share one Recorder, which lets a test compare the order of events across them.
 */
#pragma once
// A scriptable modem on a fake serial device, and the modem sheet's view, recording into the
// shared Recorder.
#include "Fakes.h"
#include "link/HayesModemLine.h"

#include <map>
#include <memory>

namespace zadezi::test {

// Answers what is written, a millisecond later on the virtual clock, like a Hayes modem in
// command mode: "AT" and the init string "OK", "ATI" a name; the dial's result the test feeds.
class FakeModemPort final : public ModemPort {
 public:
  FakeModemPort(std::string device, Recorder* r, FakeScheduler* clock) : device_(std::move(device)), r_(r), clock_(clock) {}
  // Clears the flag that pending replies hold, so a reply still queued on the clock is dropped
  // rather than run on a destroyed port.
  ~FakeModemPort() override { *alive_ = false; }
  bool write(std::string_view bytes) override {
    written += bytes;
    if (r_) r_->add("write \"" + escaped(utf8(bytes)) + "\"");
    // The attempt is already in `written` and the Recorder by now, so a refused write still shows
    // there but schedules no reply.
    if (failWrites || closed) return false;
    if (answer) later(answer(std::string(bytes)));
    return true;
  }
  void discard() override {}
  void close() override {
    closed = true;
    if (r_) r_->add("close " + device_);
  }
  bool pseudoTerminal() const override { return pty; }
  void setReading(bool on) override {
    if (r_) r_->add(std::string("reading ") + (on ? "on" : "off"));
  }
  bool setDataTerminalReady(bool on) override {
    if (r_) r_->add(std::string("dtr ") + (on ? "on" : "off"));
    return !failDtr;
  }
  void feed(std::string_view bytes) {
    // Tested on delivery, not when the reply was queued: an answer due after close() is lost.
    if (!closed && onBytes) onBytes(bytes);
  }
  void later(const std::string& bytes) {
    if (bytes.empty()) return;
    auto alive = alive_;
    // The flag is captured by value as a shared_ptr, so it outlives the port and can be read
    // before `this` is touched.
    clock_->after(std::chrono::milliseconds(1), [this, alive, bytes] {
      if (*alive) feed(bytes);
    });
  }
  std::function<std::string(const std::string&)> answer;
  std::string written;
  bool pty = true, closed = false, failWrites = false, failDtr = false;

 private:
  std::string device_;
  Recorder* r_;
  FakeScheduler* clock_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The usual modem: verbose results, no echo.
inline std::string HayesAnswer(const std::string& written) {
  if (written == "AT\r" || written == "ATE0V1&C1&D2\r" || written == "ATH0\r" || written == "+++") return "\r\nOK\r\n";
  if (written == "ATI\r") return "\r\nSim modem 1\r\n\r\nOK\r\n";
  return "";
}

class FakeModemFactory final : public ModemPortFactory {
 public:
  FakeModemFactory(Recorder* r, FakeScheduler* clock) : r_(r), clock_(clock) {}
  ModemOpenResult open(const std::string& device, const PortTemplate& port) override {
    if (r_) r_->add("open " + device + " " + std::to_string(port.speed));
    ModemOpenResult result;
    auto st = status.find(device);
    result.status = st == status.end() ? ModemOpenResult::Opened : st->second;
    if (result.status != ModemOpenResult::Opened) {
      result.reason = "No such file or directory";
      return result;
    }
    auto p = std::make_unique<FakeModemPort>(device, r_, clock_);
    auto a = answers.find(device);
    p->answer = a == answers.end() ? HayesAnswer : a->second;
    p->pty = !realPorts;
    // A non-owning pointer, valid only while the receiver of the result keeps the port. A failed
    // open leaves it on the port opened before.
    last = p.get();
    result.port = std::move(p);
    return result;
  }
  std::map<std::string, ModemOpenResult::Status> status;
  // Read at open: a later change here affects the next port, while an open one is changed through
  // its own `answer`.
  std::map<std::string, std::function<std::string(const std::string&)>> answers;
  bool realPorts = false;
  FakeModemPort* last = nullptr;

 private:
  Recorder* r_;
  FakeScheduler* clock_;
};

class FakeModemView final : public ModemView {
 public:
  explicit FakeModemView(Recorder* r) : r_(r) {}
  void setDialEnabled(bool e) override {
    dial = e;
    add(std::string("dial ") + (e ? "on" : "off"));
  }
  void setHangUpEnabled(bool e) override {
    hangUp = e;
    add(std::string("hangup ") + (e ? "on" : "off"));
  }
  void setModemMenuEnabled(bool e) override {
    menu = e;
    add(std::string("menu ") + (e ? "on" : "off"));
  }
  void callStateChanged(bool c) override {
    connected = c;
    add(std::string("call ") + (c ? "connected" : "idle"));
  }
  void showStatus(std::string_view text) override {
    status = utf8(text);
    add("status \"" + escaped(status) + "\"");
  }
  int chooseModem(const std::vector<ModemConfig>& modems) override {
    std::string s;
    for (const auto& row : ModemChooserRows(modems)) s += (s.empty() ? "" : " | ") + utf8(row);
    add("choose " + s);
    // Returned as preset, without a check against the rows offered.
    return choice;
  }
  std::optional<ModemConfig> editConfig(const ModemConfig& c) override {
    add("config " + c.name + " " + c.init);
    return edited;
  }
  bool dial = true, hangUp = false, menu = true, connected = false;
  std::string status;
  int choice = 0;
  std::optional<ModemConfig> edited;

 private:
  void add(std::string line) {
    if (r_) r_->add(std::move(line));
  }
  Recorder* r_;
};

}  // namespace zadezi::test
