/*
 * Tests the token helpers: Random, Hash, hex encoding and decoding, and ConstantTimeEqual, which
 * reports equal only for the same length and bytes.
 */
#include "secure/tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace velko::secure {
namespace {

// An empty string also passes, so the test checks the size separately.
bool IsLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Random, GivesDistinctLowerCaseTokensOf32Bytes) {
  const std::string first = Random();
  const std::string second = Random();
  // 32 bytes become 64 hex characters.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(IsLowerHex(first)) << first;
  EXPECT_TRUE(IsLowerHex(second)) << second;
  EXPECT_NE(first, second);
}

TEST(Hash, IsLowerCaseHexSha256OfTheExactBytes) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The first two are the well-known SHA-256 digests of empty input and "abc".
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // An embedded zero byte is hashed, not taken as the end of the text.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hash(c.input), c.digest) << c.input;
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  // The bytes span 0x00 to 0xff, so encoding must treat them as unsigned.
  const std::string bytes("\x00\x7f\x80\xff\xab", 5);
  EXPECT_EQ(HexEncode(bytes), "007f80ffab");
  EXPECT_EQ(HexDecode("007f80ffab"), bytes);
  EXPECT_EQ(HexDecode("007F80FFAB"), bytes);
  EXPECT_EQ(HexDecode(""), std::string());
}

TEST(Hex, RefusesOddLengthAndForeignCharacters) {
  // Odd length, non-hex characters, whitespace, a 0x prefix and signs are all refused.
  for (const char* text : {"0", "abc", "0g", " 00", "00 ", "0x00", "+1", "-1"}) {
    EXPECT_FALSE(HexDecode(text).has_value()) << text;
  }
}

TEST(ConstantTimeEqual, NeedsSameLengthAndBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", ""));
}

}  // namespace
}  // namespace velko::secure
