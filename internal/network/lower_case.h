#pragma once
// Whether a UTF-8 text is already in lower case.

#include <string_view>

namespace velko::network {

// True when no character's Unicode simple lower-case mapping differs from the
// character itself. Bytes that are not well-formed UTF-8 are left as they are.
bool EqualsOwnLowerCase(std::string_view text);

}  // namespace velko::network
