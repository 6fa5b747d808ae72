// The publication records and the envelope as clients see them: member names, order,
// omitted members, and byte-for-byte round trips in every JSON form.

#include <gtest/gtest.h>

#include <string>

#include "model/model.h"
#include "secure/envelope_record.h"
#include "secure/json.h"

namespace velko::model {
namespace {

using secure::Envelope;

// The 120'000'000 part shows up as the fraction .12 in the encoded text, with trailing zeros
// dropped.
const Instant kCreated{1735689600, 120'000'000, 0};  // 2025-01-01T00:00:00.12Z
const Instant kExpires{1738281600, 0, 120};          // 2025-01-31T02:00:00+02:00

// Rule r1 has a name that needs escapes and only a sha256, while r2 has only a hex, so the encoded
// text shows empty members left out. The networks mix IPv4 and IPv6.
Definitions FullDefinitions() {
  return Definitions{42,
                     kCreated,
                     kExpires,
                     std::vector<Rule>{{"r1", "<b>&", std::string(64, 'A'), ""}, {"r2", "pattern", "", "deadbeef"}},
                     std::vector<std::string>{"example.com"},
                     std::vector<std::string>{"10.0.0.0/8", "2001:db8::/32"}};
}

Release FullRelease() {
  // Six artifacts, os outer and arch inner, so back() is darwin/arm64.
  Release release{7, "1.2.3", kCreated, kExpires, std::vector<Artifact>{}};
  for (const char* os : {"linux", "windows", "darwin"}) {
    for (const char* arch : {"amd64", "arm64"}) release.Artifacts->push_back({os, arch, std::string(64, 'f'), 1024});
  }
  return release;
}

Maintenance FullMaintenance() {
  // Add(900) moves the time 900 seconds on, which the compact text shows as 00:15:00.12Z.
  return Maintenance{std::string(64, 'a'), std::string(64, 'b'), "uninstall", kCreated, kCreated.Add(900)};
}

// A 64-byte signature of 0xff encodes as 84 '/' characters followed by "/w==", as the indented
// check expects.
Envelope FullEnvelope() { return Envelope{std::string("{\"a\":1}"), std::string(64, '\xff')}; }

// Encodes in `encode`'s form, decodes leniently and strictly into fresh records, and
// checks that both encode to the same bytes again.
template <class T>
void ExpectRoundTrip(const T& value, const char* name) {
  using Encoder = Result<std::string> (*)(const T&);
  // All three encoders are tried. Both decoders must accept each encoder's output, and re-encoding
  // either decoded record must give the same bytes.
  const Encoder forms[] = {&secure::EncodeCompact<T>, &secure::EncodeReply<T>, &secure::EncodeIndented<T>};
  for (Encoder encode : forms) {
    const auto text = encode(value);
    ASSERT_TRUE(text) << name;
    // Fresh value-initialized records for each form, so nothing decoded from an earlier form can
    // carry over.
    T lenient{}, strict{};
    ASSERT_TRUE(secure::DecodeLenient(*text, lenient)) << name << ": " << *text;
    ASSERT_TRUE(secure::DecodeStrict(*text, strict)) << name << ": " << *text;
    EXPECT_EQ(*encode(lenient), *text) << name;
    EXPECT_EQ(*encode(strict), *text) << name;
  }
}

TEST(JsonRecords, EveryRecordRoundTripsByteForByteInEveryForm) {
  ExpectRoundTrip(FullDefinitions(), "full definitions");
  ExpectRoundTrip(Definitions{}, "empty definitions");
  Definitions empty_lists{};
  // emplace makes the lists present but empty, and they must round-trip as [] rather than as
  // absent.
  empty_lists.Rules.emplace();
  empty_lists.BlockedDomains.emplace();
  ExpectRoundTrip(empty_lists, "definitions with empty lists");
  ExpectRoundTrip(FullDefinitions().Rules->front(), "rule");
  ExpectRoundTrip(FullRelease(), "release");
  ExpectRoundTrip(Release{}, "empty release");
  ExpectRoundTrip(FullRelease().Artifacts->front(), "artifact");
  ExpectRoundTrip(FullMaintenance(), "maintenance");
  ExpectRoundTrip(FullEnvelope(), "envelope");
  ExpectRoundTrip(Envelope{}, "empty envelope");
}

TEST(JsonRecords, CompactTextOfEachRecord) {
  EXPECT_EQ(*secure::EncodeCompact(FullDefinitions()),
            R"({"sequence":42,"created_at":"2025-01-01T00:00:00.12Z","expires_at":"2025-01-31T02:00:00+02:00",)"
            R"("rules":[{"id":"r1","name":"\u003cb\u003e\u0026","sha256":")" + std::string(64, 'A') +
                R"("},{"id":"r2","name":"pattern","hex":"deadbeef"}],)"
                R"("blocked_domains":["example.com"],"blocked_networks":["10.0.0.0/8","2001:db8::/32"]})");
  EXPECT_EQ(*secure::EncodeCompact(FullRelease().Artifacts->back()),
            R"({"os":"darwin","arch":"arm64","sha256":")" + std::string(64, 'f') + R"(","size":1024})");
  // A nullopt artifact list is written as null rather than left out.
  EXPECT_EQ(*secure::EncodeCompact(Release{1, "v", kCreated, kCreated, std::nullopt}),
            R"({"sequence":1,"version":"v","created_at":"2025-01-01T00:00:00.12Z",)"
            R"("expires_at":"2025-01-01T00:00:00.12Z","artifacts":null})");
  EXPECT_EQ(*secure::EncodeCompact(FullMaintenance()),
            R"({"id":")" + std::string(64, 'a') + R"(","device_id":")" + std::string(64, 'b') +
                R"(","action":"uninstall","issued_at":"2025-01-01T00:00:00.12Z",)"
                R"("expires_at":"2025-01-01T00:15:00.12Z"})");
  EXPECT_EQ(*secure::EncodeCompact(Envelope{std::string("hi"), std::nullopt}),
            R"({"payload":"aGk=","signature":null})");
}

