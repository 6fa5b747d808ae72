/*
 * Tests key generation, reading a key file and validating the pinned public keys. The tests show a
 * PrivateKey as 64 bytes: a 32-byte seed followed by its 32-byte public half, kept on disk as
 * base64. ReadKey reports a file that fails decoding or length as "invalid private key" with the
 * path, and one whose halves disagree as "inconsistent private key". Trust::Validate needs both
 * texts to decode to 32-byte keys before it checks that they differ.
 */
#include "secure/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "secure/base64.h"
#include "secure/tokens.h"
#include "tests/support/support.h"

namespace velko::secure {
namespace {

std::string KeyBytes(const PrivateKey& key) { return std::string(key.begin(), key.end()); }

PrivateKey MustGenerate() {
  auto key = GenerateKey();
  EXPECT_TRUE(key) << key.error().message();
  return *key;
}

TEST(GenerateKey, GivesFreshKeysInTheirTextForms) {
  const PrivateKey first = MustGenerate();
  const PrivateKey second = MustGenerate();
  EXPECT_NE(first, second);
  const std::string file_text = KeyFileText(first);
  const std::string public_text = PublicKeyText(first);
  // 64 bytes encode to 4 × ceil(64 / 3) = 88 characters; the 32-byte public half gives 44, ending
  // in one padding "=".
  EXPECT_EQ(file_text.size(), 88u);
  EXPECT_EQ(Base64Decode(file_text), KeyBytes(first));
  EXPECT_EQ(public_text.size(), 44u);
  EXPECT_TRUE(public_text.ends_with("="));
  EXPECT_EQ(Base64Decode(public_text), KeyBytes(first).substr(32));
}

// The first test vector of RFC 8032, section 7.1.
TEST(ReadKey, DerivesThePublicHalfOfAKnownSeed) {
  test::TempDir dir;
  const std::string seed = *HexDecode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string public_key = *HexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The file holds base64 of the seed followed by the public key, the same layout KeyFileText
  // writes.
  test::WriteFileText(dir / "key", Base64Encode(seed + public_key));
  auto key = ReadKey(dir / "key");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(KeyBytes(*key), seed + public_key);
  EXPECT_EQ(PublicKeyText(*key), Base64Encode(public_key));
}

TEST(ReadKey, JudgesTheFileContent) {
  const PrivateKey key = MustGenerate();
  const std::string text = KeyFileText(key);
  std::string altered_public = KeyBytes(key);
  // Byte 40 lies in the public half and byte 0 in the seed; either flip keeps length and encoding
  // valid, so only the halves' agreement fails.
  altered_public[40] ^= 0x01;
  std::string altered_seed = KeyBytes(key);
  altered_seed[0] ^= 0x01;
  test::TempDir dir;
  const std::string path = dir / "updates.key";
  const std::string invalid = "invalid private key: " + path;
  const std::string inconsistent = "inconsistent private key";
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: loads
  };
  // A trailing LF or CR LF and a line break inside the text are accepted, but any other
  // surrounding whitespace, missing padding, or a decoded length other than 64 is invalid.
  const Case cases[] = {
      {"as written", text, ""},
      {"ends in LF", text + "\n", ""},
      {"ends in CR LF", text + "\r\n", ""},
      {"line break inside", text.substr(0, 40) + "\r\n" + text.substr(40), ""},
      {"ends in a space", text + " ", invalid},
      {"starts with a tab", "\t" + text, invalid},
      {"seed only", Base64Encode(KeyBytes(key).substr(0, 32)), invalid},
      {"65 bytes", Base64Encode(KeyBytes(key) + "x"), invalid},
      {"padding removed", text.substr(0, 86), invalid},
      {"empty", "", invalid},
      {"public half altered", Base64Encode(altered_public), inconsistent},
      {"seed altered", Base64Encode(altered_seed), inconsistent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileText(path, c.content);
    auto loaded = ReadKey(path);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(*loaded, key);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message(), c.error);
    }
  }
}

// A missing file surfaces as not found rather than as an invalid key.
TEST(ReadKey, PassesFileSystemErrorsUp) {
  test::TempDir dir;
  auto loaded = ReadKey(dir / "missing.key");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().IsNotFound());
}

TEST(TrustValidate, NeedsTwoDistinctPinnedKeys) {
  const std::string updates = PublicKeyText(MustGenerate());
  const std::string licenses = PublicKeyText(MustGenerate());
  const std::string invalid = "invalid pinned public key";
  struct Case {
    const char* name;
    Trust trust;
    std::string error;  // empty: valid
  };
  // Separation compares the texts: the same key with an extra CR LF passes, while identical texts
  // fail. A 31- or 33-byte key is caught by its decoded length.
  const Case cases[] = {
      {"distinct keys", {updates, licenses}, ""},
      {"updates empty", {"", licenses}, invalid},
      {"licenses empty", {updates, ""}, invalid},
      {"31 bytes", {Base64Encode(std::string(31, 'k')), licenses}, invalid},
      {"33 bytes", {updates, Base64Encode(std::string(33, 'k'))}, invalid},
      {"trailing space", {updates + " ", licenses}, invalid},
      {"line break is skipped", {updates + "\n", licenses}, ""},
      {"same text", {updates, updates}, "license and update signing keys must be separate"},
      {"same key, texts differ", {updates, updates + "\r\n"}, ""},
      {"both empty: decoding is judged first", {"", ""}, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = c.trust.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << valid.error().message();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace velko::secure
