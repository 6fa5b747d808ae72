// The JSON reading rules: member matching, null, text, integers, instants, byte strings,
// types, trailing content, strict mode, nesting and error positions.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "json_sample.h"
#include "secure/json.h"

namespace velko::secure {
namespace {

// Two fields whose names differ only in case.
struct Twins {
  std::string lower;
  std::string upper;
};

}  // namespace

// Matches "id" to lower and "ID" to upper, so one name can match one field exactly and the other
// only by ignoring case.
template <>
inline constexpr auto json_fields<Twins> = std::tuple{field("id", &Twins::lower), field("ID", &Twins::upper)};

namespace {

using json_test::Inner;
using json_test::Sample;

// Decodes leniently into a fresh Sample. A failure is recorded, but the possibly partly filled
// sample is still returned.
Sample DecodeSample(const std::string& text) {
  Sample sample;
  auto decoded = DecodeLenient(text, sample);
  EXPECT_TRUE(decoded.has_value()) << text << ": " << decoded.error().message();
  return sample;
}

// Returns an empty string when decoding unexpectedly succeeds.
std::string DecodeError(const std::string& text) {
  Sample sample;
  auto decoded = DecodeLenient(text, sample);
  EXPECT_FALSE(decoded.has_value()) << text;
  return decoded ? "" : decoded.error().message();
}

// Names are unescaped before matching, then matched exactly, then by folding case.
TEST(JsonRead, MembersMatchExactlyThenIgnoringCase) {
  EXPECT_EQ(DecodeSample(R"({"COUNT":5})").count, 5u);
  EXPECT_EQ(DecodeSample(R"({"Inner":{"NaMe":"x"}})").inner.name, "x");
  EXPECT_TRUE(DecodeSample("{\"\\u212Aept\":true}").kept);  // KELVIN SIGN folds to k
  EXPECT_TRUE(DecodeSample("{\"\xE2\x84\xAA" "ept\":true}").kept);
  EXPECT_EQ(DecodeSample("{\"\xC5\xBFmall\":3}").small, 3);  // LONG S folds to s
  EXPECT_EQ(DecodeSample(R"({"\u0074ext":"escaped name"})").text, "escaped name");
  // Neither a dotted capital I nor a near miss matches.
  EXPECT_EQ(DecodeSample("{\"\xC4\xB0nner\":{\"name\":\"x\"},\"coun\":1,\"counts\":2}").inner.name, "");
  EXPECT_EQ(DecodeSample(R"({"coun":1,"counts":2})").count, 0u);
}

TEST(JsonRead, ExactNameWinsOverCaseInsensitiveMatch) {
  Twins twins;
  ASSERT_TRUE(DecodeLenient(R"({"ID":"exact"})", twins));
  EXPECT_EQ(twins.upper, "exact");
  EXPECT_EQ(twins.lower, "");
  // "Id" matches neither field exactly. Here it fills lower and leaves upper alone.
  ASSERT_TRUE(DecodeLenient(R"({"Id":"folded"})", twins));
  EXPECT_EQ(twins.lower, "folded");
}

// A later duplicate overwrites the earlier one, even in another case. Lists and maps are replaced,
// not merged, and a final null empties inners.
TEST(JsonRead, LastDuplicateWins) {
  const Sample sample = DecodeSample(
      R"({"count":1,"COUNT":2,"list":["a","b"],"list":["c"],"map":{"a":1},"map":{"b":2},"inners":[{"name":"x"}],"inners":null})");
  EXPECT_EQ(sample.count, 2u);
  EXPECT_EQ(sample.list, std::vector<std::string>{"c"});
  EXPECT_EQ(sample.map, (std::map<std::string, int64_t>{{"b", 2}}));
  EXPECT_FALSE(sample.inners.has_value());
  EXPECT_EQ(DecodeSample(R"({"map":{"k":1,"k":2}})").map->at("k"), 2);
}

// Null leaves plain fields (text, kept, count, at and inner) unchanged, but empties optional
// fields and the plain vector, so plain goes from {1} to empty.
TEST(JsonRead, NullMembers) {
  Sample sample;
  sample.text = "t";
  sample.kept = true;
  sample.count = 1;
  sample.at = Instant{5, 6, 7};
  sample.bytes = "b";
  sample.list.emplace();
  sample.plain = {1};
  sample.map.emplace();
  sample.inner.name = "n";
  sample.inners.emplace();
  ASSERT_TRUE(DecodeLenient(R"({"text":null,"kept":null,"count":null,"at":null,"bytes":null,"list":null,)"
                            R"("plain":null,"map":null,"inner":null,"inners":null})",
                            sample));
  EXPECT_EQ(sample.text, "t");
  EXPECT_TRUE(sample.kept);
  EXPECT_EQ(sample.count, 1u);
  EXPECT_EQ(sample.at, (Instant{5, 6, 7}));
  EXPECT_EQ(sample.inner.name, "n");
  EXPECT_FALSE(sample.bytes.has_value());
  EXPECT_FALSE(sample.list.has_value());
  EXPECT_TRUE(sample.plain.empty());
  EXPECT_FALSE(sample.map.has_value());
  EXPECT_FALSE(sample.inners.has_value());
}

// Unlike a member null, a top-level null leaves even an optional target as it was. Surrounding
// whitespace is allowed.
TEST(JsonRead, WholeValueNullLeavesTargetUntouched) {
  Sample sample;
  sample.text = "keep";
  sample.list.emplace();
  for (const char* text : {"null", " \n null\t"}) {
    ASSERT_TRUE(DecodeStrict(text, sample)) << text;
    EXPECT_EQ(sample.text, "keep");
    EXPECT_TRUE(sample.list.has_value());
  }
  std::optional<std::vector<Inner>> list = std::vector<Inner>{{"a", 1}};
  ASSERT_TRUE(DecodeLenient("null", list));
  EXPECT_EQ(list->size(), 1u);
}

// An empty array gives a present, empty optional, which is distinct from null. A missing value
// member keeps its default.
TEST(JsonRead, ArrayOfRecordsAndEmptyList) {
  std::vector<Inner> list;
  ASSERT_TRUE(DecodeStrict(R"([{"name":"a"},{"name":"b","value":-2}])", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "b");
  EXPECT_EQ(list[1].value, -2);
  const Sample sample = DecodeSample(R"({"list":[],"inners":[]})");
  EXPECT_TRUE(sample.list.has_value() && sample.list->empty());
  EXPECT_TRUE(sample.inners.has_value() && sample.inners->empty());
}

struct TextCase {
  std::string json;
  std::string text;
};

// Unpaired surrogate escapes and bytes that are not valid UTF-8 are replaced rather than refused.
// A good pair after a lone high surrogate still decodes.
TEST(JsonRead, TextDecoding) {
  const TextCase cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC\u0000")", std::string("\xC3\xA9\xE2\x82\xAC\x00", 6)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC3\xA9\xE2\x80\xA8\x7f\"", "\xC3\xA9\xE2\x80\xA8\x7f"},
  };
  for (const auto& c : cases) {
    Sample sample;
    ASSERT_TRUE(DecodeLenient(R"({"text":)" + c.json + "}", sample)) << c.json;
    EXPECT_EQ(sample.text, c.text) << c.json;
    std::map<std::string, int> map;
    // Object keys are decoded by the same rules, checked through a map key.
    ASSERT_TRUE(DecodeLenient("{" + c.json + ":1}", map)) << c.json;
    EXPECT_EQ(map.begin()->first, c.text) << c.json;
  }
}

struct NumberCase {
  const char* member;
  const char* json;
  bool ok;
};

// count accepts 0 to 2^64−1, delta accepts −2^63 to 2^63−1, and small accepts the 32-bit signed
// range. Fractions, exponents, '+', leading zeros and quoted numbers are refused. "-0" is refused
// only for the unsigned field.
TEST(JsonRead, IntegersMustBePlainLiteralsInRange) {
  const NumberCase cases[] = {
      {"count", "18446744073709551615", true}, {"count", "0", true},
      {"count", "18446744073709551616", false}, {"count", "1.0", false},
      {"count", "1e3", false},                 {"count", "-1", false},
      {"count", "-0", false},                  {"count", "01", false},
      {"count", "+1", false},                  {"count", "1.", false},
      {"count", "\"1\"", false},               {"count", "true", false},
      {"delta", "-9223372036854775808", true}, {"delta", "-0", true},
      {"delta", "-9223372036854775809", false}, {"delta", "9223372036854775808", false},
      {"delta", "-", false},                   {"delta", "1E+2", false},
      {"small", "2147483647", true},           {"small", "2147483648", false},
      {"small", "-2147483649", false},
  };
  for (const auto& c : cases) {
    Sample sample;
    const std::string text = std::string("{\"") + c.member + "\":" + c.json + "}";
    EXPECT_EQ(DecodeLenient(text, sample).has_value(), c.ok) << text;
  }
  EXPECT_EQ(DecodeSample(R"({"count":18446744073709551615})").count, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(DecodeSample(R"({"delta":-9223372036854775808})").delta, std::numeric_limits<int64_t>::min());
}

TEST(JsonRead, InstantsRoundTripTheirText) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"2025-01-01T00:00:00+02:00", "2025-01-01T00:00:00+02:00"},
      {"2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00Z"},
      {"2025-01-01T00:00:00-00:00", "2025-01-01T00:00:00Z"},
      {"2025-06-30T23:59:59.120-09:30", "2025-06-30T23:59:59.12-09:30"},
      {"2025-01-01T00:00:00.1234567891Z", "2025-01-01T00:00:00.123456789Z"},
      {"2025-01-01T00:00:00.000000000Z", "2025-01-01T00:00:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59"},
  };
  // The offset is kept in the output. +00:00 and -00:00 become Z. Trailing fraction zeros are
  // dropped, and digits past nine are cut.
  for (const auto& [in, out] : cases) {
    const Sample sample = DecodeSample(std::string(R"({"at":")") + in + "\"}");
    EXPECT_EQ(*EncodeCompact(sample.at), std::string("\"") + out + "\"") << in;
  }
  // An offset of +02:00 subtracts 120 minutes, so 01:30 local equals 23:30 UTC of the day before.
  // Compare matches the UTC instants, while offset_minutes still keeps 120.
  const Instant shifted = DecodeSample(R"({"at":"2025-01-01T01:30:00+02:00"})").at;
  const Instant utc = DecodeSample(R"({"at":"2024-12-31T23:30:00Z"})").at;
  EXPECT_EQ(shifted.Compare(utc), std::strong_ordering::equal);
  EXPECT_EQ(utc.seconds, 1735687800);
  EXPECT_EQ(shifted.offset_minutes, 120);
}

