#include "cmd/velko-server/listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace velko::cmd {
bool IsLiteralLoopback(std::string_view host) {
  // inet_pton reads exactly the literal forms wanted: strict dotted decimal without
  // leading zeros, the RFC 4291 IPv6 forms, and no zone suffix. It stops at a NUL,
  // so a host holding one must not reach it.
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

// Hand-written: std::filesystem's lexically_normal keeps trailing separators and
// differs on ".." at the root, and the start-up line needs this exact form.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  // out[0, floor) can never be removed by "..": the root, or leading ".." elements.
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    const size_t end = std::min(path.find('/', i), path.size());
    const std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        const size_t cut = out.rfind('/');
        out.resize(cut == std::string::npos || cut < floor ? floor : cut);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out += '/';
    out += element;
  }
  return out.empty() ? "." : out;
}

}  // namespace velko::cmd
