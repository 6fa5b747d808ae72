#pragma once
// An instant: a point in time with nanosecond resolution and the UTC offset its
// text carried. Years 1..9999 fit comfortably in int64 seconds, unlike
// std::chrono::system_clock's nanosecond range.

#include <compare>
#include <cstdint>

namespace velko::secure {

struct Instant {
  // Seconds since 1970-01-01T00:00:00Z of 0001-01-01T00:00:00Z, the zero instant.
  static constexpr int64_t kZeroSeconds = -62135596800;

  int64_t seconds = kZeroSeconds;  // Unix seconds of the point in time (UTC)
  int32_t nanos = 0;               // 0..999'999'999
  int32_t offset_minutes = 0;      // the zone offset to show when written

  static Instant Now();  // the current time in UTC (offset zero)

  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  // The same point in time plus a duration; the offset is kept.
  Instant Add(int64_t add_seconds, int64_t add_nanos = 0) const;
  // Order and equality of points in time, whatever the offsets.
  std::strong_ordering Compare(const Instant& other) const {
    if (auto c = seconds <=> other.seconds; c != 0) return c;
    return nanos <=> other.nanos;
  }
  bool Before(const Instant& other) const { return Compare(other) < 0; }
  bool After(const Instant& other) const { return Compare(other) > 0; }
  // Field-wise: the same point in time and the same offset.
  friend bool operator==(const Instant&, const Instant&) = default;
};

}  // namespace velko::secure
