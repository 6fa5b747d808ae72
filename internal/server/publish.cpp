// Definitions publishing: validation, sequence and time tests, signing, and the seed set.
#include "engine/engine.h"
#include "network/network.h"
#include "server/server.h"

namespace velko::server {
namespace {

constexpr size_t kPayloadLimit = 8388608;
constexpr int64_t kClockTolerance = 300;  // seconds a creation time may lie in the future

// The anti-virus test file string, kept as Base64 so its plain bytes never
// appear in this executable and scanners do not flag the server itself.
constexpr const char* kEicarBase64 =
    "WDVPIVAlQEFQWzRcUFpYNTQoUF4pN0NDKTd9JEVJQ0FSLVNUQU5EQVJELUFOVElWSVJVUy1URVNULUZJTEUhJEgrSCo=";

}  // namespace

Result<void> Server::Publish(const model::Definitions& defs) {
  if (auto compiled = engine::New(defs); !compiled) return Fail(compiled.error());

  auto now = Instant::Now();
  if (!defs.Expires.After(now) || defs.Created.After(Instant::Now().Add(kClockTolerance)) ||
      defs.Expires.Before(defs.Created)) {
    return Fail("invalid definition timestamps");
  }

  secure::Envelope previous;
  if (auto read = secure::ReadJSON(path("definitions.json"), previous); read) {
    model::Definitions published;
    if (auto verified = secure::Verify("definitions", previous, trust_.Updates, published); !verified) {
      return verified;
    }
    if (published.Sequence >= defs.Sequence) return Fail("sequence must increase");
  } else if (!read.error().IsNotFound()) {
    return read;
  }

  if (auto valid = network::Validate(defs); !valid) return valid;

  auto envelope = secure::Sign("definitions", defs, *updates_);
  if (!envelope) return Fail(envelope.error());
  if (envelope->Payload->size() > kPayloadLimit) return Fail("definition payload exceeds 8 MiB");
  return secure::WriteJSON(path("definitions.json"), *envelope);
}

Result<void> Server::Seed(int64_t days, uint64_t sequence) {
  auto eicar = secure::Base64Decode(kEicarBase64);
  if (!eicar) return Fail("invalid built-in test string");
  auto created = Instant::Now();
  model::Definitions defs;
  defs.Sequence = sequence;
  defs.Created = created;
  defs.Expires = created.Add(days * 86400);
  defs.Rules = std::vector<model::Rule>{{"eicar", "EICAR-Test-File", "", secure::HexEncode(*eicar)}};
  defs.BlockedDomains = std::vector<std::string>{"blocked.velko.test"};
  defs.BlockedNetworks = std::vector<std::string>{"192.0.2.66/32", "2001:db8::66/128"};
  return Publish(defs);
}

}  // namespace velko::server
