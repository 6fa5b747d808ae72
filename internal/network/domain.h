#pragma once
// The form a blocked domain name must have.

#include <string_view>

#include "secure/error.h"

namespace velko::network {

// Lower case and 1 to 253 bytes, then labels of 1 to 63 bytes not starting or
// ending with "-", then only "a"-"z", "0"-"9", "." and "-"; tested in that order.
Result<void> CheckDomain(std::string_view domain);

}  // namespace velko::network
