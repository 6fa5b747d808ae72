#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding required).

#include <optional>
#include <string>
#include <string_view>

namespace velko::secure {

std::string Base64Encode(std::string_view bytes);

// Carriage returns and line feeds are skipped wherever they stand; any other byte outside
// the alphabet, missing or misplaced padding, or data after the padding fails (nullopt).
// Unused bits of the last group are not checked, as most decoders do not.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace velko::secure
