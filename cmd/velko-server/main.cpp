#include <iostream>

#include "run.h"

int main(int argc, char** argv) {
  auto result = velko::cmd::run(std::vector<std::string>(argv + 1, argv + argc));
  if (!result) {
    std::cerr << result.error().message() << '\n';
    return 1;
  }
  return 0;
}
