#pragma once
// The flag set shared by every command of velko-server.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "secure/error.h"

namespace velko::cmd {

struct Flags {
  std::string data = "./data", listen = "127.0.0.1:18096", tls_cert, tls_key;
  int64_t days = 14;
  std::string file;
  uint64_t sequence = 1;
  std::string dist = "./dist", version = "0.1.1";
};

struct ParsedFlags {
  Flags flags;
  std::vector<std::string> rest;  // arguments left after parsing stopped
};

// Parses the arguments that follow the command word. Flags take one or two dashes and a
// value after "=" or as the next argument; parsing stops at the first non-flag, at "-",
// and after "--". On failure the message line and the usage listing (only the listing
// for -h/-help) are written to `err`, and the message is returned as the error.
Result<ParsedFlags> ParseFlags(std::string_view command, const std::vector<std::string>& args,
                               std::ostream& err);

}  // namespace velko::cmd
