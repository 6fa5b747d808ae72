/*
 * Tests engine::New, which compiles a definitions record into a digest table keyed by lowercase
 * SHA-256, a list of byte patterns with their decoded data, and an overlap equal to the longest
 * pattern's length minus one. The helpers build rules carrying either a digest or a hex pattern,
 * so each case changes one field. The cases cover the exact error text for each malformed record,
 * the boundaries that still compile, and the limits on rule and pattern counts.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velko::engine {
namespace {

using model::Definitions;
using model::Rule;
using namespace std::string_literals;

// Holds 64 hex digits, the only length accepted; the tests derive shorter, longer, prefixed and
// mixed-case variants from it.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The name is derived from the id, so names are never empty unless a case builds its Rule by hand.
Rule DigestRule(std::string id, std::string sha256 = kDigest) { return Rule{id, "name " + id, sha256, ""}; }
// The default pattern is 16 hex digits, which decode to 8 bytes, the shortest pattern accepted.
Rule PatternRule(std::string id, std::string hex = "00112233445566ff") { return Rule{id, "name " + id, "", hex}; }

// The sequence defaults to 1 because New refuses sequence 0.
Definitions Record(std::vector<Rule> rules, uint64_t sequence = 1) {
  Definitions defs;
  defs.Sequence = sequence;
  defs.Rules = std::move(rules);
  return defs;
}

// Rules whose ids are unique, so only the count matters.
std::vector<Rule> ManyDigestRules(size_t count) {
  std::vector<Rule> rules;
  for (size_t i = 0; i < count; ++i) rules.push_back(DigestRule("r" + std::to_string(i)));
  return rules;
}

// Returns the empty string on success, so a failed expectation shows that the record compiled.
std::string ErrorOf(const Definitions& defs) {
  auto engine = New(defs);
  return engine ? "" : engine.error().message();
}

// A record without rules is valid as long as its sequence is nonzero; with no patterns the overlap
// is 0.
TEST(EngineNew, EmptyRuleSetCompilesToEmptyEngine) {
  Definitions without_rules;
  without_rules.Sequence = 1;
  for (const Definitions& defs : {without_rules, Record({})}) {
    auto engine = New(defs);
    ASSERT_TRUE(engine) << engine.error().message();
    EXPECT_TRUE(engine->hashes.empty());
    EXPECT_TRUE(engine->patterns.empty());
    EXPECT_EQ(engine->overlap, 0);
  }
}

struct FailureCase {
  const char* what;
  Definitions defs;
  std::string error;
};

TEST(EngineNew, RefusesEachMalformedRecordWithItsMessage) {
  // The s suffix keeps the bytes after the embedded NUL; the expected messages show that the id is
  // copied into them unchanged.
  const std::string bad_id = "id \"%s\" \xff\x00 end"s;  // inserted into messages as it stands
  // Ids compare case-sensitively, so "A" and "a" can coexist. The duplicate check comes before a
  // rule's own content check, as the row pairing a repeated id with the bad pattern "zz" shows.
  // Ids must be 1 to 128 bytes and names 1 to 256. A pattern needs an even number of hex digits
  // decoding to 8 to 1024 bytes, so 14 digits (7 bytes) fail. Checking stops at the first bad
  // rule.
  const FailureCase cases[] = {
      {"sequence 0 without rules", Record({}, 0), "invalid sequence or rule count"},
      {"sequence 0 with rules", Record({DigestRule("a")}, 0), "invalid sequence or rule count"},
      {"empty id", Record({DigestRule("")}), "invalid or duplicate rule ID/name"},
      {"id of 129 bytes", Record({DigestRule(std::string(129, 'i'))}), "invalid or duplicate rule ID/name"},
      {"empty name", Record({Rule{"a", "", kDigest, ""}}), "invalid or duplicate rule ID/name"},
      {"name of 257 bytes", Record({Rule{"a", std::string(257, 'n'), kDigest, ""}}),
       "invalid or duplicate rule ID/name"},
      {"repeated id", Record({DigestRule("A"), PatternRule("a"), DigestRule("a")}),
       "invalid or duplicate rule ID/name"},
      {"repeated id before a bad pattern", Record({DigestRule("a"), PatternRule("a", "zz")}),
       "invalid or duplicate rule ID/name"},
      {"neither digest nor pattern", Record({Rule{bad_id, "n", "", ""}}),
       "rule " + bad_id + " needs exactly one SHA256 or hex pattern"},
      {"both digest and pattern", Record({Rule{"r1", "n", kDigest, "00112233445566ff"}}),
       "rule r1 needs exactly one SHA256 or hex pattern"},
      {"digest of 63 digits", Record({DigestRule(bad_id, kDigest.substr(1))}), "invalid SHA256 in " + bad_id},
      {"digest of 66 digits", Record({DigestRule("r1", kDigest + "00")}), "invalid SHA256 in r1"},
      {"digest with a non-hex digit", Record({DigestRule("r1", "g" + kDigest.substr(1))}), "invalid SHA256 in r1"},
      {"digest with a prefix", Record({DigestRule("r1", "0x" + kDigest.substr(2))}), "invalid SHA256 in r1"},
      {"pattern of 7 bytes", Record({PatternRule(bad_id, std::string(14, 'a'))}),
       "invalid pattern in " + bad_id + " (8..1024 bytes)"},
      {"pattern of 1025 bytes", Record({PatternRule("r1", std::string(2050, 'a'))}),
       "invalid pattern in r1 (8..1024 bytes)"},
      {"pattern of odd length", Record({PatternRule("r1", std::string(17, 'a'))}),
       "invalid pattern in r1 (8..1024 bytes)"},
      {"pattern with a space", Record({PatternRule("r1", "00112233 4455667")}),
       "invalid pattern in r1 (8..1024 bytes)"},
      {"3rd and 5th bad: the 3rd is named",
       Record({DigestRule("r1"), PatternRule("r2"), PatternRule("r3", "xx"), DigestRule("r4"), DigestRule("r5", "")}),
       "invalid pattern in r3 (8..1024 bytes)"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(ErrorOf(c.defs), c.error) << c.what;
}

// The upper limits compile: a 128-byte id, a 256-byte name and a pattern of 2048 digits, which is
// 1024 bytes. Uppercase hex is accepted in both kinds of rule.
TEST(EngineNew, AcceptsLimitsAndKeepsRulesUnchanged) {
  const std::string long_pattern = std::string(2046, 'F') + "0a";
  Rule upper_digest = DigestRule(std::string(128, 'i'), "ABCDEF" + kDigest.substr(6));
  Rule longest_name{"n", std::string(256, 'n'), "", "00112233445566FF"};
  auto engine = New(Record({upper_digest, longest_name, PatternRule("A", long_pattern), PatternRule("a")}));
  ASSERT_TRUE(engine) << engine.error().message();

  ASSERT_EQ(engine->hashes.size(), 1u);
  // The table key is lowercased, while the stored rule keeps the text it was given.
  auto stored = engine->hashes.find("abcdef" + kDigest.substr(6));
  ASSERT_NE(stored, engine->hashes.end());
  EXPECT_EQ(stored->second.SHA256, upper_digest.SHA256);  // the rule itself keeps its text
  EXPECT_EQ(stored->second.ID, upper_digest.ID);

  // Patterns keep their order from the record.
  ASSERT_EQ(engine->patterns.size(), 3u);
  EXPECT_EQ(engine->patterns[0].rule.Name, longest_name.Name);
  EXPECT_EQ(engine->patterns[0].rule.Hex, "00112233445566FF");
  EXPECT_EQ(engine->patterns[0].data, std::string("\x00\x11\x22\x33\x44\x55\x66\xff", 8));
  EXPECT_EQ(engine->patterns[1].rule.ID, "A");
  EXPECT_EQ(engine->patterns[1].data, std::string(1023, '\xff') + "\x0a");
  EXPECT_EQ(engine->patterns[2].rule.ID, "a");
  // The 1024-byte pattern is the longest, so the overlap is 1023.
  EXPECT_EQ(engine->overlap, 1023);
}

TEST(EngineNew, OverlapIsLongestPatternMinusOne) {
  // 16 digits decode to 8 bytes, giving an overlap of 7. With 20-byte and 8-byte patterns the
  // longest decides: 20 - 1 = 19.
  auto shortest = New(Record({PatternRule("r1", std::string(16, '0'))}));
  ASSERT_TRUE(shortest);
  EXPECT_EQ(shortest->overlap, 7);
  auto mixed = New(Record({PatternRule("r1", std::string(40, '0')), PatternRule("r2", std::string(16, '0'))}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->overlap, 19);
}

// Because keys are lowercased, the "ABCDEF" and "abcdef" digests collide and the later rule
// "third" replaces "first". kDigest differs in its first six characters, so it gets its own entry.
TEST(EngineNew, DigestsDifferingInCaseShareOneEntryAndTheLaterRuleWins) {
  auto engine = New(Record({DigestRule("first", "ABCDEF" + kDigest.substr(6)), DigestRule("second", kDigest),
                            DigestRule("third", "abcdef" + kDigest.substr(6))}));
  ASSERT_TRUE(engine) << engine.error().message();
  ASSERT_EQ(engine->hashes.size(), 2u);
  EXPECT_EQ(engine->hashes.at("abcdef" + kDigest.substr(6)).ID, "third");
  EXPECT_EQ(engine->hashes.at(kDigest).ID, "second");
}

TEST(EngineNew, RuleCountLimit) {
  // 10000 rules is the largest count accepted; one more fails with the same message that sequence
  // 0 gives.
  auto at_limit = New(Record(ManyDigestRules(10000)));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(ErrorOf(Record(ManyDigestRules(10001))), "invalid sequence or rule count");
}

// Starts every test with 1024 valid pattern rules, which is the pattern limit.
class PatternLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 1024; ++i) rules_.push_back(PatternRule("p" + std::to_string(i)));
  }
  std::vector<Rule> rules_;
};

// The limit counts patterns only, so a digest rule after the 1024th pattern still compiles.
TEST_F(PatternLimit, ThousandTwentyFourPatternsAndLaterDigestsCompile) {
  rules_.push_back(DigestRule("after"));
  auto engine = New(Record(rules_));
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_EQ(engine->patterns.size(), 1024u);
  EXPECT_EQ(engine->hashes.size(), 1u);
}

// A 1025th pattern fails with the count message. When that pattern's hex is also bad, the text
// error is reported instead, so the text check runs before the count check.
TEST_F(PatternLimit, FurtherPatternFailsButItsTextIsTestedFirst) {
  rules_.push_back(PatternRule("extra"));
  EXPECT_EQ(ErrorOf(Record(rules_)), "at most 1024 byte patterns");
  rules_.back() = PatternRule("extra", "not hex at all!!");
  EXPECT_EQ(ErrorOf(Record(rules_)), "invalid pattern in extra (8..1024 bytes)");
}

}  // namespace
}  // namespace velko::engine
