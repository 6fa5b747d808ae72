// The flag parser with any argument vector: the input's NUL bytes separate the arguments,
// the first of which is the command word.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "cmd/velko-server/flags.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = velko::fuzz::Split(velko::fuzz::AsText(data, size), '\0');
  const std::string command = args.front();
  args.erase(args.begin());
  std::ostringstream err;
  const auto parsed = velko::cmd::ParseFlags(command, args, err);
  if (!parsed) {
    // Every flag error is reported with the usage listing.
    VELKO_FUZZ_CHECK(err.str().find("Usage of " + command + ":\n") != std::string::npos);
    return 0;
  }
  VELKO_FUZZ_CHECK(err.str().empty());
  // What is left over is the tail of the arguments, where parsing stopped.
  const auto& rest = parsed->rest;
  VELKO_FUZZ_CHECK(rest.size() <= args.size());
  VELKO_FUZZ_CHECK(std::equal(rest.begin(), rest.end(), args.end() - static_cast<std::ptrdiff_t>(rest.size())));
  return 0;
}
