#include <sys/resource.h>

#include <iostream>

#include "run.h"

namespace {

// Every connection holds a descriptor; under the usual soft limit of 1024, a thousand slow
// clients would keep everyone else waiting in the listen queue until they time out.
void RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  auto result = velko::cmd::run(std::vector<std::string>(argv + 1, argv + argc));
  if (!result) {
    std::cerr << result.error().message() << '\n';
    return 1;
  }
  return 0;
}
