#pragma once
// Ed25519 signing keys, their files, and the pinned public keys of trust.json.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "secure/error.h"
#include "secure/json.h"

namespace velko::secure {

// The 32-byte seed followed by the 32-byte public key it yields.
using PrivateKey = std::array<uint8_t, 64>;

Result<PrivateKey> GenerateKey();
// The pinned form: Base64 of the public half, 44 characters.
std::string PublicKeyText(const PrivateKey& key);
// A key file's whole content: Base64 of all 64 bytes, 88 characters, no line break.
std::string KeyFileText(const PrivateKey& key);
// Loads a key file and proves its public half is the one its seed yields.
Result<PrivateKey> ReadKey(const std::string& path);

// The record of trust.json: the public keys clients check signatures against.
struct Trust {
  std::string Updates;   // signs definitions and releases
  std::string Licenses;  // signs maintenance permits
  // Both are Base64 of 32 bytes and the two texts differ.
  Result<void> Validate() const;
};

template <>
inline constexpr auto json_fields<Trust> =
    std::tuple{field("updates_ed25519", &Trust::Updates), field("licenses_ed25519", &Trust::Licenses)};

// The raw 32-byte public key that a pinned key text holds, or "invalid pinned public key".
Result<std::string> DecodePinnedKey(std::string_view text);

}  // namespace velko::secure