// Refuses lower-case t or z, a space separator, and days that do not exist, including February 29
// of 1900, a century year that is not a leap year. Also refused: fields out of range, offsets of
// 24 hours or minutes of 60, a missing or colonless offset, an empty or comma fraction, unpadded
// fields, a signed year, extra suffixes, and a Z written as an escape.
TEST(JsonRead, MalformedInstantsFail) {
  const char* cases[] = {
      "2025-01-01t00:00:00Z",      "2025-01-01T00:00:00z",    "2025-01-01 00:00:00Z",
      "2025-02-29T00:00:00Z",      "1900-02-29T00:00:00Z",    "2025-04-31T00:00:00Z",
      "2025-00-01T00:00:00Z",      "2025-13-01T00:00:00Z",    "2025-01-00T00:00:00Z",
      "2025-01-01T24:00:00Z",      "2025-01-01T00:60:00Z",    "2025-01-01T00:00:60Z",
      "2025-01-01T00:00:00+24:00", "2025-01-01T00:00:00+01:60", "2025-01-01T00:00:00+0100",
      "2025-01-01T00:00:00",       "2025-01-01T00:00:00.Z",   "2025-01-01T00:00:00,5Z",
      "2025-1-01T00:00:00Z",       "2025-01-01T0:00:00Z",     "+2025-01-01T00:00:00Z",
      "2025-01-01T00:00:00ZZ",     "2025-01-01T00:00:00\\u005a", "",
  };
  for (const char* text : cases) {
    Sample sample;
    EXPECT_FALSE(DecodeLenient(std::string(R"({"at":")") + text + "\"}", sample)) << text;
  }
  Sample sample;
  // A number is refused; an instant must be text.
  EXPECT_FALSE(DecodeLenient(R"({"at":1735689600})", sample));
}

