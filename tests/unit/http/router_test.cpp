/*
 * Drives a Router directly, without a server, through a table of methods and targets. It then
 * checks CleanPath and the case-insensitive Headers container whose Get the route checks rely on.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace velko::http {
namespace {

Router TableRouter() {
  Router router;
  // Each handler writes its name, a space and the decoded {hash} value, so routes without that
  // parameter end in a trailing space, as in "health ".
  auto named = [](std::string name) {
    return [name](const Request& request, Response& response) {
      response.body = name + " " + request.PathValue("hash");
    };
  };
  router.Handle("GET", "/healthz", named("health"));
  router.Handle("GET", "/v1/artifacts/{hash}", named("artifact"));
  router.Handle("POST", "/v1/events", named("events"));
  return router;
}

struct RouteCase {
  std::string method, target;
  int status;
  std::string body;           // "" = not checked
  std::string allow;          // expected "Allow" header for 405
  std::string location;       // expected "Location" header for 301
};

TEST(Router, AnswersByMethodAndPath) {
  // HEAD is answered by the GET route. A known path with the wrong method gets 405 with Allow. A
  // decoded %2F, a dot segment or a bad escape in {hash} gives 404. A path that cleans to a
  // different one gets a 301 to the clean form, with the query kept.
  const RouteCase cases[] = {
      {"GET", "/healthz", 200, "health ", "", ""},
      {"HEAD", "/healthz", 200, "health ", "", ""},
      {"GET", "/v1/artifacts/abc123", 200, "artifact abc123", "", ""},
      {"GET", "/v1/artifacts/a%62c", 200, "artifact abc", "", ""},
      {"POST", "/v1/events", 200, "events ", "", ""},
      {"POST", "/healthz", 405, "Method Not Allowed\n", "GET, HEAD", ""},
      {"DELETE", "/v1/artifacts/x", 405, "Method Not Allowed\n", "GET, HEAD", ""},
      {"GET", "/v1/events", 405, "Method Not Allowed\n", "POST", ""},
      {"GET", "/v1/other", 404, "404 page not found\n", "", ""},
      {"GET", "/healthz/", 404, "404 page not found\n", "", ""},
      {"GET", "/v1/artifacts/", 404, "404 page not found\n", "", ""},
      {"GET", "/v1/artifacts/a/b", 404, "404 page not found\n", "", ""},
      {"GET", "/v1/artifacts/a%2Fb", 404, "404 page not found\n", "", ""},
      {"GET", "/v1/artifacts/%2e%2e", 404, "404 page not found\n", "", ""},
      {"GET", "/v1/artifacts/%zz", 404, "404 page not found\n", "", ""},
      {"GET", "//healthz", 301, "", "", "/healthz"},
      {"GET", "/v1/./events?a=1&b", 301, "", "", "/v1/events?a=1&b"},
      {"POST", "/v1/x/../events", 301, "", "", "/v1/events"},
      {"GET", "/..", 301, "", "", "/"},
  };
  Router router = TableRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Request request;
    request.method = c.method;
    // The target is split at the first '?', so the test can check that the 301 Location carries
    // the query along.
    auto question = c.target.find('?');
    request.path = c.target.substr(0, question);
    if (question != std::string::npos) request.query = c.target.substr(question + 1);
    Response response;
    router(request, response);
    EXPECT_EQ(response.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body);
    }
    // Cases that expect no Allow or Location use "", since Get returns "" for a missing field.
    EXPECT_EQ(response.headers.Get("Allow"), c.allow);
    EXPECT_EQ(response.headers.Get("Location"), c.location);
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(response.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(Router, CleanPath) {
  // Trailing slashes survive, ".." never climbs above the root, and a path without a leading slash
  // gets one.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},           {"/", "/"},         {"//", "/"},         {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"}, {"/a/../../b", "/b"}, {"/a/b/..", "/a"}, {"a/b", "/a/b"},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(CleanPath(path), clean) << path;
}

TEST(Headers, CaseInsensitiveOrderedFields) {
  Headers headers;
  headers.Add("X-One", "1");
  headers.Add("x-one", "2");
  headers.Add("Other", "3");
  EXPECT_EQ(headers.Get("X-ONE"), "1");
  // Set leaves a single field in the place of the first one: the size drops to 2 and begin() holds
  // "9".
  headers.Set("X-One", "9");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.begin()->second, "9");
  headers.Erase("OTHER");
  EXPECT_FALSE(headers.Has("other"));
  EXPECT_EQ(headers.Get("missing"), "");
}

}  // namespace
}  // namespace velko::http
