// The JSON writing rules: escaping, numbers, instants, lists, omitted fields, the indented form.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "secure/json.h"
#include "json_sample.h"

namespace velko::secure {
namespace {

using json_test::Inner;
using json_test::Sample;
using json_test::Sparse;

// Records a failure when encoding fails and returns an empty string, so the caller's comparison
// fails too instead of stopping the test; the streamed error() is evaluated only when the check
// fails.
template <class T>
std::string Compact(const T& value) {
  auto text = EncodeCompact(value);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

struct TextCase {
  const char* name;
  std::string text;
  std::string json;
};

TEST(JsonWrite, TextEscapes) {
  const TextCase cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<b>&", R"("\u003cb\u003e\u0026")"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"slash, DEL and non-ASCII as is", "/\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"/\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"stray byte", "a\xFF" "b", R"("a\ufffdb")"},
      {"truncated sequence", "\xC3", R"("\ufffd")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"valid U+FFFD kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  // All three writers must escape text identically; the reply form differs only by its trailing
  // line feed.
  for (const auto& c : cases) {
    EXPECT_EQ(Compact(c.text), c.json) << c.name;
    EXPECT_EQ(*EncodeIndented(c.text), c.json) << c.name;
    EXPECT_EQ(*EncodeReply(c.text), c.json + "\n") << c.name;
  }
}

// Integers print in full at both 64-bit extremes, with no quotes or exponent.
TEST(JsonWrite, Numbers) {
  EXPECT_EQ(Compact(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(Compact(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Compact(int64_t{0}), "0");
  EXPECT_EQ(Compact(-12), "-12");
  EXPECT_EQ(Compact(true), "true");
}

struct InstantCase {
  Instant instant;
  const char* text;
};

// Fractions keep only the digits needed: 500000000 ns gives ".5", 120000000 gives ".12" and 1
// gives nine digits. The third field is the offset in minutes, added to the UTC time: 120 turns
// 00:00 into 02:00+02:00, and -90 moves back across the year to 22:30-01:30.
TEST(JsonWrite, Instants) {
  constexpr int64_t k2025 = 1735689600;  // 2025-01-01T00:00:00Z
  const InstantCase cases[] = {
      {Instant{}, "0001-01-01T00:00:00Z"},
      {Instant{k2025, 0, 0}, "2025-01-01T00:00:00Z"},
      {Instant{k2025 + 43200, 500'000'000, 0}, "2025-01-01T12:00:00.5Z"},
      {Instant{k2025, 120'000'000, 0}, "2025-01-01T00:00:00.12Z"},
      {Instant{k2025, 1, 0}, "2025-01-01T00:00:00.000000001Z"},
      {Instant{k2025, 0, 120}, "2025-01-01T02:00:00+02:00"},
      {Instant{k2025, 0, -90}, "2024-12-31T22:30:00-01:30"},
      {Instant{k2025, 0, 23 * 60 + 59}, "2025-01-01T23:59:00+23:59"},
      {Instant{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
      {Instant{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
      {Instant{253402300799, 999'999'999, 0}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compact(c.instant), std::string("\"") + c.text + "\"") << c.text;
  }
}

// Offsets of a full day or more, and years outside 0 to 9999, make encoding fail, also when the
// year is reached only through the offset; this holds both for a bare instant and inside a record.
TEST(JsonWrite, InstantsWithoutRfc3339FormFail) {
  const Instant cases[] = {
      Instant{0, 0, 24 * 60},
      Instant{0, 0, -24 * 60},
      Instant{253402300800, 0, 0},         // 10000-01-01
      Instant{-62167219201, 0, 0},         // year -1
      Instant{253402300799, 0, 60},        // year 10000 once the offset is applied
      Instant{std::numeric_limits<int64_t>::min(), 0, 0},
  };
  for (const auto& instant : cases) {
    EXPECT_FALSE(EncodeCompact(instant).has_value()) << instant.seconds << " " << instant.offset_minutes;
    Sample sample;
    // Adds a nested list element so the failing member sits inside a fuller record in the indented
    // form.
    sample.inners.emplace().push_back({});
    sample.at = instant;
    EXPECT_FALSE(EncodeIndented(sample).has_value()) << instant.seconds;
  }
}

// An unset optional writes null while the plain vector writes []; once set, the same empty
// optionals write "", [] and {}.
TEST(JsonWrite, RecordInDeclarationOrderWithNullAndEmptyLists) {
  Sample sample;
  sample.text = "t";
  sample.count = 7;
  EXPECT_EQ(Compact(sample),
            R"({"text":"t","kept":false,"count":7,"delta":0,"small":0,"at":"0001-01-01T00:00:00Z",)"
            R"("bytes":null,"list":null,"plain":[],"map":null,"inner":{"name":"","value":0},"inners":null})");
  sample.bytes = "";
  sample.list.emplace();
  sample.map.emplace();
  sample.inners.emplace();
  EXPECT_EQ(Compact(sample),
            R"({"text":"t","kept":false,"count":7,"delta":0,"small":0,"at":"0001-01-01T00:00:00Z",)"
            R"("bytes":"","list":[],"plain":[],"map":{},"inner":{"name":"","value":0},"inners":[]})");
}

// An engaged but empty optional is still left out, so omission judges the contents; the instant
// stays even at its default.
TEST(JsonWrite, OmitEmptyLeavesOutEveryEmptyKindButInstants) {
  Sparse sparse;
  EXPECT_EQ(Compact(sparse), R"({"at":"0001-01-01T00:00:00Z"})");
  sparse.bytes = "";
  sparse.list.emplace();
  EXPECT_EQ(Compact(sparse), R"({"at":"0001-01-01T00:00:00Z"})");

  // Aggregate initialization fills Sparse's members in declaration order, from text through map.
  sparse = Sparse{"x", true, 1, -1, Instant{}, "\x01", std::vector<std::string>{"a"}, {"b"}, {{"k", "v"}}};
  EXPECT_EQ(Compact(sparse),
            R"({"text":"x","kept":true,"count":1,"delta":-1,"at":"0001-01-01T00:00:00Z","bytes":"AQ==",)"
            R"("list":["a"],"plain":["b"],"map":{"k":"v"}})");
}

// Keys sort by byte value: "<" (0x3C) comes before "B" (0x42), which comes before "a" and "b", and
// the two-byte é (first byte 0xC3) comes last; the escaped "<" key still sorts by its raw byte.
TEST(JsonWrite, MapMembersSortedByKeyBytes) {
  const std::map<std::string, int> map = {{"b", 1}, {"a", 2}, {"\xC3\xA9", 3}, {"B", 4}, {"<", 5}};
  EXPECT_EQ(Compact(map), "{\"\\u003c\":5,\"B\":4,\"a\":2,\"b\":1,\"\xC3\xA9\":3}");
}

// The indented form indents two spaces per level, puts ": " after each key, keeps empty containers
// as {} or [] on one line and ends without a line feed.
TEST(JsonWrite, IndentedForm) {
  Sample sample;
  sample.list = std::vector<std::string>{"a", "b"};
  sample.map.emplace();
  sample.inners = std::vector<Inner>{{"n", 1}};
  sample.plain = {1};
  EXPECT_EQ(*EncodeIndented(sample),
            "{\n"
            "  \"text\": \"\",\n"
            "  \"kept\": false,\n"
            "  \"count\": 0,\n"
            "  \"delta\": 0,\n"
            "  \"small\": 0,\n"
            "  \"at\": \"0001-01-01T00:00:00Z\",\n"
            "  \"bytes\": null,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"plain\": [\n"
            "    1\n"
            "  ],\n"
            "  \"map\": {},\n"
            "  \"inner\": {\n"
            "    \"name\": \"\",\n"
            "    \"value\": 0\n"
            "  },\n"
            "  \"inners\": [\n"
            "    {\n"
            "      \"name\": \"n\",\n"
            "      \"value\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(*EncodeIndented(std::vector<int>{}), "[]");
  EXPECT_EQ(*EncodeIndented(std::map<std::string, std::map<std::string, int>>{{"k", {}}}), "{\n  \"k\": {}\n}");
}

}  // namespace
}  // namespace velko::secure
