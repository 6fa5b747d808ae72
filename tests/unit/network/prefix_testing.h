#pragma once
// Builds expected prefixes from numbers, independently of the parser, and prints them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

#include "network/prefix.h"

namespace velko::network {

inline Prefix V4(std::array<uint8_t, 4> bytes, int bits) {
  Prefix prefix;
  std::copy(bytes.begin(), bytes.end(), prefix.address.begin());
  prefix.bits = bits;
  return prefix;
}

inline Prefix V6(std::array<uint16_t, 8> groups, int bits) {
  Prefix prefix;
  prefix.v6 = true;
  for (size_t i = 0; i < groups.size(); ++i) {
    prefix.address[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    prefix.address[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  prefix.bits = bits;
  return prefix;
}

// gtest prints failing prefixes with this: family, bytes in hex, length.
inline std::ostream& operator<<(std::ostream& out, const Prefix& prefix) {
  out << (prefix.v6 ? "v6 " : "v4 ");
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < (prefix.v6 ? 16u : 4u); ++i)
    out << kDigits[prefix.address[i] >> 4] << kDigits[prefix.address[i] & 15];
  return out << '/' << prefix.bits;
}

}  // namespace velko::network
