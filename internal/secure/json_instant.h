#pragma once
// RFC 3339 date-time text of instants, as JSON carries them.

#include <optional>
#include <string>
#include <string_view>

#include "secure/error.h"
#include "secure/instant.h"

namespace velko::secure::json_detail {

// The longest text PutInstantText writes: 2006-01-02T15:04:05.999999999-07:00.
inline constexpr size_t kMaxInstantText = 35;

// Writes e.g. 2025-01-01T12:00:00.5Z or ...T12:00:00+02:00 (nanoseconds without trailing
// zeros, "Z" for a zero offset) at `out` and returns the end. Fails for a year outside
// 0..9999 or an offset of 24 hours or more, which RFC 3339 cannot express.
Result<char*> PutInstantText(char* out, const Instant& instant);

// Parses YYYY-MM-DDTHH:MM:SS[.digits](Z|+hh:mm|-hh:mm) with every part range-checked;
// digits past the ninth of the fraction are ignored and the offset is kept.
std::optional<Instant> ParseInstantText(std::string_view text);

}  // namespace velko::secure::json_detail
