/*
 * Checks calendar arithmetic that knows no time zone or daylight saving. subtractSeconds
 * normalises its input, goes back by the given seconds and returns nothing outside the years 1970
 * to 3000. civilSeconds and civilFromSeconds must undo each other over that same span.
 */
#include "monitor/CivilTime.h"

#include <gtest/gtest.h>

namespace zadezi {
namespace {

struct SubtractCase {
  CivilTime in;
  int seconds;
  const char* out;  // empty: cannot be converted
};

TEST(CivilTime, SubtractsThroughTheCalendar) {
  // Normalising carries upwards: 25:61:61 has 61 s = 1 min 1 s, then 62 min = 1 h 2 min, then 26 h
  // = the next day at 02:02:01.
  const SubtractCase cases[] = {
      {{2005, 1, 2, 0, 0, 0}, 1, "2005/1/1 23:59:59"},
      {{2005, 1, 1, 0, 0, 0}, 1, "2004/12/31 23:59:59"},
      {{2004, 3, 1, 0, 0, 0}, 1, "2004/2/29 23:59:59"},  // leap year
      {{2100, 3, 1, 0, 0, 0}, 1, "2100/2/28 23:59:59"},  // a century is no leap year
      {{2000, 3, 1, 0, 0, 5}, 10, "2000/2/29 23:59:55"},  // but 2000 is
      {{2005, 13, 1, 0, 0, 0}, 0, "2006/1/1 00:00:00"},   // fields out of range normalise
      {{2005, 1, 0, 0, 0, 0}, 0, "2004/12/31 00:00:00"},
      {{2005, 1, 1, 25, 61, 61}, 0, "2005/1/2 02:02:01"},
      {{2005, 0, 1, 0, 0, 0}, 0, "2004/12/1 00:00:00"},
      {{2026, 3, 29, 2, 30, 0}, 3600, "2026/3/29 01:30:00"},  // a DST change elsewhere is just a day
      {{1970, 1, 1, 0, 0, 10}, 10, "1970/1/1 00:00:00"},
      {{3000, 12, 31, 23, 59, 59}, 1, "3000/12/31 23:59:58"},
      {{0, 0, 0, 0, 0, 0}, 1, ""},          // all zeros
      {{1969, 12, 31, 23, 59, 59}, 1, ""},  // before 1970
      {{3001, 1, 1, 0, 0, 0}, 1, ""},       // after 3000
      {{2005, 2147483647, 1, 0, 0, 0}, 1, ""},
  };
  for (const auto& c : cases) {
    const auto got = subtractSeconds(c.in, c.seconds);
    SCOPED_TRACE(formatCivil(c.in));
    if (*c.out == '\0') {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(formatCivil(*got), c.out);
    }
  }
}

TEST(CivilTime, SecondsRoundTripOverCenturies) {
  // The step is about 97 days less 97 seconds, so both the date and the time of day change from
  // one sample to the next.
  for (long long s = 0; s < 32535215999LL; s += 86399LL * 97) {
    const CivilTime t = civilFromSeconds(s);
    ASSERT_EQ(civilSeconds(t), s) << formatCivil(t);
  }
  EXPECT_EQ(civilSeconds({1970, 1, 1, 0, 0, 0}), 0);
  // A fixed value catches an error that both functions share and that would cancel out in the
  // round trip.
  EXPECT_EQ(civilSeconds({2005, 1, 2, 3, 4, 5}), 1104635045);
}

}  // namespace
}  // namespace zadezi
