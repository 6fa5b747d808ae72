#pragma once
// Failures of single connections, written as time-stamped lines on standard error.

#include <string_view>

namespace velko::http {

void LogConnectionError(std::string_view text);

}  // namespace velko::http
