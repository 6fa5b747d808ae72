#include "network/prefix.h"

#include <algorithm>
#include <optional>
#include <string>

// Written by hand so that the accepted forms are exactly these, whatever the C
// library's inet_pton tolerates; no library in use parses the length part.
namespace velko::network {

namespace {

std::unexpected<Error> Invalid(std::string_view text, std::string_view reason) {
  std::string message = "invalid prefix \"";
  message += text;
  message += "\": ";
  message += reason;
  return Fail(std::move(message));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes from the front of text a decimal number of 1 to 3 digits, without sign or
// leading zero ("0" itself allowed); -1 when there is none.
int TakeSmallDecimal(std::string_view& text) {
  size_t digits = 0;
  int value = 0;
  for (; digits < text.size() && IsDigit(text[digits]); ++digits) {
    if (digits == 3) return -1;
    value = value * 10 + (text[digits] - '0');
  }
  if (digits == 0 || (digits > 1 && text[0] == '0')) return -1;
  text.remove_prefix(digits);
  return value;
}

// Four decimal fields 0..255 separated by dots, into out[0..3].
bool ParseIPv4(std::string_view text, uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
    int value = TakeSmallDecimal(text);
    if (value < 0 || value > 255) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return text.empty();
}

// Hex groups of 1 to 4 digits separated by ":", at most one "::" standing for
// one or more zero groups, and optionally a dotted IPv4 tail as the last 32 bits.
// Writes into bytes, which the caller gives zeroed and drops on failure.
bool ParseIPv6(std::string_view text, std::array<uint8_t, 16>& bytes) {
  size_t count = 0;           // bytes parsed so far
  std::optional<size_t> gap;  // byte offset where "::" stands
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    size_t digits = 0;
    unsigned group = 0;
    for (int value; digits < text.size() && (value = HexValue(text[digits])) >= 0; ++digits)
      group = group << 4 | static_cast<unsigned>(value);
    if (digits < text.size() && text[digits] == '.') {
      if (count > 12 || !ParseIPv4(text, &bytes[count])) return false;
      count += 4;
      break;
    }
    if (digits == 0 || digits > 4 || count == 16) return false;
    bytes[count++] = static_cast<uint8_t>(group >> 8);
    bytes[count++] = static_cast<uint8_t>(group);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return false;  // a stray character or a single trailing ":"
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (gap) return false;
      gap = count;
      text.remove_prefix(1);
    }
  }
  if (!gap) {
    if (count != 16) return false;
  } else {
    if (count > 14) return false;  // "::" must stand for at least one group
    // Move the groups after "::" to the end; the gap between stays zero.
    size_t tail = count - *gap;
    std::copy_backward(bytes.begin() + *gap, bytes.begin() + count, bytes.end());
    std::fill(bytes.begin() + *gap, bytes.end() - tail, 0);
  }
  return true;
}

}  // namespace

Result<Prefix> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Invalid(text, "missing prefix length");
  std::string_view address = text.substr(0, slash);
  std::string_view length = text.substr(slash + 1);

  Prefix prefix;
  prefix.v6 = address.find(':') != std::string_view::npos;
  if (address.find('%') != std::string_view::npos) return Invalid(text, "zones are not allowed");
  if (prefix.v6 ? !ParseIPv6(address, prefix.address) : !ParseIPv4(address, prefix.address.data()))
    return Invalid(text, prefix.v6 ? "invalid IPv6 address" : "invalid IPv4 address");

  if (length.empty() || !std::all_of(length.begin(), length.end(), IsDigit) || (length.size() > 1 && length[0] == '0'))
    return Invalid(text, "invalid prefix length");
  prefix.bits = TakeSmallDecimal(length);
  if (prefix.bits < 0 || prefix.bits > (prefix.v6 ? 128 : 32)) return Invalid(text, "prefix length out of range");
  return prefix;
}

bool IsIPv4Mapped(const Prefix& prefix) {
  const auto& a = prefix.address;
  return prefix.v6 && std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) && a[10] == 0xff &&
         a[11] == 0xff;
}

Prefix Masked(Prefix prefix) {
  size_t full_bytes = static_cast<size_t>(prefix.bits) / 8;
  int rest_bits = prefix.bits % 8;
  size_t end = prefix.v6 ? 16 : 4;
  if (full_bytes < end) {
    prefix.address[full_bytes] &= static_cast<uint8_t>(0xff00 >> rest_bits);
    std::fill(prefix.address.begin() + full_bytes + 1, prefix.address.begin() + end, 0);
  }
  return prefix;
}

}  // namespace velko::network
