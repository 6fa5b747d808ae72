/*
 * Computes lower-case hexadecimal SHA-256 digests of strings, converts between bytes and
 * hexadecimal text, and compares strings without stopping at the first differing byte.
 */
#include <openssl/crypto.h>
#include <array>
#include <cstdint>
#include <openssl/sha.h>

#include "secure/tokens.h"

namespace velko::secure {

std::string Hash(std::string_view s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  // SHA-256 gives 32 bytes, so the text is always 64 characters.
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xAB becomes "ab".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text;
}

namespace {

// Digit values by byte; -1 for anything that is not a hexadecimal digit.
constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) values['a' + c] = values['A' + c] = static_cast<int8_t>(10 + c);
  return values;
}();

}  // namespace

std::optional<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = kHexValues[static_cast<unsigned char>(text[2 * i])];
    int low = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
    // -1 has the sign bit set, so the OR is negative exactly when either digit is invalid; "0g"
    // fails, "0F" gives byte 15.
    if ((high | low) < 0) return std::nullopt;
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return bytes;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Different lengths return at once; only equal-length contents are compared in time independent
  // of where they differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velko::secure
