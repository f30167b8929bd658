// At: a local time written as its calendar fields, for the server's tests of dates and logs.
// Header only; any thread.
#pragma once

#include "server/local_time.h"

namespace quay::testing {

inline LocalTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  LocalTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  t.millisecond = static_cast<uint16_t>(ms);
  return t;
}

}  // namespace quay::testing
