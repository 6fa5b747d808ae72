#pragma once

#include <string>

#include "secure/error.h"

namespace velko::secure {

// Lower-case hexadecimal SHA-256 of a file's content, read in chunks.
Result<std::string> HashFile(const std::string& path);

}  // namespace velko::secure
