#include "cmd/velko-server/integer_text.h"

#include <limits>

// Hand-written: std::from_chars and strtoull detect no 0o/0b prefixes and no digit
// separators, and strtoull also takes signs and leading blanks that must be refused.
namespace velko::cmd {
namespace {

char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool IsBasePrefix(std::string_view text) {
  if (text.size() < 2 || text[0] != '0') return false;
  const char marker = Lower(text[1]);
  return marker == 'b' || marker == 'o' || marker == 'x';
}

// An underscore must sit between two digits, or between the base prefix and a digit.
bool UnderscoresBetweenDigits(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  enum class Last { kStart, kDigit, kUnderscore, kOther } last = Last::kStart;
  bool hex = false;
  if (IsBasePrefix(text)) {
    hex = Lower(text[1]) == 'x';
    last = Last::kDigit;
    text.remove_prefix(2);
  }
  for (const char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f');
    if (digit) {
      last = Last::kDigit;
    } else if (c == '_') {
      if (last != Last::kDigit) return false;
      last = Last::kUnderscore;
    } else {
      if (last == Last::kUnderscore) return false;
      last = Last::kOther;
    }
  }
  return last != Last::kUnderscore;
}

}  // namespace

std::expected<uint64_t, IntegerError> ParseUnsignedInteger(std::string_view text) {
  if (text.empty()) return std::unexpected(IntegerError::kSyntax);
  unsigned base = 10;
  std::string_view digits = text;
  if (text[0] == '0') {
    // A prefix counts only with something after it: "0x" alone reads as octal and fails.
    const bool prefixed = text.size() >= 3 && IsBasePrefix(text);
    const char marker = prefixed ? Lower(text[1]) : 'o';
    base = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
    digits.remove_prefix(prefixed ? 2 : 1);
  }

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  bool underscores = false;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return std::unexpected(IntegerError::kSyntax);
    }
    if (digit >= base) return std::unexpected(IntegerError::kSyntax);
    // Overflow is reported as soon as it happens, before later characters are looked at.
    if (value > (kMax - digit) / base) return std::unexpected(IntegerError::kRange);
    value = value * base + digit;
  }
  if (underscores && !UnderscoresBetweenDigits(text)) return std::unexpected(IntegerError::kSyntax);
  return value;
}

std::expected<int64_t, IntegerError> ParseSignedInteger(std::string_view text) {
  if (text.empty()) return std::unexpected(IntegerError::kSyntax);
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  const auto magnitude = ParseUnsignedInteger(text);
  if (!magnitude) return std::unexpected(magnitude.error());
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative ? *magnitude > kMinMagnitude : *magnitude >= kMinMagnitude) {
    return std::unexpected(IntegerError::kRange);
  }
  return static_cast<int64_t>(negative ? 0 - *magnitude : *magnitude);
}

}  // namespace velko::cmd
