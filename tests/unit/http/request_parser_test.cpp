/*
 * Feeds complete request bytes to ParseRequest and checks the Request it builds, how it handles
 * the body limit, and which inputs it refuses.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace velko::http {
namespace {

TEST(ParseRequest, BuildsTheRequestFromHeaderAndBody) {
  // The two chunks of 3 and 2 bytes join into "abcde". The repeated X-Twice stays as two fields,
  // so together with Host and Transfer-Encoding the count is 4.
  const std::string bytes =
      "POST /v1/events?x=1&y HTTP/1.1\r\nHost: h\r\nX-Twice: a\r\nX-Twice: b\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  auto request = ParseRequest(bytes, Options{});
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/v1/events");
  EXPECT_EQ(request->query, "x=1&y");
  EXPECT_EQ(request->headers.Get("host"), "h");
  EXPECT_EQ(request->headers.size(), 4u);
  EXPECT_EQ(request->body, "abcde");
  EXPECT_FALSE(request->body_too_large);
}

// Content-Length 6 against a limit of 4: parsing still succeeds, keeps the first four bytes and
// sets body_too_large instead of failing.
TEST(ParseRequest, KeepsTheBodyUpToTheLimitAndFlagsTheRest) {
  Options options;
  options.body_limit = 4;
  auto request = ParseRequest("POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\n123456", options);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->body, "1234");
  EXPECT_TRUE(request->body_too_large);
}

TEST(ParseRequest, RefusesWhatNoConnectionWouldServe) {
  // The value alone is max_header_bytes long, so the header as a whole is over the limit.
  const std::string big_header = "GET / HTTP/1.1\r\nX: " + std::string(Options{}.max_header_bytes, 'a') + "\r\n\r\n";
  const std::string refused[] = {
      "",                                                      // nothing arrived
      "GET / HTTP/1.1\r\nHost: h\r\n",                         // header never ends
      "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc",       // body ends early
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",  // last chunk, no end
      "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n",           // malformed field
      "G@T / HTTP/1.1\r\n\r\n",                                 // malformed method
      big_header,                                              // over the header limit
  };
  for (const std::string& bytes : refused) {
    EXPECT_FALSE(ParseRequest(bytes, Options{})) << bytes.substr(0, 60);
  }
}

}  // namespace
}  // namespace velko::http
