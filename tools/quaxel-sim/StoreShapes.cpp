// Store shapes a test asks for: continuous recordings where it wants them, and a list reply
// padded beyond what the PC's receiver holds.
#include "Waveform.h"

#include <algorithm>

namespace quaxel {

bool RecordStore::arrangeRecordings(const std::vector<std::pair<int, int>>& groups, std::string& error) {
  std::vector<bool> taken(records_.size() + 1, false);
  for (auto [first, last] : groups) {
    if (first < 1 || last <= first || last > count()) {
      error = "a continuous recording needs 1 <= FIRST < LAST <= records: " + std::to_string(first) + "-" +
              std::to_string(last);
      return false;
    }
    for (int n = first; n <= last; ++n) {
      if (taken[static_cast<size_t>(n)]) {
        error = "continuous recordings overlap at record " + std::to_string(n);
        return false;
      }
      taken[static_cast<size_t>(n)] = true;
    }
  }
  // Every record its own recording first: a continuation gets a trigger of its own (its samples
  // stay as they were).
  for (size_t i = 1; i < records_.size(); ++i)
    if (records_[i].trigger == records_[i - 1].trigger)
      records_[i].trigger = records_[i].recordStart + kPreTriggerSeconds + 1;
  for (auto [first, last] : groups) {
    const StoredRecord& head = records_[static_cast<size_t>(first - 1)];
    for (int n = first + 1; n <= last; ++n) {
      StoredRecord& r = records_[static_cast<size_t>(n - 1)];
      r.trigger = head.trigger;
      r.recordStart = head.recordStart + static_cast<CivilSeconds>(n - first) * kRecordSeconds;
    }
  }
  cache_.clear();
  return true;
}

std::string RecordStore::padded(std::string list) const {
  // Remark lines hold no key the PC looks for, so they change nothing but the size.
  while (list.size() < listPadding_) {
    const size_t want = std::min<size_t>(1000, listPadding_ - list.size());
    list += "Remark," + std::string(want, 'q') + "\r\n";
  }
  return list;
}

}  // namespace quaxel
