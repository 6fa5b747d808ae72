#pragma once
// The publication records that clients receive inside signed envelopes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "secure/instant.h"

namespace velko::model {

using secure::Instant;

// One detection rule: a whole-file digest or a byte pattern.
struct Rule {
  std::string ID;
  std::string Name;
  std::string SHA256;  // left out when empty
  std::string Hex;     // left out when empty
};

// One publication of detection content.
struct Definitions {
  uint64_t Sequence = 0;
  Instant Created;
  Instant Expires;
  std::optional<std::vector<Rule>> Rules;                    // null and [] differ
  std::optional<std::vector<std::string>> BlockedDomains;   // left out when empty
  std::optional<std::vector<std::string>> BlockedNetworks;  // left out when empty
};

// One client binary of a release.
struct Artifact {
  std::string OS;
  std::string Arch;
  std::string SHA256;
  int64_t Size = 0;
};

// One client release manifest.
struct Release {
  uint64_t Sequence = 0;
  std::string Version;
  Instant Created;
  Instant Expires;
  std::optional<std::vector<Artifact>> Artifacts;
};

// One maintenance permit: lets one device stop or uninstall its agent.
struct Maintenance {
  std::string ID;
  std::string DeviceID;
  std::string Action;
  Instant Issued;
  Instant Expires;
};

}  // namespace velko::model
