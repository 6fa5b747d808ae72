/*
 * Checks how New turns a Definitions record of blocked domains and networks into a policy holding
 * a set of domain strings and a list of prefixes, and that Validate reports exactly the same
 * error. For domains, a case fault (text that differs from its lower case) is found before a label
 * fault, which is found before a character fault. For networks, each prefix is masked to its
 * length, and IPv4-mapped prefixes become IPv4. The entry-count limit is checked before any entry.
 * Domains are judged before networks, and the first failing entry gives the error.
 */
#include "network/network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/lower_case.h"
#include "prefix_testing.h"

namespace velko::network {
namespace {

using model::Definitions;
using Texts = std::vector<std::string>;

// Only non-empty lists are assigned, so an empty argument leaves that field as a
// default-constructed Definitions has it.
Definitions Record(Texts domains, Texts networks = {}) {
  Definitions defs;
  if (!domains.empty()) defs.BlockedDomains = std::move(domains);
  if (!networks.empty()) defs.BlockedNetworks = std::move(networks);
  return defs;
}

// New's error, checked to be also Validate's; empty when both accept.
std::string ErrorOf(const Definitions& defs) {
  auto policy = New(defs);
  // Empty on success, otherwise the message of New's error.
  std::string error = policy ? "" : policy.error().message();
  auto validated = Validate(defs);
  // A mismatch with Validate fails the test, but New's error is still returned, so the caller's
  // own check still runs.
  EXPECT_EQ(validated ? "" : validated.error().message(), error);
  return error;
}

// Uses the standard UTF-8 lengths: one byte below 0x80, two below 0x800, three below 0x10000, and
// four above that. For example, 0x100 gives 0xC0|4 = 0xC4, then 0x80|0 = 0x80.
std::string EncodeUTF8(char32_t c) {
  // The cast keeps only the low eight bits, so each lead or continuation byte is fully formed by
  // the OR before it is narrowed.
  auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) return {byte(c)};
  if (c < 0x800) return {byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F))};
  if (c < 0x10000) return {byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
  return {byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
}

// Labels of 63, 63, 63 and the rest bytes, joined by dots, for a domain of `size` bytes.
std::string DomainOfSize(size_t size) {
  // The prefix is 3 × 63 label bytes plus 3 dots, which is 192 bytes, so size must be at least
  // 192. For 253 the last label has 61 bytes, and for 254 it has 62. Every label stays within 63,
  // so the only difference between the two is the total length.
  std::string domain = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
  return domain + std::string(size - domain.size(), 'd');
}

struct DomainCase {
  std::string domain;
  std::string error;  // empty: accepted
};

// Each domain is judged alone. Upper-case letters from any script, in any UTF-8 length, give the
// case error. Lower-case or caseless non-ASCII text, and malformed UTF-8, fall through to the
// ASCII error.
TEST(PolicyNew, JudgesEachDomain) {
  const std::string bad_case = "invalid blocked domain";
  const std::string bad_label = "invalid domain label";
  const std::string not_ascii = "domain must use ASCII/punycode";
  const DomainCase cases[] = {
      {"example.com", ""},
      {"localhost", ""},
      {"192.0.2.1", ""},
      {"xn--bcher-kva.example", ""},
      {"a-b.c-d", ""},
      {std::string(63, 'x') + ".com", ""},
      {DomainOfSize(253), ""},
      {"", bad_case},
      {"Example.com", bad_case},
      {DomainOfSize(254), bad_case},
      {"b\xC3\x9C" "cher.de", bad_case},      // U+00DC, Latin capital U with diaeresis
      {"\xC7\x85" "a.com", bad_case},         // U+01C5, title case
      {"\xC4\xB0" "stanbul", bad_case},       // U+0130, capital I with dot above
      {"\xCE\xA3" "igma", bad_case},          // U+03A3, Greek capital sigma
      {"\xF0\x90\x90\x80" ".org", bad_case},  // U+10400, Deseret capital long I
      {"-Upper.com", bad_case},               // case is tested before labels
      {".example.com", bad_label},
      {"example.com.", bad_label},
      {"example..com", bad_label},
      {".", bad_label},
      {std::string(64, 'x') + ".com", bad_label},
      {"-example.com", bad_label},
      {"example-.com", bad_label},
      {"a.-b", bad_label},
      {"a_b..com", bad_label},  // labels are tested before characters
      {"a_b.com", not_ascii},
      {"a b.com", not_ascii},
      {"b\xC3\xBC" "cher.de", not_ascii},     // U+00FC, lower case
      {"\xCF\x83" "igma", not_ascii},         // U+03C3, Greek small sigma
      {"stra\xC3\x9F" "e.de", not_ascii},     // U+00DF has no simple lower-case change
      {"\xF0\x90\x90\xA8" ".org", not_ascii},  // U+10428, Deseret small long I
      {"\xC3", not_ascii},                    // truncated sequence
      {"\xC1\x81" "b", not_ascii},            // overlong "A" is not an upper-case letter
      {"\xED\xA0\x80" "a", not_ascii},        // encoded surrogate
      {"\xFF" "a", not_ascii},
  };
  // The domain is streamed on failure so the failing case can be identified.
  for (const DomainCase& c : cases) EXPECT_EQ(ErrorOf(Record({c.domain})), c.error) << c.domain;
}

// Long labels are scanned eight bytes at a time: a fault must be found at every
// position of a word, and the edges of the allowed ranges must stay allowed.
TEST(PolicyNew, FindsABadByteAtAnyPositionOfALongLabel) {
  // Holds the ends of each allowed range ('a', 'z', '0', '9' and '-') in 25 bytes, which is three
  // full eight-byte words plus one tail byte.
  const std::string edges = "az09-az09-az09-az09-az09z";
  // The unchanged label must pass, so the boundary characters themselves are accepted.
  ASSERT_EQ(ErrorOf(Record({edges + "." + edges})), "");
  // Most entries sit just outside an allowed range: '/' and ':' around the digits, '`' and '{'
  // around the lower-case letters, ',' below '-', and '@' and '[' around the upper-case letters.
  // Control bytes, high bytes and NUL are also included.
  const char bad_bytes[] = {'_', '/', ':', '`', '{', ',', '@', '[', ' ', '\x7f', '\x80', '\xff', '\0',
                           '\xe1', '\xae'};  // the last two are "a" and "." with the high bit set
  for (size_t position = 0; position < edges.size(); ++position) {
    for (char bad : bad_bytes) {
      std::string label = edges;
      // std::string keeps an embedded NUL, so the label length stays 25 even for '\0'.
      label[position] = bad;
      // The bad label follows a good one, so the check has to reach labels after the first.
      EXPECT_EQ(ErrorOf(Record({"example." + label})), "domain must use ASCII/punycode")
          << "byte " << int(static_cast<unsigned char>(bad)) << " at " << position;
    }
    // A single 'Q' must give the case error at every position, because case is judged before
    // characters.
    std::string upper = edges;
    upper[position] = 'Q';
    EXPECT_EQ(ErrorOf(Record({upper})), "invalid blocked domain") << position;
  }
}

// Each code point is wrapped between 'x' and 'y', so a multi-byte sequence never starts or ends
// the text. Neighbouring pairs such as 0x0100/0x0101 and 0x0136/0x0137 probe alternating ranges,
// and 0x10FFFF is the highest code point.
TEST(EqualsOwnLowerCase, FollowsTheUnicodeTableAtItsEdges) {
  struct {
    char32_t code_point;
    bool upper;
  } const cases[] = {
      {U'@', false},     {U'A', true},      {U'Z', true},      {U'[', false},     {0x00D7, false},
      {0x00DE, true},    {0x0100, true},    {0x0101, false},   {0x0136, true},    {0x0137, false},
      {0x0178, true},    {0x0179, true},    {0x017A, false},   {0x0345, false},   {0x1E9E, true},
      {0x2126, true},    {0xFF21, true},    {0xFF41, false},   {0x1E921, true},   {0x1E922, false},
      {0x10FFFF, false},
  };
  for (const auto& c : cases) {
    // A code point marked upper makes the text differ from its lower case, so the expected result
    // is the negation of upper.
    EXPECT_EQ(EqualsOwnLowerCase("x" + EncodeUTF8(c.code_point) + "y"), !c.upper)
        << std::hex << static_cast<uint32_t>(c.code_point);
  }
}

TEST(PolicyNew, StoresDomainsAsGivenAndOnce) {
  // The third entry repeats the first. The set keeps one copy, with its text unchanged.
  auto policy = New(Record({"example.com", "a.example", "example.com"}));
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(policy->domains, (std::unordered_set<std::string>{"example.com", "a.example"}));
  EXPECT_TRUE(policy->networks.empty());
}

TEST(PolicyNew, EmptyRecordGivesEmptyPolicy) {
  auto policy = New(Definitions{});
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_TRUE(policy->domains.empty());
  EXPECT_TRUE(policy->networks.empty());
}

TEST(PolicyNew, MasksNetworksAndUnmapsIPv4MappedOnesInRecordOrder) {
  const std::pair<const char*, Prefix> cases[] = {
      {"192.0.2.66/24", V4({192, 0, 2, 0}, 24)},
      {"2001:db8::66/64", V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, 64)},
      {"192.0.2.66/32", V4({192, 0, 2, 66}, 32)},
      {"2001:db8::66/128", V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x66}, 128)},
      {"::ffff:192.0.2.66/120", V4({192, 0, 2, 0}, 24)},
      {"::ffff:192.0.2.66/128", V4({192, 0, 2, 66}, 32)},
      {"::ffff:0:0/96", V4({0, 0, 0, 0}, 0)},
      {"0:0:0:0:0:FFFF:c000:0242/100", V4({192, 0, 0, 0}, 4)},
      {"::fffe:192.0.2.66/120", V6({0, 0, 0, 0, 0, 0xfffe, 0xc000, 0x200}, 120)},  // not mapped
      {"::192.0.2.66/128", V6({0, 0, 0, 0, 0, 0, 0xc000, 0x242}, 128)},  // IPv4-compatible, not mapped
      {"192.0.2.1/24", V4({192, 0, 2, 0}, 24)},
      {"192.0.2.2/24", V4({192, 0, 2, 0}, 24)},
  };
  // The texts and expected prefixes are split into parallel lists, so a single New call sees every
  // case in order.
  Texts texts;
  std::vector<Prefix> want;
  for (const auto& [text, prefix] : cases) {
    texts.push_back(text);
    want.push_back(prefix);
  }
  auto policy = New(Record({}, texts));
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(policy->networks, want);
}

