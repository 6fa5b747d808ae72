#pragma once
// UTF-8 validity as the JSON writer and reader apply it: a byte that does not start a
// complete, shortest-form sequence of a scalar value is invalid on its own, so each such
// byte is replaced by U+FFFD separately.

#include <cstddef>
#include <cstdint>

namespace velko::secure::json_detail {

// Length (2 to 4) of the valid multi-byte sequence at p, with n > 0 bytes available and
// p[0] >= 0x80; 0 when p[0] starts no valid sequence.
inline size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 excludes overlong forms, ED excludes the surrogates.
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    return n >= 3 && in(p[1], low, high) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 excludes overlong forms, F4 caps the range at U+10FFFF.
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    return n >= 4 && in(p[1], low, high) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace velko::secure::json_detail
