/*
 * Makes and checks Ed25519 signatures through OpenSSL's EVP interface, over a message that binds
 * the record kind to the payload. Both paths build that message with SignedMessage and hold
 * OpenSSL objects in unique_ptr with their free functions, so every return releases them. Every
 * OpenSSL failure becomes a single error after the thread's error queue has been cleared.
 */
#include "secure/envelope.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace velko::secure {

namespace {

constexpr size_t kSignatureSize = 64;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string SignedMessage(std::string_view kind, std::string_view payload) {
  // For kind "release" and payload "{}" the message is "velko/v1/release\0{}"; as long as kind
  // holds no NUL byte, the NUL marks where it ends.
  static constexpr std::string_view kPrefix = "velko/v1/";
  std::string message;
  message.reserve(kPrefix.size() + kind.size() + 1 + payload.size());
  message.append(kPrefix).append(kind).append(1, '\0').append(payload);
  return message;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<std::string> SignPayload(std::string_view kind, std::string_view payload, const PrivateKey& key) {
  // Passes 32 bytes from key as the raw Ed25519 private key; a null result is caught by the check
  // below.
  PKey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), 32), EVP_PKEY_free);
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const std::string message = SignedMessage(kind, payload);
  // size goes in as the buffer length and comes back as the length written; anything other than 64
  // counts as failure.
  std::string signature(kSignatureSize, '\0');
  size_t size = signature.size();
  // Ed25519 takes the whole message in one call: no digest, no context string.
  if (!pkey || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, Bytes(message),
                     message.size()) != 1 ||
      size != kSignatureSize) {
    ERR_clear_error();  // leave no stale entries for the thread's next TLS call to misread
    return Fail("Ed25519 signing failed");
  }
  return signature;
}

Result<void> VerifySignature(std::string_view kind, std::string_view payload, std::string_view signature,
                             std::string_view encoded_key) {
  // The key is decoded first, so a bad key reports its own error even when the signature is also
  // malformed.
  auto public_key = DecodePinnedKey(encoded_key);
  if (!public_key) return std::unexpected(std::move(public_key.error()));
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(*public_key), public_key->size()),
            EVP_PKEY_free);
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const std::string message = SignedMessage(kind, payload);
  // A signature of the wrong length is refused before OpenSSL sees it. EVP_DigestVerify returns 1
  // only for a valid signature, and any other value fails here.
  if (signature.size() != kSignatureSize || !pkey || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestVerify(context.get(), Bytes(signature), signature.size(), Bytes(message), message.size()) != 1) {
    // Cleared for the same reason as in SignPayload.
    ERR_clear_error();
    return Fail("signature verification failed");
  }
  return {};
}

}  // namespace velko::secure
