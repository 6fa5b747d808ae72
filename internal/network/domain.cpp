#include "network/domain.h"

#include <cstdint>
#include <cstring>

#include "network/lower_case.h"

namespace velko::network {

namespace {

constexpr size_t kMaxDomainBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

bool ValidLabel(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabelBytes && label.front() != '-' && label.back() != '-';
}

constexpr bool AllowedCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Sixteen bytes at a time with the compiler's portable vector types (SSE2 or NEON):
// this scan dominates validating long domain lists.
bool OnlyAllowedCharacters(std::string_view text) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  size_t i = 0;
  Bytes refused{};
  for (; i + 16 <= text.size(); i += 16) {
    Bytes block;
    std::memcpy(&block, text.data() + i, sizeof block);
    // A comparison gives 0xff where true; unsigned wrap-around makes each range one test.
    Bytes allowed = (Bytes)(block - 'a' < 26) | (Bytes)(block - '0' < 10) | (Bytes)(block - '-' < 2);
    refused |= ~allowed;
  }
  uint64_t halves[2];
  std::memcpy(halves, &refused, sizeof halves);
  if ((halves[0] | halves[1]) != 0) return false;
  for (; i < text.size(); ++i)
    if (!AllowedCharacter(text[i])) return false;
  return true;
}

bool AllLabelsValid(std::string_view domain) {
  for (size_t start = 0;;) {
    size_t dot = domain.find('.', start);
    if (!ValidLabel(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<void> CheckDomain(std::string_view domain) {
  bool plain = OnlyAllowedCharacters(domain);
  // A name of allowed characters only has no upper-case letter to look for.
  if (domain.empty() || domain.size() > kMaxDomainBytes || (!plain && !EqualsOwnLowerCase(domain)))
    return Fail("invalid blocked domain");
  if (!AllLabelsValid(domain)) return Fail("invalid domain label");
  if (!plain) return Fail("domain must use ASCII/punycode");
  return {};
}

}  // namespace velko::network
