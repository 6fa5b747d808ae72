#pragma once
// What the fuzz targets share: splitting one input into several, and property checks that
// stop the run so that libFuzzer keeps the input that broke them.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define VELKO_FUZZ_CHECK(condition)                                                               \
  do {                                                                                          \
    if (!(condition)) velko::fuzz::Violated(__FILE__, __LINE__, #condition);                    \
  } while (false)

namespace velko::fuzz {

[[noreturn]] inline void Violated(const char* file, int line, const char* property) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, property);
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `input` between `separator` bytes; empty pieces are kept.
inline std::vector<std::string> Split(std::string_view input, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const size_t at = input.find(separator);
    pieces.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    input.remove_prefix(at + 1);
  }
}

}  // namespace velko::fuzz
