/*
 * Turns the blocked domains and network prefixes of a definitions record into a Policy, or only
 * checks them. Compile caps both list sizes, tests every domain with CheckDomain, then parses each
 * prefix, rewriting IPv4-mapped IPv6 prefixes as plain IPv4 and masking the host bits. New and
 * Validate share Compile and differ only in whether a policy is filled.
 */
#include "network/network.h"

#include <algorithm>
#include <optional>

#include "network/domain.h"

namespace velko::network {

namespace {

constexpr size_t kMaxEntries = 100000;
constexpr int kIPv4MappedBits = 96;

// An absent list reads as empty; the static keeps the returned reference valid.
const std::vector<std::string>& ListOrEmpty(const std::optional<std::vector<std::string>>& list) {
  static const std::vector<std::string> kEmpty;
  return list ? *list : kEmpty;
}

// An IPv4-mapped IPv6 prefix stands for the IPv4 prefix it embeds.
Result<Prefix> CompileNetwork(std::string_view text) {
  auto prefix = ParsePrefix(text);
  if (!prefix) return prefix;
  if (IsIPv4Mapped(*prefix)) {
    if (prefix->bits < kIPv4MappedBits) return Fail("IPv4-mapped prefixes must be /96 or more specific");
    Prefix v4;
    // Bytes 12 to 15 hold the embedded IPv4 address; v4 keeps v6 false and its other bytes zero.
    std::copy(prefix->address.begin() + 12, prefix->address.end(), v4.address.begin());
    v4.bits = prefix->bits - kIPv4MappedBits;
    *prefix = v4;
  }
  return Masked(*prefix);
}

// Fills *policy, or only tests the entries when policy is null: validation alone
// need not copy and hash every domain.
Result<void> Compile(const model::Definitions& defs, Policy* policy) {
  const auto& domains = ListOrEmpty(defs.BlockedDomains);
  const auto& networks = ListOrEmpty(defs.BlockedNetworks);
  // Tested before any reserve, so an oversized list fails without allocating.
  if (domains.size() > kMaxEntries || networks.size() > kMaxEntries) return Fail("network policy too large");

  if (policy) policy->domains.reserve(domains.size());
  for (const std::string& domain : domains) {
    if (auto checked = CheckDomain(domain); !checked) return checked;
    // The set drops repeated domains.
    if (policy) policy->domains.insert(domain);
  }
  if (policy) policy->networks.reserve(networks.size());
  for (const std::string& text : networks) {
    auto prefix = CompileNetwork(text);
    // Carries the error over from Result<Prefix> to Result<void>.
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    if (policy) policy->networks.push_back(*prefix);
  }
  return {};
}

}  // namespace

Result<Policy> New(const model::Definitions& defs) {
  Policy policy;
  if (auto compiled = Compile(defs, &policy); !compiled) return std::unexpected(std::move(compiled.error()));
  return policy;
}

Result<void> Validate(const model::Definitions& defs) { return Compile(defs, nullptr); }

}  // namespace velko::network
