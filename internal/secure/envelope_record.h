#pragma once
// A signed publication as it travels and is stored: the payload's bytes and the
// signature over them, each written as Base64 text.

#include <optional>
#include <string>
#include <tuple>

#include "secure/json.h"

namespace velko::secure {

struct Envelope {
  std::optional<std::string> Payload;
  std::optional<std::string> Signature;
};

template <>
inline constexpr auto json_fields<Envelope> =
    std::tuple{field("payload", &Envelope::Payload), field("signature", &Envelope::Signature)};

}  // namespace velko::secure
