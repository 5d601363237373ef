// The log writer's time stamps as a forked child makes them, without the C
// library's time-zone code. The writer's sources are built into this test:
// the stamp functions are internal to libzanto_log.
#include <ctime>
#include <string>

#include "log_test_support.h"
#include "zanto/log/log_file.h"

namespace {

// A forked child stamps its lines from a zone offset by arithmetic alone:
// the same text as strftime of the C library's broken-down time, over leap
// days, century years, times before 1970 and far ahead, east and west.
TEST(LogTimeStamps, StampAtAZoneOffsetIsTheCLibrarysStamp) {
  struct Case {
    time_t seconds;
    long utcOffset;
  };
  const Case cases[] = {
      {0, 0},
      {-1, 0},                                // 1969-12-31 23:59:59
      {951'782'399, 0},                       // 2000-02-28 23:59:59: a century year that leaps
      {951'782'400, 0},                       // 2000-02-29
      {4'107'542'399, 0},                     // 2100-02-28 23:59:59: one that does not
      {4'107'542'400, 0},                     // 2100-03-01
      {1'709'164'800, 14 * 3'600},            // 2024-02-29 in the easternmost zone
      {1'709'164'800, -12 * 3'600},           // ...and in the westernmost
      {1'700'000'000, -(3 * 3'600 + 1'800)},  // half an hour off the hour
      {1'700'000'000, 5 * 3'600 + 2'700},     // three quarters
      {-2'208'988'800, 0},                    // 1900-01-01
      {-62'135'596'801, 0},                   // 0000-12-31 23:59:59
      {253'402'300'799, 0},                   // 9999-12-31 23:59:59
  };
  for (const Case& c : cases) {
    char stamp[zanto::log::kStampBytes];
    zanto::log::formatStampAtOffset(c.seconds, c.utcOffset, stamp);
    EXPECT_EQ(stamp, stampOf(c.seconds + c.utcOffset, gmtime_r)) << c.seconds << " at " << c.utcOffset;
  }
  // Every day of 1999 to 2001, each at another time of day.
  constexpr time_t kFrom = 915'148'800;  // 1999-01-01
  constexpr time_t kStep = 86'400 + 3'661;
  for (time_t t = kFrom; t < kFrom + 3 * 366 * 86'400; t += kStep) {
    char stamp[zanto::log::kStampBytes];
    zanto::log::formatStampAtOffset(t, 0, stamp);
    ASSERT_EQ(stamp, stampOf(t, gmtime_r)) << t;
  }
}

}  // namespace
