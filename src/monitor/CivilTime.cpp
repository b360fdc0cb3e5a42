/*
 * Converts between calendar fields and a count of seconds using integer arithmetic alone. Both
 * directions work on years that begin in March and on 400-year eras of 146097 days, which puts the
 * leap day at the end of a year. Subtraction goes through the count and back, so borrows across
 * days, months and years need no code of their own.
 */
#include "CivilTime.h"

#include <cstdio>

namespace zadezi {
namespace {

// Rounds towards minus infinity where C++ division rounds towards zero: floorDiv(-1, 12) is -1,
// not 0.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970/1/1 to y/m/1 of the proleptic Gregorian calendar, m 1..12.
long long daysFromCivil(long long y, long long m, long long d) {
  y -= m <= 2;
  const long long era = floorDiv(y, 400);
  const long long yoe = y - era * 400;
  // Days before the month, counted from March: April gives (153 * 1 + 2) / 5 = 31.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr long long kLastSecond = 32535215999LL;  // 3000/12/31 23:59:59

}  // namespace

std::optional<long long> civilSeconds(const CivilTime& t) {
  if (t == CivilTime{}) return std::nullopt;
  // Month first, so that days, hours, minutes and seconds can then be added as plain counts.
  const long long m0 = static_cast<long long>(t.month) - 1;
  // Month 13 gives m0 = 12, so January of the next year; month 0 gives m0 = -1, so December of the
  // year before.
  const long long year = t.year + floorDiv(m0, 12);
  const long long month = m0 - floorDiv(m0, 12) * 12 + 1;
  const long long days = daysFromCivil(year, month, 1) + (static_cast<long long>(t.day) - 1);
  const long long s = days * 86400 + static_cast<long long>(t.hour) * 3600 +
                      static_cast<long long>(t.minute) * 60 + t.second;
  if (s < 0 || s > kLastSecond) return std::nullopt;
  return s;
}

CivilTime civilFromSeconds(long long seconds) {
  const long long days = floorDiv(seconds, 86400);
  const long long rest = seconds - days * 86400;
  const long long z = days + 719468;
  const long long era = floorDiv(z, 146097);
  const long long doe = z - era * 146097;
  // Takes the leap days out before dividing. On the era's last day, 146096, the final term keeps
  // the result at 399 instead of 400.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp + (mp < 10 ? 3 : -9);
  CivilTime t;
  t.year = static_cast<int>(yoe + era * 400 + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::optional<CivilTime> subtractSeconds(const CivilTime& t, int seconds) {
  const auto s = civilSeconds(t);
  if (!s) return std::nullopt;
  return civilFromSeconds(*s - seconds);
}

std::string formatCivil(const CivilTime& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

}  // namespace zadezi