// A mapped prefix shorter than /96, including /0, is refused even though it parses. Parse errors
// pass through unchanged with the quoted text.
TEST(PolicyNew, RefusesBadNetworks) {
  const std::pair<const char*, const char*> cases[] = {
      {"::ffff:192.0.2.66/95", "IPv4-mapped prefixes must be /96 or more specific"},
      {"::ffff:0:0/0", "IPv4-mapped prefixes must be /96 or more specific"},
      {"192.0.2.66/33", "invalid prefix \"192.0.2.66/33\": prefix length out of range"},
      {"192.0.2.66", "invalid prefix \"192.0.2.66\": missing prefix length"},
  };
  // Each bad text follows a valid network, so the error must come from the second entry.
  for (const auto& [text, error] : cases) EXPECT_EQ(ErrorOf(Record({"ok.example"}, {"192.0.2.0/24", text})), error);
}

TEST(PolicyNew, FirstFailureWinsAndDomainsComeBeforeNetworks) {
  // "Bad.example" fails on case before the later bad-character entry is judged.
  EXPECT_EQ(ErrorOf(Record({"ok.example", "Bad.example", "bad_char.example"})), "invalid blocked domain");
  // With the order reversed, the character error wins, so order is by entry and not by kind of
  // check.
  EXPECT_EQ(ErrorOf(Record({"bad_char.example", "Bad.example"})), "domain must use ASCII/punycode");
  // The domain error is reported even though the network list is also invalid.
  EXPECT_EQ(ErrorOf(Record({"a.example", "b.example", "a..example"}, {"not a prefix"})), "invalid domain label");
  // The short mapped prefix fails before the unparsable "nope" is reached.
  EXPECT_EQ(ErrorOf(Record({}, {"192.0.2.0/24", "::ffff:0:0/1", "nope"})),
            "IPv4-mapped prefixes must be /96 or more specific");
}

