#pragma once
// HTTP dates (RFC 9110 section 5.6.7): written as IMF-fixdate, read in all three forms.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velko::http {

std::string FormatHttpDate(std::time_t time);
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace velko::http
