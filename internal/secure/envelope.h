#pragma once
// Signed envelopes: a record's compact JSON text and an Ed25519 signature over
// "velko/v1/" + kind + "\0" + that text, so a signature for one kind of record
// can never be replayed as another.

#include <string>
#include <string_view>
#include <utility>

#include "secure/envelope_record.h"
#include "secure/error.h"
#include "secure/json.h"
#include "secure/keys.h"

namespace velko::secure {

// The non-template halves of Sign and Verify.
// The 64-byte signature of the message for `kind` and `payload`.
Result<std::string> SignPayload(std::string_view kind, std::string_view payload, const PrivateKey& key);
// "invalid pinned public key" when `encoded_key` is not Base64 of 32 bytes (tested
// first); otherwise "signature verification failed" for any signature that does not verify.
Result<void> VerifySignature(std::string_view kind, std::string_view payload, std::string_view signature,
                             std::string_view encoded_key);

template <class T>
Result<Envelope> Sign(std::string_view kind, const T& value, const PrivateKey& key) {
  auto payload = EncodeCompact(value);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto signature = SignPayload(kind, *payload, key);
  if (!signature) return std::unexpected(std::move(signature.error()));
  return Envelope{std::move(*payload), std::move(*signature)};
}

// Checks the envelope against a pinned key text and decodes its payload into `out`,
// ignoring members `out` has no field for.
template <class T>
Result<void> Verify(std::string_view kind, const Envelope& envelope, std::string_view encoded_key, T& out) {
  const std::string_view payload = envelope.Payload ? std::string_view(*envelope.Payload) : std::string_view();
  const std::string_view signature =
      envelope.Signature ? std::string_view(*envelope.Signature) : std::string_view();
  if (auto verified = VerifySignature(kind, payload, signature, encoded_key); !verified) return verified;
  return DecodeLenient(payload, out);
}

}  // namespace velko::secure
