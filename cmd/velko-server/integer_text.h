#pragma once
// Reading integer flag values: base taken from the prefix (0x/0o/0b, leading 0 for
// octal, else decimal), underscores allowed only between digits, 64-bit range.

#include <cstdint>
#include <expected>
#include <string_view>

namespace velko::cmd {

enum class IntegerError { kSyntax, kRange };

// No sign accepted.
std::expected<uint64_t, IntegerError> ParseUnsignedInteger(std::string_view text);
// An optional leading '+' or '-', then the unsigned form.
std::expected<int64_t, IntegerError> ParseSignedInteger(std::string_view text);

}  // namespace velko::cmd
