/*
 * Checks ParsePrefix, which reads IPv4 or IPv6 prefix text into a Prefix without clearing host
 * bits, and Masked, which clears every bit past the length. Expected prefixes are built from
 * numbers by the V4 and V6 helpers, not by the parser. Parse errors have the form invalid prefix
 * "<text>": <fault>.
 */
#include "network/prefix.h"

#include <gtest/gtest.h>

#include <string>

#include "prefix_testing.h"

namespace velko::network {
namespace {

struct ValidCase {
  const char* text;
  Prefix want;
};

TEST(ParsePrefix, ReadsEveryTextFormWithoutMasking) {
  const ValidCase cases[] = {
      {"0.0.0.0/0", V4({0, 0, 0, 0}, 0)},
      {"255.255.255.255/32", V4({255, 255, 255, 255}, 32)},
      {"192.0.2.66/24", V4({192, 0, 2, 66}, 24)},
      {"10.0.0.1/8", V4({10, 0, 0, 1}, 8)},
      {"::/0", V6({0, 0, 0, 0, 0, 0, 0, 0}, 0)},
      {"::1/128", V6({0, 0, 0, 0, 0, 0, 0, 1}, 128)},
      {"1::/16", V6({1, 0, 0, 0, 0, 0, 0, 0}, 16)},
      {"1::8/100", V6({1, 0, 0, 0, 0, 0, 0, 8}, 100)},
      {"2001:DB8::66/64", V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x66}, 64)},
      {"1:2:3:4:5:6:7:8/128", V6({1, 2, 3, 4, 5, 6, 7, 8}, 128)},
      {"1:2:3:4:5:6:7::/128", V6({1, 2, 3, 4, 5, 6, 7, 0}, 128)},
      {"::2:3:4:5:6:7:8/128", V6({0, 2, 3, 4, 5, 6, 7, 8}, 128)},
      {"1:2::7:8/9", V6({1, 2, 0, 0, 0, 0, 7, 8}, 9)},
      {"0000:0:0:0:0:ffff:c000:0242/120", V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x242}, 120)},
      {"::ffff:192.0.2.66/128", V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x242}, 128)},
      {"::192.0.2.66/96", V6({0, 0, 0, 0, 0, 0, 0xc000, 0x242}, 96)},
      {"1:2:3:4:5:6:255.0.2.1/127", V6({1, 2, 3, 4, 5, 6, 0xff00, 0x201}, 127)},
      {"1::5:6:0.0.0.0/1", V6({1, 0, 0, 0, 5, 6, 0, 0}, 1)},
  };
  for (const ValidCase& c : cases) {
    auto parsed = ParsePrefix(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
}

// Refuses leading zeros in octets and lengths, signs, spaces, zones, brackets, hex octets, and
// groups longer than four digits. It also refuses nine groups, and "::" where eight groups are
// already present. An IPv4 tail not at the end is refused, as is any length past 32 or 128.
TEST(ParsePrefix, RefusesMalformedText) {
  const char* cases[] = {
      // IPv4 and the length
      "", "192.0.2.66", "192.0.2.66/", "/24", "192.0.2.66/33", "192.0.2.066/32", "192.0.2.66/08", "192.0.2.66/00",
      "192.0.2.66/+8", "192.0.2.66/-1", "192.0.2.66/ 8", " 192.0.2.66/8", "192.0.2.66/8 ", "192.0.2.66/1000",
      "192.0.2.66/99999999999999999999", "192.0.2.66/24/24", "192.0.2/24", "192.0.2.1.5/24", "256.0.0.0/8",
      "1.2.3.4./8", ".1.2.3.4/8", "1..3.4/8", "0x1.2.3.4/8", "1.2.3.a/8", "1.2.3.4%eth0/8",
      // IPv6
      "2001:db8::/129", "fe80::1%eth0/64", "fe80::1%/64", "2001:db8::1::/64", ":::/0", ":/0", ":1::/16", "1:/16",
      "1::2:/16", "12345::/16", "::g/16", "1:2:3:4:5:6:7/112", "1:2:3:4:5:6:7:8:9/128", "1:2:3:4:5:6:7:8::/128",
      "::1:2:3:4:5:6:7:8/128", "1:2:3:4:5:6:7::8/128", "::ffff:1.2.3.04/128", "::ffff:1.2.3/128",
      "::1.2.3.4:5/128", "::1.2.3.4.5/128", "1:2:3:4:5:6:7:1.2.3.4/128", "1.2.3.4::/128", "[::1]/128",
      "::/-0", "::/0128",
  };
  for (const char* text : cases) EXPECT_FALSE(ParsePrefix(text)) << text;
}

// A leading zero in the length ("08") is a distinct fault from a length out of range.
TEST(ParsePrefix, ErrorNamesTheTextAndTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.66/33", "invalid prefix \"192.0.2.66/33\": prefix length out of range"},
      {"192.0.2.66", "invalid prefix \"192.0.2.66\": missing prefix length"},
      {"192.0.2.66/08", "invalid prefix \"192.0.2.66/08\": invalid prefix length"},
      {"192.0.2.066/32", "invalid prefix \"192.0.2.066/32\": invalid IPv4 address"},
      {"fe80::1%eth0/64", "invalid prefix \"fe80::1%eth0/64\": zones are not allowed"},
      {"1::2::3/64", "invalid prefix \"1::2::3/64\": invalid IPv6 address"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = ParsePrefix(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

// For example, /29 keeps 5 bits of 255, giving 248. For IPv6, /33 keeps one bit of the third
// group, so 0xffff becomes 0x8000. /0 zeroes the whole address, and a full length changes nothing.
TEST(Masked, ClearsEveryBitBeyondTheLength) {
  const std::pair<Prefix, Prefix> cases[] = {
      {V4({192, 0, 2, 66}, 24), V4({192, 0, 2, 0}, 24)},
      {V4({192, 0, 2, 255}, 29), V4({192, 0, 2, 248}, 29)},
      {V4({10, 255, 255, 255}, 0), V4({0, 0, 0, 0}, 0)},
      {V4({192, 0, 2, 66}, 32), V4({192, 0, 2, 66}, 32)},
      {V6({0x2001, 0xdb8, 0xffff, 0, 0, 0, 0, 0x66}, 33), V6({0x2001, 0xdb8, 0x8000, 0, 0, 0, 0, 0}, 33)},
      {V6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}, 127),
       V6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xfffe}, 127)},
      {V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x66}, 128), V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x66}, 128)},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(Masked(input), want) << input;
}

}  // namespace
}  // namespace velko::network
