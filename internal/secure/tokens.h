#pragma once
// Random tokens, SHA-256 digests and the hexadecimal text both are written in.

#include <optional>
#include <string>
#include <string_view>

namespace velko::secure {

// 64 lower-case hex characters from 32 bytes of the cryptographic random source.
// A failing source ends the process: no caller can continue without secrets.
std::string Random();

// Lower-case hex SHA-256 of the bytes of s, taken as they are.
std::string Hash(std::string_view s);

std::string HexEncode(std::string_view bytes);  // lower case, high nibble first
// Either case, even length, no other characters; nullopt otherwise.
std::optional<std::string> HexDecode(std::string_view text);

// True when both have the same length and the same bytes; every byte is compared.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace velko::secure
