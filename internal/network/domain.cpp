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

constexpr bool AllowedCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

constexpr uint64_t kHighBits = 0x8080808080808080;
constexpr uint64_t Repeated(uint8_t byte) { return 0x0101010101010101 * byte; }

// The high bit of each byte of x that lies in [low, high]. Bytes of x are below 0x80,
// so no sum carries into the next byte.
constexpr uint64_t BytesInRange(uint64_t x, uint8_t low, uint8_t high) {
  return (x + Repeated(0x80 - low)) & ~(x + Repeated(0x7F - high)) & kHighBits;
}

// AllowedCharacter for every byte, eight bytes at a time (SWAR): this scan dominates
// validating long domain lists.
bool OnlyAllowedCharacters(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    uint64_t x = word & ~kHighBits;
    uint64_t allowed = BytesInRange(x, 'a', 'z') | BytesInRange(x, '0', '9') | BytesInRange(x, '-', '.');
    if (((word | ~allowed) & kHighBits) != 0) return false;
  }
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
