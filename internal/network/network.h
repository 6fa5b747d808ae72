#pragma once
// Network block policy compilation: the blocked domains and IP prefixes of a
// definitions record. Publishing builds the policy only to validate it.

#include <string>
#include <unordered_set>
#include <vector>

#include "model/model.h"
#include "network/prefix.h"
#include "secure/error.h"

namespace velko::network {

struct Policy {
  std::unordered_set<std::string> domains;  // as the record gives them; duplicates once
  std::vector<Prefix> networks;             // in record order, masked; duplicates kept
};

// Reads only the blocked domains and networks. Every domain is tested before any
// network, and the first failure ends compilation.
Result<Policy> New(const model::Definitions& defs);

// The error New would give, without keeping a policy.
Result<void> Validate(const model::Definitions& defs);

}  // namespace velko::network
