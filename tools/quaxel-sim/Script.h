#pragma once
// Scripted earthquakes: a file of timed notifications, run by the control line `script FILE`,
// for sequences a generated quake does not give (a falling class, equal values, a long gap, a
// quake that never ends).
//
//   # WAIT_MS  WORD   CLASS INTENSITY SI PEAK
//   0          EQUAK  4     3.9       3.2 38.1
//   1000       EQUAK  5+    5.2       20.1 300.5     5- 5+ 6- 6+ stand for 5弱 5強 6弱 6強
//   5000       EQUAK  5-    4.8       12.0 150       a gap longer than the send interval
//   1000       EQEND                                 the summary of what was sent; optional
//
// WAIT_MS counts from the line before. Each notification carries the unit's clock when it goes
// out; EQEND sums up the largest values sent. A script adds no record to the store.
#include <QObject>

#include <string>
#include <vector>

namespace quaxel {

class Unit;

class QuakeScript : public QObject {
  Q_OBJECT
public:
  explicit QuakeScript(Unit& unit, QObject* parent = nullptr) : QObject(parent), unit_(unit) {}
  // Reads and checks the whole file first; error names the line that is wrong.
  bool load(const std::string& path, std::string& error);
  void start();
  bool running() const { return running_; }

private:
  struct Step {
    int waitMs = 0;
    bool end = false;
    std::string cls;  // CP932
    double order = 0; // 5弱 < 5強 < 6弱 < 6強 < 7
    double intensity = 0, si = 0, peak = 0;
  };
  void next();

  Unit& unit_;
  std::vector<Step> steps_;
  size_t at_ = 0;
  bool running_ = false;
  int seq_ = 0;
  std::string first_;
  std::string maxClass_ = "0";
  double maxClassValue_ = -1, maxIntensity_ = 0, maxSi_ = 0, maxPeak_ = 0;
};

}  // namespace quaxel