// Byte strings follow the Base64 rules above. An empty string gives present, empty bytes.
TEST(JsonRead, ByteStrings) {
  EXPECT_EQ(DecodeSample(R"({"bytes":"Zm9vYmFy"})").bytes, "foobar");
  EXPECT_EQ(DecodeSample(R"({"bytes":"Zm9v\r\nYmFy\n"})").bytes, "foobar");
  EXPECT_EQ(DecodeSample(R"({"bytes":""})").bytes, "");
  for (const char* bad : {R"("Zm9v YmFy")", R"("Zg")", R"("Zm9v\tYmFy")", R"("Zg==Zg==")", "[]", "1"}) {
    EXPECT_FALSE(DecodeError(std::string(R"({"bytes":)") + bad + "}").empty()) << bad;
  }
}

TEST(JsonRead, WrongTypesFail) {
  const char* cases[] = {
      R"({"text":1})",      R"({"text":true})",  R"({"count":"1"})",  R"({"count":true})",
      R"({"kept":"true"})", R"({"kept":0})",     R"({"at":{}})",      R"({"bytes":[]})",
      R"({"list":{}})",     R"({"list":"a"})",   R"({"list":[1]})",   R"({"plain":{}})",
      R"({"map":[]})",      R"({"map":{"a":"b"}})", R"({"inner":[]})", R"({"inners":{}})",
      R"([])",              R"("x")",            R"(1)",
  };
  for (const char* text : cases) {
    // Every type mismatch, including a whole value that is not an object, reports "cannot decode".
    EXPECT_NE(DecodeError(text).find("cannot decode"), std::string::npos) << text;
  }
}

struct ErrorCase {
  std::string text;
  std::string error;
};

