/*
 * Tests two helpers used when setting up the listener: one that decides whether a host string is a
 * literal loopback address, and a lexical path cleaner. Both are driven by tables of input and
 * expected output, and the input is printed on failure.
 */
#include "cmd/velko-server/listen.h"

#include <gtest/gtest.h>

#include <string>

namespace velko::cmd {
namespace {

TEST(IsLiteralLoopback, AcceptsOnlyLiteralLoopbackAddresses) {
  const struct {
    std::string host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0000::0001", true},
      {"::ffff:127.0.0.1", true},
      {"::FFFF:7f00:1", true},
      {"0:0:0:0:0:ffff:127.1.2.3", true},
      {"localhost", false},
      {"", false},
      {"0.0.0.0", false},
      {"::", false},
      {"127.0.0.01", false},
      {"::ffff:127.0.0.01", false},
      {"127.1", false},
      {"127.0.0.1.1", false},
      {"2130706433", false},
      {"0x7f.0.0.1", false},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"::127.0.0.1", false},  // IPv4-compatible, not mapped
      {"::ffff:128.0.0.1", false},
      {"::2", false},
      {"1::1", false},
      {"00000::1", false},
      {"fe80::1%lo", false},
      {"::1%lo", false},
      {"[::1]", false},
      {" 127.0.0.1", false},
      {std::string("127.0.0.1\0x", 11), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLiteralLoopback(c.host), c.loopback) << '"' << c.host << '"';
}

// Cleaning works on the text alone: repeated slashes and "." parts vanish, and ".." removes the
// part before it. A leading ".." stays in a relative path but is dropped at the root, and an empty
// result becomes ".". "..." and "..b" are ordinary names.
TEST(CleanPath, CleansLexically) {
  const struct {
    std::string path, clean;
  } cases[] = {
      {"./data", "data"},      {"./data/", "data"},   {"data//", "data"},
      {"", "."},               {".", "."},            {"./", "."},
      {"a//b/../c/", "a/c"},   {"a/./b", "a/b"},      {"a/..", "."},
      {"a/../..", ".."},       {"..", ".."},          {"../..", "../.."},
      {"../a/../b", "../b"},   {"../../a/..", "../.."},
      {"/", "/"},              {"//", "/"},           {"/..", "/"},
      {"/../a", "/a"},         {"/a/b/../../..", "/"}, {"/a/b/..", "/a"},
      {"...", "..."},          {".a/..b/", ".a/..b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.path), c.clean) << '"' << c.path << '"';
}

}  // namespace
}  // namespace velko::cmd