TEST(PolicyNew, EntryCountLimits) {
  Texts domains, networks;
  for (int i = 0; i < 100000; ++i) {
    domains.push_back("d" + std::to_string(i) + ".example");
    // i/65536, i/256%256 and i%256 give each i its own /32. For example, 70000 gives 10.1.17.112.
    networks.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                       std::to_string(i % 256) + "/32");
  }
  auto at_limit = New(Record(domains, networks));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->domains.size(), 100000u);
  EXPECT_EQ(at_limit->networks.size(), 100000u);

  const std::string too_large = "network policy too large";
  Texts valid_domains = domains;
  valid_domains.push_back("one-more.example");
  // 100001 domains are refused even though every one is valid.
  EXPECT_EQ(ErrorOf(Record(valid_domains, networks)), too_large);
  Texts valid_networks = networks;
  valid_networks.push_back("192.0.2.0/24");
  EXPECT_EQ(ErrorOf(Record(domains, valid_networks)), too_large);
  // The count is tested before any entry is looked at.
  Texts bad_domains = domains;
  bad_domains.front() = "BAD";
  bad_domains.push_back("x");
  EXPECT_EQ(ErrorOf(Record(bad_domains, {})), too_large);
  // A single bad domain alongside 100001 networks still gives the size error, so the network count
  // is checked before the first domain.
  EXPECT_EQ(ErrorOf(Record({"BAD"}, valid_networks)), too_large);
}

}  // namespace
}  // namespace velko::network
