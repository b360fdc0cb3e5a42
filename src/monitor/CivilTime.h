#pragma once
// Broken-down local time as the unit stamps its notifications, and the calendar arithmetic the
// monitor does on it. The arithmetic counts civil seconds (every day has 86,400 of them), so it
// gives the same answer in every time zone and across daylight-saving changes.
#include <optional>
#include <string>

namespace zadezi {

struct CivilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const CivilTime&) const = default;
};

// Seconds since 1970/1/1 00:00:00 in civil time. Fields out of their range are normalised
// through the calendar (month 13 is January of the next year, day 0 the last of the month
// before). A time that cannot be converted gives nothing: all six fields 0, or a normalised time
// before 1970/1/1 00:00:00 or after 3000/12/31 23:59:59.
std::optional<long long> civilSeconds(const CivilTime& t);
// The civil time of a second count (any count, also before 1970).
CivilTime civilFromSeconds(long long seconds);
// t minus seconds, normalised; nothing when t cannot be converted.
std::optional<CivilTime> subtractSeconds(const CivilTime& t, int seconds);

// "%d/%d/%d %02d:%02d:%02d"
std::string formatCivil(const CivilTime& t);

}  // namespace zadezi
