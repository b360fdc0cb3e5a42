#pragma once
// The unit itself: its settings record, clock, record store, password, login key, faults and the
// earthquakes it detects. Faces hold a Session each and listen here for pushed notifications.
#include "Faults.h"
#include "Generation.h"
#include "Login.h"
#include "Waveform.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quaxel {

struct UnitOptions {
  std::string serial = "123456";
  std::string station = "ST0001";
  Naming naming = Naming::Xyz;
  std::uint64_t seed = 1;
  int records = 5;
  int capacity = RecordStore::kCapacity;
  bool loginRequired = false;
  LoginKey key{};
  std::string password = "0000";
  double quakeSeconds = 15;  // length of a quake started without a length
  double dummyEvery = 0;     // seconds; 0 = from the settings record (when its option allows it)
  Generation generation;
};

enum class PushKind { Equak, Eqend, Ewave, Edumy };

class Unit : public QObject {
  Q_OBJECT
public:
  static constexpr int kSettingsFields = 28;
  explicit Unit(const UnitOptions& o);
  ~Unit() override;

  // Settings record: field 0 is the serial number, the WSALL body carries fields 1 to 27.
  std::string settingsLine() const;
  bool applySettingsBody(std::string_view body);
  bool applyField(int field, std::string_view value);
  std::string serial() const { return settings_[0]; }
  std::string idCode() const { return settings_[3]; }
  std::string field(int i) const { return settings_[static_cast<size_t>(i)]; }
  unsigned long optionBits() const;
  double eventIntervalSeconds() const;

  CivilSeconds now() const;
  bool setClock(std::string_view digits12);

  std::string factoryLine() const;
  std::string versionText() const;
  std::string diagText() const;
  void clearDiag() { diagCleared_ = true; }
  const Generation& generation() const { return generation_; }
  // A reset (or a 2.00 unit taking new settings): the unit hears nothing for a few seconds.
  void restart();
  bool available() const { return !restarting_.isValid() || restarting_.elapsed() >= Generation::kRestartMs; }

  RecordStore& store() { return store_; }
  Naming naming() const { return naming_; }
  FaultSet& faults() { return faults_; }
  const LoginKey& key() const { return key_; }
  bool loginRequired() const { return loginRequired_; }
  bool checkPassword(std::string_view pw) const { return pw == password_; }
  void setPassword(std::string pw) { password_ = std::move(pw); }
  std::string newChallenge();

  // Earthquakes.
  void startQuake(double seconds);  // <= 0: the configured length
  bool quakeActive() const { return quake_.active; }
  std::string oneNotification(double pga);  // a single EQUAK message, for the quake-during fault
  // A scripted EQUAK or EQEND, under the same option bit as a quake's own.
  void pushScripted(PushKind kind, const std::string& text) { push(kind, text); }
  void setQuakeEvery(double seconds);

  using Listener = std::function<void(PushKind, const std::string&)>;
  void addListener(Listener l) { listeners_.push_back(std::move(l)); }
  using HangUpListener = std::function<void()>;
  void addHangUpListener(HangUpListener l) { hangUps_.push_back(std::move(l)); }
  void hangUpAll();

  // The received-lines log.
  void openRxLog(const std::string& path);
  void logRx(const std::string& face, std::string_view line);

  void settingsChanged();  // re-arms the dummy timer

private:
  void quakeTick();
  void endQuake();
  void push(PushKind kind, const std::string& text);
  std::string equakText(double pga, int seq);
  std::string quakeNotice(int tick);

  std::vector<std::string> settings_;
  Generation generation_;
  bool diagCleared_ = false;
  QElapsedTimer restarting_;
  long long clockOffset_ = 0;  // unit clock minus local wall clock, seconds
  RecordStore store_;
  Naming naming_;
  FaultSet faults_;
  LoginKey key_;
  bool loginRequired_;
  std::string password_;
  std::uint64_t rng_;
  double quakeSeconds_;
  double dummyEvery_;

  struct Quake {
    bool active = false;
    CivilSeconds trigger = 0;
    double seconds = 0;
    double peak = 0;
    double maxPga = 0;
    int seq = 0;
    std::uint64_t seed = 0;  // of the recording the quake leaves
    StoredRecord record;     // its first record: the notifications lead up to its values
    int ticks = 1;           // notifications expected
    int peakTick = 1;        // the one that carries the record's values
    QElapsedTimer clock;
  } quake_;
  QTimer quakeTimer_, everyTimer_, dummyTimer_;
  std::vector<Listener> listeners_;
  std::vector<HangUpListener> hangUps_;
  std::FILE* rxLog_ = nullptr;
  QElapsedTimer started_;
};

std::string escapeLine(std::string_view line);

}  // namespace quaxel