// The offset is the 0-based byte of the fault, or the input length at the end. For example, in
// {"text":"a"x the x is byte 11. For "01", the 0 is taken as the value, so '1' at offset 10 comes
// after it. Type and number faults point at the value's first byte.
TEST(JsonRead, SyntaxErrorsNameTheCharacterAndOffset) {
  const ErrorCase cases[] = {
      {"", "json: unexpected end of JSON input at offset 0"},
      {"  ", "json: unexpected end of JSON input at offset 2"},
      {R"({"text":"a"x)", "json: invalid character 'x' after object member value at offset 11"},
      {R"({"text":"a",})", "json: invalid character '}' looking for beginning of object key string at offset 12"},
      {R"({"text" "a"})", "json: invalid character '\"' after object key at offset 8"},
      {R"({"count":01})", "json: invalid character '1' after object member value at offset 10"},
      {R"({"plain":[1,]})", "json: invalid character ']' looking for beginning of value at offset 12"},
      {R"({"text":"\x"})", "json: invalid character 'x' in string escape code at offset 10"},
      {"{\"text\":\"a\nb\"}", "json: invalid character byte 0x0a in string literal at offset 10"},
      {R"({"text":"abc)", "json: unexpected end of JSON input at offset 12"},
      {R"({"kept":tru})", "json: invalid character '}' in literal true at offset 11"},
      {R"({"kept":nul})", "json: invalid character '}' in literal null at offset 11"},
      {R"({"count":1.5})", "json: number 1.5 is not an integer at offset 9"},
      {R"({"text":[1,2]})", "json: cannot decode array into text at offset 8"},
      {R"({"at":"noon"})", "json: instant is not RFC 3339 date-time text at offset 6"},
      {"{} x", "json: invalid character 'x' after top-level value at offset 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
}

// Lenient mode skips unknown members of any shape but still checks their syntax. Strict mode
// refuses the first unknown name and prints it quoted and escaped.
TEST(JsonRead, UnknownMembersSkippedLenientlyRefusedStrictly) {
  const std::string nested = R"({"inner":{"name":"n","extra":[1,{"a":null}]},"text":"t"})";
  EXPECT_EQ(DecodeSample(nested).text, "t");
  EXPECT_EQ(DecodeSample(R"({"zzz":{"a":[1,-2.5e3,true,false,null,"\u0041"]},"text":"t"})").text, "t");
  EXPECT_NE(DecodeError(R"({"zzz":[1,],"text":"t"})").find("invalid character ']'"), std::string::npos);

  Sample sample;
  auto strict = DecodeStrict(nested, sample);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), R"(json: unknown field "extra")");
  std::vector<Inner> list;
  strict = DecodeStrict(R"([{"name":"a"},{"Name":"b","other\"":1}])", list);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), R"(json: unknown field "other\"")");
  // Map keys are data, not fields.
  EXPECT_TRUE(DecodeStrict(R"({"MAP":{"anything":1}})", sample));
  EXPECT_EQ(sample.map->count("anything"), 1u);
}

TEST(JsonRead, TrailingContent) {
  Sample sample;
  for (const char* ok : {"{} ", "{}\n\r\t ", " {\"text\":\"a\"}\n"}) {
    EXPECT_TRUE(DecodeStrict(ok, sample)) << ok;
    EXPECT_TRUE(DecodeLenient(ok, sample)) << ok;
  }
  // Only whitespace may follow the value. Strict mode names the fault "trailing JSON", and lenient
  // mode also refuses, though its message is not checked.
  for (const char* bad : {"{}{}", "{} x", "{} 1", "null null", "{}}"}) {
    auto strict = DecodeStrict(bad, sample);
    ASSERT_FALSE(strict) << bad;
    EXPECT_EQ(strict.error().message(), "trailing JSON") << bad;
    EXPECT_FALSE(DecodeLenient(bad, sample)) << bad;
  }
}

TEST(JsonRead, NestingIsBounded) {
  const auto nested = [](int depth) {
    return R"({"zzz":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // kMaxDepth − 1 arrays inside the outer object are accepted, and kMaxDepth arrays are not.
  EXPECT_EQ(DecodeSample(nested(json_detail::kMaxDepth - 1)).text, "");
  EXPECT_NE(DecodeError(nested(json_detail::kMaxDepth)).find("nesting deeper than"), std::string::npos);
  // Unclosed inputs report depth rather than end of input, so depth is checked as each level
  // opens.
  EXPECT_NE(DecodeError(std::string(1'000'000, '[')).find("nesting deeper than"), std::string::npos);
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += R"({"a":)";
  EXPECT_NE(DecodeError(R"({"zzz":)" + objects).find("nesting deeper than"), std::string::npos);
}

}  // namespace
}  // namespace velko::secure
