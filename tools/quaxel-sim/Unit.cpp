/*
 * Holds the state of one simulated unit and builds the texts it sends on its own. Settings writes
 * are checked, stored, and then passed through settingsChanged, which re-arms the dummy message
 * timer. A quake runs from startQuake through repeated quakeTick calls to endQuake, and its
 * notices, summary and wave text reach the listeners through push. Option bits in settings field 6
 * decide part of what goes out. Challenges and quakes draw from the same rng_ state, so a login
 * changes the quakes that follow it.
 */
#include "Unit.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quaxel {
namespace {

// Widest text the unit keeps per settings field.
constexpr int kWidths[Unit::kSettingsFields] = {6, 3, 3, 8, 7, 8, 5, 5, 3, 15, 15, 15, 5, 15,
                                                5, 5, 1, 6, 1, 6, 1, 6, 3, 1, 2, 3, 32, 200};

// Keeps empty fields: "a,,b" gives three and an empty input gives one, so the result is never an
// empty vector.
std::vector<std::string> splitCommas(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(',', start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::string fmt1(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

CivilSeconds localWallClock() {
  QDateTime d = QDateTime::currentDateTime();
  QDate day = d.date();
  QTime t = d.time();
  return civilFromFields(day.year(), day.month(), day.day(), t.hour(), t.minute(), t.second());
}

}  // namespace

// The backslash is doubled so that a typed "\x96" can be told from the byte 0x96. Bytes are read
// as unsigned, so a high byte prints as two hex digits.
std::string escapeLine(std::string_view line) {
  std::string out;
  for (unsigned char c : line) {
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

Unit::Unit(const UnitOptions& o)
    : naming_(o.naming),
      key_(o.key),
      loginRequired_(o.loginRequired),
      password_(o.password),
      rng_(o.seed * 0x9E3779B97F4A7C15ull + 7),
      quakeSeconds_(o.quakeSeconds),
      dummyEvery_(o.dummyEvery) {
  started_.start();
  generation_ = o.generation;
  // The settings must be filled first: seeding the store reads fields 0 and 3, and settingsChanged
  // below reads fields 6 and 7.
  settings_ = generation_.initialRecord(o.serial.substr(0, 6), o.station.substr(0, 8),
                                        "\x96\xcd\x8b\x5b\x91\x95\x92\x75");  // remark: 模擬装置 (simulated device)
  store_.setCapacity(o.capacity);
  store_.seedInitial(o.records, o.seed, settings_[0], settings_[3]);

  // Qt's default coarse timer may drift by about 5%, which would shift the notices against the
  // tick count worked out in startQuake.
  quakeTimer_.setTimerType(Qt::PreciseTimer);
  connect(&quakeTimer_, &QTimer::timeout, this, [this] { quakeTick(); });
  connect(&everyTimer_, &QTimer::timeout, this, [this] { startQuake(0); });
  // No dummy message while an earthquake is reported: the PC's COM receiver, holding a dummy
  // message, would take every later piece for one and never see the EQEND summary.
  connect(&dummyTimer_, &QTimer::timeout, this, [this] {
    if (!quake_.active) push(PushKind::Edumy, "EDUMY\r\n");
  });
  settingsChanged();
}

Unit::~Unit() {
  if (rxLog_) std::fclose(rxLog_);
}

std::string Unit::settingsLine() const {
  std::string s;
  for (size_t i = 0; i < settings_.size(); ++i) {
    // Without a release time, field 22 is left out together with its comma, so the later fields
    // move up one place.
    if (generation_.noRelease && i == 22) continue;
    if (i) s += ',';
    s += settings_[i];
  }
  return s;
}

// Only starts the time measurement; settings, records and clock offset are kept.
void Unit::restart() { restarting_.start(); }

// Takes fields 1 to 27, without field 0. All checks come before the first write, so a refused body
// leaves the settings as they were.
bool Unit::applySettingsBody(std::string_view body) {
  auto f = splitCommas(body);
  if (f.size() < 26) return false;
  // The relay release time is always written with a decimal point; a body without it (26 fields)
  // has the memory erase method ("0" or "1") in that place.
  bool withRelease = !generation_.noRelease && f.size() >= 27 && f[21].find('.') != std::string::npos;
  // A comma in the remark can also bring a 26-field body to 27 parts. With the remark "a,b" and
  // "1" in f[21], count stays 26 and the loop below joins the remark again in f[25].
  size_t count = withRelease ? 27 : 26;
  // The remark is free text as typed: commas in it belong to it.
  for (size_t k = count; k < f.size(); ++k) f[count - 1] += "," + f[k];
  f.resize(count);
  // Maps each part to its settings field: without a release time f[21] goes to field 23, with one
  // to field 22.
  std::vector<int> targets;
  for (int i = 1; i <= 27; ++i)
    if (withRelease || i != 22) targets.push_back(i);
  // Widths count characters: a remark of 200 double-byte characters fits.
  for (size_t k = 0; k < f.size(); ++k)
    if (static_cast<int>(cp932Characters(f[k])) > kWidths[targets[k]]) return false;
  if (f[5].size() != generation_.optionDigits()) return false;  // option digits: fields 1..27 start at f[0]
  for (size_t k = 0; k < f.size(); ++k) settings_[static_cast<size_t>(targets[k])] = f[k];
  settingsChanged();
  return true;
}

bool Unit::applyField(int field, std::string_view value) {
  if (field < 1 || field >= kSettingsFields || static_cast<int>(value.size()) > kWidths[field]) return false;
  settings_[static_cast<size_t>(field)] = std::string(value);
  settingsChanged();
  return true;
}

// Field 6 is read as hex; text that is not hex gives 0, so every option is off.
unsigned long Unit::optionBits() const { return std::strtoul(settings_[6].c_str(), nullptr, 16); }

// Text without a number, zero or a negative value counts as 1 s. Others are held to the range:
// "0.2" gives 0.5 and "30" gives 10.
double Unit::eventIntervalSeconds() const {
  double v = std::atof(settings_[8].c_str());
  if (v <= 0) v = 1;
  return std::clamp(v, 0.5, 10.0);
}

CivilSeconds Unit::now() const { return localWallClock() + clockOffset_; }

// Takes YYMMDDhhmmss for the years 2000 to 2099, a span in which y % 4 alone finds the leap years.
bool Unit::setClock(std::string_view d) {
  if (d.size() != 12 || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto two = [&](int i) { return (d[static_cast<size_t>(i)] - '0') * 10 + (d[static_cast<size_t>(i) + 1] - '0'); };
  int y = 2000 + two(0), mo = two(2), day = two(4), h = two(6), mi = two(8), s = two(10);
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || day < 1 || day > mdays[mo - 1] || h > 23 || mi > 59 || s > 59) return false;
  if (mo == 2 && day == 29 && y % 4 != 0) return false;
  // Only the difference is kept, so the unit's clock runs on from the set time and the host's
  // clock is untouched.
  clockOffset_ = civilFromFields(y, mo, day, h, mi, s) - localWallClock();
  return true;
}

std::string Unit::factoryLine() const {
  // Fixed positions: corrections at 0, 5, 10; manufacture time at 15; number at 28; initial value at 35; CS at 38.
  std::string s = "0512,0498,1023,190401093000," + (settings_[0] + "000000").substr(0, 6) + ",01,";
  unsigned sum = 0;
  for (unsigned char c : s) sum += c;
  char cs[4];
  std::snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
  return s + cs;
}

std::string Unit::versionText() const { return generation_.versionText(); }

std::string Unit::diagText() const {
  if (diagCleared_) return "Self Check,OK\r\nPower On,0\r\nWatchdog Reset,0\r\nRecords," + std::to_string(store_.count()) + "\r\n";
  return "Self Check,OK\r\nPower On,12\r\nWatchdog Reset,0\r\nRecords," + std::to_string(store_.count()) + "\r\n";
}

std::string Unit::newChallenge() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string c;
  // The PC takes a challenge holding "NAK" for a refusal, so such a draw is made again.
  while (c.empty() || c.find("NAK") != std::string::npos) {
    c.clear();
    for (int i = 0; i < 16; ++i) {
      // The high bits are used because the low bits of such a generator repeat after short
      // periods.
      rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
      c += alphabet[(rng_ >> 33) % (sizeof alphabet - 1)];
    }
  }
  return c;
}

// A positive dummyEvery_ overrides the settings. Otherwise option bit 4 turns the message on and
// field 7 gives hours and minutes: "01:30" is 5400 s, and anything under a minute becomes 60 s.
// Starting the timer again also restarts its current wait, so every settings change delays the
// next message.
void Unit::settingsChanged() {
  double every = dummyEvery_;
  if (every <= 0 && (optionBits() & (1u << 4))) {
    int h = std::atoi(settings_[7].c_str());
    size_t colon = settings_[7].find(':');
    int m = colon == std::string::npos ? 0 : std::atoi(settings_[7].c_str() + colon + 1);
    every = std::max(60, (h * 60 + m) * 60);
  }
  if (every > 0) dummyTimer_.start(static_cast<int>(every * 1000));
  else dummyTimer_.stop();
}

void Unit::setQuakeEvery(double seconds) {
  if (seconds > 0) everyTimer_.start(static_cast<int>(seconds * 1000));
  else everyTimer_.stop();
}

// Does nothing while a quake is active; a length of 0 takes the default. The peak falls between 40
// and 399.9.
void Unit::startQuake(double seconds) {
  if (quake_.active) return;
  quake_.active = true;
  quake_.seconds = seconds > 0 ? seconds : quakeSeconds_;
  quake_.trigger = now();
  rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
  quake_.peak = 40 + static_cast<double>((rng_ >> 33) % 3600) / 10.0;
  quake_.maxPga = 0;
  quake_.seq = 0;
  rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
  quake_.seed = rng_;
  // endQuake passes the same trigger, length, peak and seed to the store, so the notices can
  // follow the record before it exists.
  quake_.record = RecordStore::previewRecording(quake_.trigger, quake_.seconds, quake_.peak, quake_.seed, serial(),
                                                idCode());
  const double interval = eventIntervalSeconds();
  // Counts the timer ticks that fall before the end: 10 s at 1 s gives 9, with the peak at tick 5.
  // The 1e-9 keeps a rounding error in the quotient from adding a tick.
  quake_.ticks = std::max(1, static_cast<int>(std::ceil(quake_.seconds / interval - 1e-9)) - 1);
  quake_.peakTick = (quake_.ticks + 1) / 2;
  quake_.clock.start();
  quakeTimer_.start(static_cast<int>(interval * 1000));
}

std::string Unit::equakText(double pga, int seq) {
  // The floor keeps log10 finite for 0. A pga of 12.5 gives 2.89, sent as intensity 2.9, with 1.0
  // as the SI value.
  pga = std::max(pga, 0.5);
  double intensity = std::round(std::clamp(2.0 * std::log10(pga) + 0.7, 0.0, 7.0) * 10.0) / 10.0;
  char seqText[8];
  std::snprintf(seqText, sizeof seqText, "%03d", seq % 1000);
  return "EQUAK," + idCode() + "," + seqText + "," + formatUnitTime(now()) + "," + jmaClass(intensity) + "," +
         fmt1("%.1f", intensity) + "," + fmt1("%.1f", pga / 12.0) + "," + fmt1("%.1f", pga) + "\r\nETR\r\n";
}

std::string Unit::oneNotification(double pga) { return equakText(pga, 1); }

void Unit::quakeTick() {
  double t = quake_.clock.elapsed() / 1000.0;
  // Elapsed time decides the end, not the tick count; the tick that reaches it sends the summary
  // instead of a notice.
  if (t >= quake_.seconds) {
    endQuake();
    return;
  }
  push(PushKind::Equak, quakeNotice(++quake_.seq));
}

// Rising, then falling: a smooth bump over the notifications of the quake whose top one carries
// the values of the record the quake leaves (its class, intensity, SI and largest peak), so the
// monitor's held values agree with the summary and the stored record.
std::string Unit::quakeNotice(int tick) {
  // Dividing by ticks + 1 puts the zeros just outside ticks 1 to ticks. With an even count no tick
  // hits the sine's top, hence the division by top below.
  auto bump = [this](int k) { return std::pow(std::sin(3.14159265358979 * k / (quake_.ticks + 1)), 1.5); };
  const double top = bump(quake_.peakTick);
  const double shape = top > 0 ? std::clamp(bump(tick) / top, 0.0, 1.0) : 1.0;
  const StoredRecord& r = quake_.record;
  const double recordPeak = std::max({r.peak[0], r.peak[1], r.peak[2]});
  const double pga = tick == quake_.peakTick ? recordPeak : std::max(0.5, recordPeak * shape);
  // Intensity follows twice the log of the amplitude: with 9 ticks, tick 1 has shape 0.17 and lies
  // about 1.5 below the record. The 1e-3 limits the drop to 6.
  const double intensity =
      tick == quake_.peakTick ? r.intensity : std::clamp(r.intensity + 2.0 * std::log10(std::max(shape, 1e-3)), 0.0, 7.0);
  const double si = r.si * shape;
  quake_.maxPga = std::max(quake_.maxPga, pga);
  char seqText[8];
  std::snprintf(seqText, sizeof seqText, "%03d", tick % 1000);
  return "EQUAK," + idCode() + "," + seqText + "," + formatUnitTime(now()) + "," + jmaClass(intensity) + "," +
         fmt1("%.1f", intensity) + "," + fmt1("%.1f", si) + "," + fmt1("%.2f", pga) + "\r\nETR\r\n";
}

void Unit::endQuake() {
  quakeTimer_.stop();
  quake_.active = false;
  auto added = store_.addRecording(quake_.trigger, quake_.seconds, quake_.peak, quake_.seed, serial(), idCode());
  // With no record added, neither summary nor wave text is sent. Otherwise both describe the first
  // added record, and only the Records line counts them all.
  if (added.empty()) return;
  const StoredRecord& first = store_.at(added.front());
  std::string summary = "EQEND\r\n";
  summary += "Trigger Time," + formatUnitTime(first.trigger) + "\r\n";
  summary += "JMA," + jmaClass(first.intensity) + "\r\n";
  summary += "Seismic," + fmt1("%.1f", first.intensity) + "\r\n";
  summary += "SI," + fmt1("%.1f", first.si) + "\r\n";
  summary += "Max Acc(gal)," + fmt1("%.2f", std::max({first.peak[0], first.peak[1], first.peak[2]})) + "\r\n";
  summary += "Records," + std::to_string(added.size()) + "\r\n";
  summary += "END\r\n";
  push(PushKind::Eqend, summary);
  push(PushKind::Ewave, "EWAVE\r\n" + store_.text(added.front(), naming_) + "ETR\r\n");
}

void Unit::push(PushKind kind, const std::string& text) {
  unsigned long bits = optionBits();
  // Option bit 1 gates the notices and the summary only; dummy messages and wave texts pass
  // without it.
  if ((kind == PushKind::Equak || kind == PushKind::Eqend) && !(bits & (1u << 1))) return;
  for (auto& l : listeners_) l(kind, text);
}

void Unit::hangUpAll() {
  for (auto& h : hangUps_) h();
}

// Empties an existing file. If opening fails, rxLog_ stays null and logRx writes nothing.
void Unit::openRxLog(const std::string& path) { rxLog_ = std::fopen(path.c_str(), "w"); }

void Unit::logRx(const std::string& face, std::string_view line) {
  if (!rxLog_) return;
  std::fprintf(rxLog_, "%lld %s %s\n", static_cast<long long>(started_.elapsed()), face.c_str(),
               escapeLine(line).c_str());
  // Flushed after each line so the log can be followed while the simulator runs.
  std::fflush(rxLog_);
}

}  // namespace quaxel
