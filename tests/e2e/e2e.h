#pragma once
// Shared pieces of the end-to-end tests, which drive the built velko-server binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace velko::test {

inline ProcessResult Velko(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), VELKO_BINARY);
  return RunProcess(args, "", cwd);
}

// A data directory made by `init` in a fresh temporary directory.
class InitializedDir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto result = Velko({"init", "-data", data});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  std::string file(const std::string& name) const { return data + "/" + name; }

  TempDir temp;
  std::string data = temp / "data";
};

}  // namespace velko::test
