#pragma once
// IP prefixes in CIDR text: an address, "/" and a decimal length.

#include <array>
#include <cstdint>
#include <string_view>

#include "secure/error.h"

namespace velko::network {

struct Prefix {
  std::array<uint8_t, 16> address{};  // IPv4 uses the first 4 bytes; the rest stay zero
  int bits = 0;                       // 0..32 for IPv4, 0..128 for IPv6
  bool v6 = false;

  bool operator==(const Prefix&) const = default;
};

// Exact parser: IPv4 as four decimal fields 0..255 without leading zeros; IPv6 in
// the RFC 4291 text forms ("::", dotted IPv4 tail) without a zone; the length is
// mandatory, decimal, without sign or leading zero. The address is not masked.
Result<Prefix> ParsePrefix(std::string_view text);

// ::ffff:a.b.c.d: first 80 bits zero, next 16 bits one.
bool IsIPv4Mapped(const Prefix& prefix);

// The same prefix with every address bit beyond its length cleared.
Prefix Masked(Prefix prefix);

}  // namespace velko::network
