/*
 * Replays earthquake messages from a text file on a timer. load() checks the file and turns it
 * into steps, start() resets the running totals and arms the first wait, and next() sends one step
 * through the unit and arms the following wait, so a wait counts from the step before it. Quake
 * steps feed the maxima from which an EQEND step writes its summary.
 */
#include "Script.h"

#include "Unit.h"
#include "Waveform.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quaxel {
namespace {

// The class as the unit writes it (CP932), from the script's short form.
bool classText(const std::string& in, std::string& out, double& order) {
  static const std::string lower = "\x8e\xe3", upper = "\x8b\xad";  // 弱 強
  if (in.size() == 1 && in[0] >= '0' && in[0] <= '7') {
    out = in;
    order = in[0] - '0';
    return true;
  }
  if (in.size() == 2 && (in[0] == '5' || in[0] == '6') && (in[1] == '-' || in[1] == '+')) {
    out = in.substr(0, 1) + (in[1] == '-' ? lower : upper);
    // "5-" gets order 5.0 and "5+" gets 5.1, so 5- < 5+ < 6- holds when next() looks for the
    // highest class.
    order = (in[0] - '0') + (in[1] == '+' ? 0.1 : 0.0);
    return true;
  }
  return false;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace

bool QuakeScript::load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::vector<Step> steps;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string wait, word;
    // Empty and comment-only lines are skipped but still counted, so n matches the line number in
    // an editor.
    if (!(words >> wait)) continue;
    Step s;
    // Digits only, which turns away "-5" and "1.5" before stoi sees them.
    bool ok = (words >> word) && !wait.empty() && std::all_of(wait.begin(), wait.end(), ::isdigit);
    if (ok) s.waitMs = std::stoi(wait);
    if (ok && word == "EQEND") {
      s.end = true;
    } else if (ok && word == "EQUAK") {
      std::string cls;
      ok = (words >> cls >> s.intensity >> s.si >> s.peak) && classText(cls, s.cls, s.order);
    } else {
      ok = false;
    }
    std::string rest;
    // A word too many is an error as well, so a line with leftovers is not half accepted.
    if (!ok || (words >> rest)) {
      error = path + ":" + std::to_string(n) + ": expected WAIT_MS EQUAK CLASS INTENSITY SI PEAK, or WAIT_MS EQEND";
      return false;
    }
    steps.push_back(s);
  }
  // Replaced once the last line has passed: a rejected file leaves the earlier steps in place.
  steps_ = std::move(steps);
  return true;
}

void QuakeScript::start() {
  at_ = 0;
  seq_ = 0;
  first_.clear();
  maxClass_ = std::string("0");
  // Below the lowest order, so that even a class 0 quake is taken over.
  maxClassValue_ = -1;
  maxIntensity_ = maxSi_ = maxPeak_ = 0;
  running_ = !steps_.empty();
  if (running_) QTimer::singleShot(steps_[0].waitMs, this, [this] { next(); });
}

void QuakeScript::next() {
  if (at_ >= steps_.size()) {
    running_ = false;
    return;
  }
  const Step& s = steps_[at_++];
  const std::string stamp = formatUnitTime(unit_.now());
  if (s.end) {
    std::string summary = "EQEND\r\n";
    // With no quake before it, the summary gives the current time as its trigger.
    summary += "Trigger Time," + (first_.empty() ? stamp : first_) + "\r\n";
    summary += "JMA," + maxClass_ + "\r\n";
    summary += "Seismic," + fmt("%.1f", maxIntensity_) + "\r\n";
    summary += "SI," + fmt("%.1f", maxSi_) + "\r\n";
    summary += "Max Acc(gal)," + fmt("%.2f", maxPeak_) + "\r\n";
    summary += "Records,0\r\nEND\r\n";
    unit_.pushScripted(PushKind::Eqend, summary);
  } else {
    if (first_.empty()) first_ = stamp;
    char seq[8];
    // Runs from 001 to 999, then 000, keeping three digits.
    std::snprintf(seq, sizeof seq, "%03d", ++seq_ % 1000);
    if (s.order > maxClassValue_) {
      maxClassValue_ = s.order;
      maxClass_ = s.cls;
    }
    maxIntensity_ = std::max(maxIntensity_, s.intensity);
    maxSi_ = std::max(maxSi_, s.si);
    maxPeak_ = std::max(maxPeak_, s.peak);
    unit_.pushScripted(PushKind::Equak, "EQUAK," + unit_.idCode() + "," + seq + "," + stamp + "," + s.cls + "," +
                                            fmt("%.1f", s.intensity) + "," + fmt("%.1f", s.si) + "," +
                                            fmt("%.1f", s.peak) + "\r\nETR\r\n");
  }
  if (at_ < steps_.size()) QTimer::singleShot(steps_[at_].waitMs, this, [this] { next(); });
  else running_ = false;
}

}  // namespace quaxel
