#pragma once
// Rule set compilation: turns the rules of a definitions record into digest and
// byte-pattern tables. Publishing compiles every record first, so this is also
// where a rule set is validated.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/model.h"
#include "secure/error.h"

namespace velko::engine {

// A rule with a byte pattern, and the bytes its hex text encodes (8 to 1024).
struct Pattern {
  model::Rule rule;
  std::string data;
};

struct Engine {
  // Lower-case hex digest text -> the rule matching whole files with that SHA-256.
  std::unordered_map<std::string, model::Rule> hashes;
  // In the order of the rules in the record; at most 1024.
  std::vector<Pattern> patterns;
  // Longest pattern length minus one; 0 without patterns.
  int64_t overlap = 0;
};

// Reads only the sequence and the rules. The first bad rule ends compilation.
Result<Engine> New(const model::Definitions& defs);

}  // namespace velko::engine
