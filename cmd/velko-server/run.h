#pragma once

#include <string>
#include <vector>

#include "secure/error.h"

namespace velko::cmd {

// Performs the one command of this invocation; args are the process arguments after the program name.
Result<void> run(const std::vector<std::string>& args);

}  // namespace velko::cmd
