/*
 * Reads the wall clock and adds durations while keeping nanos within 0..999'999'999.
 */
#include "secure/instant.h"

#include <ctime>

namespace velko::secure {

Instant Instant::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Instant{static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec), 0};
}

Instant Instant::Add(int64_t add_seconds, int64_t add_nanos) const {
  // C++ % and / truncate toward zero: with nanos 0 and add_nanos -1'500'000'000 this gives
  // -500'000'000 and -1, and the single correction below yields -2 seconds plus 500'000'000.
  int64_t total_nanos = static_cast<int64_t>(nanos) + add_nanos % 1'000'000'000;
  int64_t total_seconds = seconds + add_seconds + add_nanos / 1'000'000'000;
  if (total_nanos < 0) {
    total_nanos += 1'000'000'000;
    --total_seconds;
  } else if (total_nanos >= 1'000'000'000) {
    total_nanos -= 1'000'000'000;
    ++total_seconds;
  }
  return Instant{total_seconds, static_cast<int32_t>(total_nanos), offset_minutes};
}

}  // namespace velko::secure
