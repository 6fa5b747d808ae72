#include "network/domain.h"

#include "network/lower_case.h"

namespace velko::network {

namespace {

constexpr size_t kMaxDomainBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

bool ValidLabel(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabelBytes && label.front() != '-' && label.back() != '-';
}

bool AllowedCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

}  // namespace

Result<void> CheckDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > kMaxDomainBytes || !EqualsOwnLowerCase(domain))
    return Fail("invalid blocked domain");
  for (size_t start = 0;;) {
    size_t dot = domain.find('.', start);
    if (!ValidLabel(domain.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      return Fail("invalid domain label");
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (char c : domain)
    if (!AllowedCharacter(c)) return Fail("domain must use ASCII/punycode");
  return {};
}

}  // namespace velko::network
