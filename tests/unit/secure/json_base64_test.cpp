// Standard Base64 with required padding; CR and LF are the only bytes skipped.

#include <gtest/gtest.h>

#include <string>

#include "secure/base64.h"

namespace velko::secure {
namespace {

// "\xfb\xff" encodes to '+' and '/', the standard alphabet's last two characters. All 256 byte
// values must round-trip.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(Base64, LineBreaksSkippedAnywhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"}, {"Zm9vYmFy\n", "foobar"}, {"\r\nZg=\n=\r\n", "f"}, {"Z\nm\r8\n=", "fo"},
      {"Zh==", "f"},  // unused bits are not checked
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << text;
}

// Refuses missing padding, other whitespace, '-' and '_', data after padding, and lengths not a
// multiple of four.
TEST(Base64, MalformedTextFails) {
  const char* cases[] = {"Zg",   "Zg=",  "Z===", "====", "=Zg=", "Zm9v Ym", "Zm9v\t", " Zm9v",
                         "Zg==Zg==", "Zg==x", "Zg=x", "Zm9-", "Zm9_", "Zm9vY"};
  for (const char* text : cases) EXPECT_EQ(Base64Decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace velko::secure