TEST(JsonRecords, DefinitionsRulesNullAndEmptyAreKeptApart) {
  // rules is always written: as null when it is absent or null, and as [] when it is empty.
  // blocked_domains and blocked_networks are dropped whether they are empty or null.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"sequence":1})", R"("rules":null)"},
      {R"({"sequence":1,"rules":null})", R"("rules":null)"},
      {R"({"sequence":1,"rules":[]})", R"("rules":[])"},
      {R"({"sequence":1,"rules":[],"blocked_domains":[],"blocked_networks":null})", R"("rules":[]})"},
  };
  for (const auto& [input, expected] : cases) {
    Definitions definitions;
    ASSERT_TRUE(secure::DecodeLenient(input, definitions)) << input;
    const std::string text = *secure::EncodeCompact(definitions);
    EXPECT_NE(text.find(expected), std::string::npos) << input << " -> " << text;
    EXPECT_EQ(text.find("blocked_"), std::string::npos) << text;
  }
}

TEST(JsonRecords, InputIsReencodedNotCopied) {
  // Lenient decoding matches member names regardless of case and skips the unknown EXTRA. The
  // output uses the record's own names and order, drops the empty hex, keeps the sha256 text as
  // given, and writes a +00:00 offset as Z while +02:00 stays.
  Definitions definitions;
  ASSERT_TRUE(secure::DecodeLenient(
      R"({ "EXTRA": 1, "Rules": [ {"id": "r", "Name": "n", "SHA256": "ABCDEF", "hex": ""} ],
           "created_at": "2025-03-01T10:00:00+02:00", "expires_at": "2025-03-01T10:00:00+00:00",
           "sequence": 3 })",
      definitions));
  EXPECT_EQ(*secure::EncodeCompact(definitions),
            R"({"sequence":3,"created_at":"2025-03-01T10:00:00+02:00","expires_at":"2025-03-01T10:00:00Z",)"
            R"("rules":[{"id":"r","name":"n","sha256":"ABCDEF"}]})");
}

TEST(JsonRecords, EnvelopeByteStrings) {
  Envelope envelope;
  // Strict decoding reads byte strings as base64, so "e30=" is "{}". An empty string gives an
  // empty value rather than a missing one, and null gives no value.
  ASSERT_TRUE(secure::DecodeStrict(R"({"payload":"e30=","signature":""})", envelope));
  EXPECT_EQ(envelope.Payload, "{}");
  EXPECT_EQ(envelope.Signature, "");
  ASSERT_TRUE(secure::DecodeStrict(R"({"payload":null})", envelope));
  EXPECT_FALSE(envelope.Payload.has_value());
  // Strict decoding rejects base64 without its padding and rejects unknown members such as "sig".
  EXPECT_FALSE(secure::DecodeStrict(R"({"payload":"e30"})", envelope));
  EXPECT_FALSE(secure::DecodeStrict(R"({"payload":"e30=","sig":""})", envelope));
  // The indented form uses two-space indents and ": ", with no trailing newline.
  EXPECT_EQ(*secure::EncodeIndented(FullEnvelope()),
            "{\n  \"payload\": \"eyJhIjoxfQ==\",\n  \"signature\": \"" + std::string(84, '/') + "/w==\"\n}");
}

}  // namespace
}  // namespace velko::model
