#pragma once
// The publication records that clients receive inside signed envelopes.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "secure/instant.h"
#include "secure/json.h"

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

namespace velko::secure {

template <>
inline constexpr auto json_fields<model::Rule> =
    std::tuple{field("id", &model::Rule::ID), field("name", &model::Rule::Name),
               omit_empty("sha256", &model::Rule::SHA256), omit_empty("hex", &model::Rule::Hex)};

template <>
inline constexpr auto json_fields<model::Definitions> = std::tuple{
    field("sequence", &model::Definitions::Sequence),
    field("created_at", &model::Definitions::Created),
    field("expires_at", &model::Definitions::Expires),
    field("rules", &model::Definitions::Rules),
    omit_empty("blocked_domains", &model::Definitions::BlockedDomains),
    omit_empty("blocked_networks", &model::Definitions::BlockedNetworks)};

template <>
inline constexpr auto json_fields<model::Artifact> =
    std::tuple{field("os", &model::Artifact::OS), field("arch", &model::Artifact::Arch),
               field("sha256", &model::Artifact::SHA256), field("size", &model::Artifact::Size)};

template <>
inline constexpr auto json_fields<model::Release> = std::tuple{
    field("sequence", &model::Release::Sequence), field("version", &model::Release::Version),
    field("created_at", &model::Release::Created), field("expires_at", &model::Release::Expires),
    field("artifacts", &model::Release::Artifacts)};

template <>
inline constexpr auto json_fields<model::Maintenance> = std::tuple{
    field("id", &model::Maintenance::ID), field("device_id", &model::Maintenance::DeviceID),
    field("action", &model::Maintenance::Action), field("issued_at", &model::Maintenance::Issued),
    field("expires_at", &model::Maintenance::Expires)};

}  // namespace velko::secure
