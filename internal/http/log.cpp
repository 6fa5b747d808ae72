/*
 * Writes one connection failure to standard error as a line prefixed with the local time and
 * "http: ".
 */
#include "http/log.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <string>

namespace velko::http {

void LogConnectionError(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp.data()) + " http: " + std::string(text) + "\n";
  // One fwrite per whole line keeps each line in one piece when threads log at once.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velko::http
