#pragma once
// The unit's record store: synthetic accelerograms in the unit's waveform text layout, and the
// list of recorded earthquakes that RQINF returns.
#include "Faults.h"

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace quaxel {

enum class Naming { Xyz, EwNsUd };

// Civil time in seconds (no time zone: the unit's clock is local time).
using CivilSeconds = std::int64_t;
CivilSeconds civilFromFields(int y, int mo, int d, int h, int mi, int s);
std::string formatUnitTime(CivilSeconds t);    // 2026/01/05 10:20:30
std::string formatClockDigits(CivilSeconds t); // 260105102030

inline constexpr int kSamples = 10000;
inline constexpr int kSampleRate = 100;
inline constexpr int kPreTriggerSeconds = 10;
inline constexpr int kRecordSeconds = kSamples / kSampleRate;
// Full scale of the converter: +-2000 gal over +-2^19 counts.
inline constexpr double kFullScaleGal = 2000.0;
inline constexpr double kFullScaleCounts = 524288.0;

struct StoredRecord {
  std::uint64_t seed = 0;   // generator seed of its recording
  CivilSeconds trigger = 0;
  CivilSeconds recordStart = 0;
  int part = 0;             // 0 = first record of its recording, 1.. = continuation
  double targetPeak = 100;  // gal, horizontal S-wave peak of the recording
  double spSeconds = 5;     // S minus P time
  double decaySeconds = 8;  // envelope decay of the S coda
  std::string serial;       // unit identity when it was recorded
  std::string station;
  // Filled by generate(): values the header and the list show.
  double peak[3] = {0, 0, 0};
  double intensity = 0;
  double si = 0;
};

struct GeneratedRecord {
  std::vector<int> samples[3];
};

GeneratedRecord generateSamples(const StoredRecord& r);
// Computes peaks, intensity and SI value of r from its samples.
void measure(StoredRecord& r, const GeneratedRecord& g);
std::string recordText(const StoredRecord& r, const GeneratedRecord& g, Naming naming);
std::string jmaClass(double intensity);  // CP932 text: "4", "5\x8e\xe3" (5 lower), ...
// The record with leading zeros added to its sample values until it is size bytes long (a unit
// that writes wider fields); a record already that long comes back unchanged.
std::string widenRecordText(std::string text, size_t size);
std::string badRecordText(std::string text, BadRecordKind kind, Naming naming);

class RecordStore {
public:
  static constexpr int kCapacity = 60;
  static constexpr int kMaxCapacity = 200;  // a unit that keeps more than the PC's table shows

  void setCapacity(int records) { capacity_ = records; }
  int capacity() const { return capacity_; }
  // Makes each group [first, last] of record numbers one continuous recording and every other
  // record a recording of its own (replacing the default pairing of records 2 and 3).
  bool arrangeRecordings(const std::vector<std::pair<int, int>>& groups, std::string& error);
  // RQINF answers are padded with remark lines to at least this many bytes.
  void setListPadding(size_t bytes) { listPadding_ = bytes; }

  // count records at fixed, seed-derived times (no wall clock), records 2 and 3 one recording.
  void seedInitial(int count, std::uint64_t seed, const std::string& serial, const std::string& station);
  // A new recording of `seconds` length triggered at t; returns the numbers (1-based) added.
  std::vector<int> addRecording(CivilSeconds trigger, double seconds, double peakGal, std::uint64_t seed,
                                const std::string& serial, const std::string& station);
  // The first record addRecording would store with the same arguments, measured, not stored
  // (a quake's notifications are derived from it while it lasts).
  static StoredRecord previewRecording(CivilSeconds trigger, double seconds, double peakGal, std::uint64_t seed,
                                       const std::string& serial, const std::string& station);
  int count() const { return static_cast<int>(records_.size()); }
  const StoredRecord& at(int number) const { return records_[number - 1]; }
  std::string text(int number, Naming naming);  // cached; number 1-based
  // Deletes one record and the rest of its recording (records sharing its trigger text).
  bool erase(int number);
  void eraseAll() { records_.clear(); cache_.clear(); }
  std::string listText(Naming naming, const std::string& serial, const std::string& station, bool perQuake) const;

private:
  void append(StoredRecord r);
  std::string padded(std::string list) const;
  int capacity_ = kCapacity;
  size_t listPadding_ = 0;
  std::vector<StoredRecord> records_;
  struct Cached {
    std::uint64_t key;
    Naming naming;
    std::string text;
  };
  std::vector<Cached> cache_;
};

}  // namespace quaxel
