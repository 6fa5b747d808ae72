/*
 * Tests SplitHostPort, which splits an address of the form "host:port" and accepts IPv6 hosts in
 * brackets. A table lists the successes with their parts, and the exact error message for each
 * malformed address.
 */
#include "http/address.h"

#include <gtest/gtest.h>

namespace velko::http {
namespace {

// Host or port may be empty, brackets are removed and zone suffixes are kept. Without brackets an
// address may hold only one colon. Errors name the address after "address ", except for empty
// input, whose message is bare.
TEST(SplitHostPort, SplitsOrNamesTheFault) {
  struct Case {
    std::string address, host, port, error;
  };
  const Case cases[] = {
      {"127.0.0.1:18096", "127.0.0.1", "18096", ""},
      {"127.0.0.1:", "127.0.0.1", "", ""},
      {":https", "", "https", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%lo]:80", "fe80::1%lo", "80", ""},
      {"", "", "", "missing port in address"},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]:80:90", "", "", "address [::1]:80:90: too many colons in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"ab]:80", "", "", "address ab]:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    auto split = SplitHostPort(c.address);
    // Failure rows check only the message, so their empty host and port fields are never compared.
    if (c.error.empty()) {
      ASSERT_TRUE(split.has_value()) << c.address;
      EXPECT_EQ(split->host, c.host);
      EXPECT_EQ(split->port, c.port);
    } else {
      ASSERT_FALSE(split.has_value()) << c.address;
      EXPECT_EQ(split.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace velko::http
