/*
 * Generates, saves and reloads Ed25519 private keys through OpenSSL, and checks the pinned public
 * keys of the trust record. Each key holds a 32-byte seed followed by the public key that OpenSSL
 * derives from it. Both GenerateKey and ReadKey end in DeriveKey: GenerateKey passes it fresh
 * random bytes, and ReadKey passes the seed half of a decoded key file, whose stored public half
 * must then match the derived one exactly. Trust::Validate decodes both pinned texts through
 * DecodePinnedKey and requires the two to differ.
 */
#include "secure/keys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

#include "secure/base64.h"
#include "secure/files.h"
#include "secure/tokens.h"

namespace velko::secure {

namespace {

constexpr size_t kSeedSize = 32;
constexpr size_t kPublicKeySize = 32;

// Views raw bytes as characters without copying, so the view is valid only while the underlying
// array lives.
std::string_view Bytes(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The full private key that a seed yields (RFC 8032, section 5.1.5).
Result<PrivateKey> DeriveKey(const uint8_t* seed) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, kSeedSize), EVP_PKEY_free);
  PrivateKey key;
  // In-out length: OpenSSL reads the space available and writes back how much it filled, which
  // must come back as exactly 32.
  size_t public_size = kPublicKeySize;
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.data() + kSeedSize, &public_size) != 1 ||
      public_size != kPublicKeySize) {
    ERR_clear_error();  // leave no stale entries for the thread's next TLS call to misread
    return Fail("Ed25519 key derivation failed");
  }
  std::copy(seed, seed + kSeedSize, key.begin());
  return key;
}

}  // namespace

Result<PrivateKey> GenerateKey() {
  std::array<uint8_t, kSeedSize> seed;
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    return Fail("the cryptographic random source failed");
  }
  return DeriveKey(seed.data());
}

std::string PublicKeyText(const PrivateKey& key) {
  return Base64Encode(Bytes(key.data() + kSeedSize, kPublicKeySize));
}

std::string KeyFileText(const PrivateKey& key) { return Base64Encode(Bytes(key.data(), key.size())); }

Result<PrivateKey> ReadKey(const std::string& path) {
  auto text = ReadFile(path, SIZE_MAX);
  if (!text) return std::unexpected(std::move(text.error()));
  auto decoded = Base64Decode(*text);
  // Anything other than 64 decoded bytes is refused, including a 32-byte public key alone.
  if (!decoded || decoded->size() != std::tuple_size_v<PrivateKey>) {
    return Fail("invalid private key: " + path);
  }
  auto derived = DeriveKey(reinterpret_cast<const uint8_t*>(decoded->data()));
  if (!derived) return derived;
  // Deriving again from the seed and comparing all 64 bytes catches a file whose public half was
  // edited or comes from another seed.
  if (!ConstantTimeEqual(Bytes(derived->data(), derived->size()), *decoded)) {
    return Fail("inconsistent private key");
  }
  return derived;
}

Result<std::string> DecodePinnedKey(std::string_view text) {
  auto decoded = Base64Decode(text);
  if (!decoded || decoded->size() != kPublicKeySize) return Fail("invalid pinned public key");
  return std::move(*decoded);
}

Result<void> Trust::Validate() const {
  for (const std::string* member : {&Updates, &Licenses}) {
    if (auto key = DecodePinnedKey(*member); !key) return std::unexpected(std::move(key.error()));
  }
  // Comparing the texts works here because both have already decoded to 32 bytes; the same key
  // under both names is refused.
  if (Updates == Licenses) return Fail("license and update signing keys must be separate");
  return {};
}

}  // namespace velko::secure
