/*
 * Converts between time_t and HTTP date text in UTC. Formatting always writes the IMF-fixdate
 * form; parsing tries each accepted form in turn.
 */
#include "http/http_date.h"

#include <array>

namespace velko::http {

std::string FormatHttpDate(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  std::array<char, 64> text{};
  auto n = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text.data(), n);
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  static constexpr const char* kFormats[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // obsolete RFC 850
      "%a %b %e %H:%M:%S %Y",       // obsolete asctime
  };
  std::string copy(text);
  for (const char* format : kFormats) {
    std::tm tm{};
    const char* end = strptime(copy.c_str(), format, &tm);
    // A format counts only when strptime consumed every byte, so trailing text fails it; timegm
    // reads the fields as UTC.
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace velko::http
