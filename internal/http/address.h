#pragma once
// Listen addresses: "host:port", with an IPv6 host in square brackets.

#include <string>
#include <string_view>

#include "secure/error.h"

namespace velko::http {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon. Errors read "address <address>: <reason>", or the reason
// alone for an empty address; the port is not examined.
Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace velko::http
