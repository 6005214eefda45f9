// Instants given as local civil times, for tests of daily files and
// midnight, whatever the machine's zone.
#pragma once

#include <ctime>

#include "common/time.h"

namespace tessaro::testing {

inline Time LocalTime(int y, int mon, int d, int h, int mi, int s, int ms) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return Time::FromUnix(::mktime(&tm), int64_t{ms} * 1'000'000);
}

}  // namespace tessaro::testing
