/*
 * Splits a listen address at its last colon into host and port text, with an IPv6 host in
 * brackets, and names a specific reason for each malformed shape.
 */
#include "http/address.h"

namespace velko::http {

namespace {

std::unexpected<Error> AddressError(std::string_view address, std::string_view reason) {
  if (address.empty()) return Fail(std::string(reason));
  return Fail("address " + std::string(address) + ": " + std::string(reason));
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view address) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  // With "a:b:c" the last colon leaves the host "a:b", which the unbracketed branch refuses as too
  // many colons.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return AddressError(address, kMissingPort);
  HostPort result;
  std::size_t host_begin = 0, host_end = 0;
  if (address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos) return AddressError(address, "missing ']' in address");
    if (close + 1 == address.size()) return AddressError(address, kMissingPort);
    // The colon must follow "]" directly. "[::1]x:80" fails as a missing port, and "[::1]::80"
    // fails as too many colons, since the last colon comes later.
    if (close + 1 != colon) {
      return AddressError(address, address[close + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    result.host = std::string(address.substr(1, close - 1));
    host_begin = 1;
    host_end = close + 1;
  } else {
    result.host = std::string(address.substr(0, colon));
    if (result.host.find(':') != std::string::npos) return AddressError(address, kTooManyColons);
  }
  // The scans start past "[" and past "]", so any further bracket in the host or port fails.
  // Without brackets, both scans cover the whole address.
  if (address.find('[', host_begin) != std::string_view::npos) return AddressError(address, "unexpected '[' in address");
  if (address.find(']', host_end) != std::string_view::npos) return AddressError(address, "unexpected ']' in address");
  // The port is whatever follows the colon, possibly empty.
  result.port = std::string(address.substr(colon + 1));
  return result;
}

}  // namespace velko::http
