// Block policy compilation. The whole input is tried as one prefix and as one domain; its
// lines, each led by "d" for a domain or anything else for a network, form a record.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "network/domain.h"
#include "network/network.h"
#include "network/prefix.h"

namespace {

namespace network = velko::network;

// A parsed prefix must have a length within its family, and an IPv4 prefix must leave address
// bytes 4 onward zero. Masking must be idempotent and must keep the length and the family.
void CheckPrefix(std::string_view text) {
  const auto prefix = network::ParsePrefix(text);
  if (!prefix) return;
  VELKO_FUZZ_CHECK(prefix->bits >= 0 && prefix->bits <= (prefix->v6 ? 128 : 32));
  VELKO_FUZZ_CHECK(prefix->v6 || std::all_of(prefix->address.begin() + 4, prefix->address.end(),
                                              [](uint8_t b) { return b == 0; }));
  const network::Prefix masked = network::Masked(*prefix);
  VELKO_FUZZ_CHECK(network::Masked(masked) == masked);
  VELKO_FUZZ_CHECK(masked.bits == prefix->bits && masked.v6 == prefix->v6);
}

// Any text CheckDomain accepts must be 1 to 253 bytes long, with no leading, trailing or doubled
// dot, and must use only lower-case letters, digits, dots and hyphens.
void CheckDomain(std::string_view text) {
  if (!network::CheckDomain(text)) return;
  VELKO_FUZZ_CHECK(!text.empty() && text.size() <= 253);
  VELKO_FUZZ_CHECK(text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos);
  VELKO_FUZZ_CHECK(std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  }));
}

void CheckPolicy(std::string_view input) {
  velko::model::Definitions defs;
  // Both lists are engaged even when no line feeds them, so New and Validate see present, possibly
  // empty lists.
  defs.BlockedDomains.emplace();
  defs.BlockedNetworks.emplace();
  for (const std::string& line : velko::fuzz::Split(input, '\n')) {
    if (line.empty()) continue;
    (line[0] == 'd' ? *defs.BlockedDomains : *defs.BlockedNetworks).push_back(line.substr(1));
  }
  const auto policy = network::New(defs);
  // New and Validate must accept and refuse exactly the same records.
  VELKO_FUZZ_CHECK(policy.has_value() == network::Validate(defs).has_value());
  if (!policy) return;
  // Domains may collapse during compilation, so their count can only shrink, while every network
  // keeps its own entry.
  VELKO_FUZZ_CHECK(policy->domains.size() <= defs.BlockedDomains->size());
  VELKO_FUZZ_CHECK(policy->networks.size() == defs.BlockedNetworks->size());
  for (const network::Prefix& prefix : policy->networks) {
    VELKO_FUZZ_CHECK(network::Masked(prefix) == prefix);
    VELKO_FUZZ_CHECK(!network::IsIPv4Mapped(prefix));  // stored as the IPv4 prefix it embeds
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = velko::fuzz::AsText(data, size);
  // Every input drives all three checks.
  CheckPrefix(input);
  CheckDomain(input);
  CheckPolicy(input);
  return 0;
}
