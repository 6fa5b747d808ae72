// The published OpenAPI description lists exactly the routes the server serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "server/server.h"
#include "tests/support/support.h"

namespace velko::server {
namespace {

using RouteSet = std::set<std::pair<std::string, std::string>>;

// Reads the (METHOD, path) pairs under the top-level "paths:" key of the file we
// publish: a path is a two-space-indented key, an operation a four-space-indented
// HTTP method key below it.
RouteSet DocumentedRoutes(const std::string& yaml) {
  static const std::set<std::string> kMethods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
  RouteSet routes;
  std::istringstream lines(yaml);
  std::string line, path;
  bool in_paths = false;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != ' ') {
      in_paths = line == "paths:";
      continue;
    }
    if (!in_paths || line.back() != ':') continue;
    auto indent = line.find_first_not_of(' ');
    auto key = line.substr(indent, line.size() - indent - 1);
    if (indent == 2) path = key;
    if (indent == 4 && kMethods.contains(key)) {
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
      routes.emplace(key, path);
    }
  }
  return routes;
}

TEST(OpenAPITest, ReaderFindsOperationsOnlyUnderPaths) {
  const std::string yaml =
      "openapi: 3.1.0\n"
      "components:\n"
      "  /not-a-path:\n"
      "    get:\n"
      "paths:\n"
      "  /a/{id}:\n"
      "    get:\n"
      "      summary: x\n"
      "    parameters:\n"
      "  /b:\n"
      "    post:\n"
      "      responses:\n"
      "        get:\n"
      "tags:\n"
      "  /c:\n"
      "    put:\n";
  EXPECT_EQ(DocumentedRoutes(yaml), (RouteSet{{"GET", "/a/{id}"}, {"POST", "/b"}}));
}

TEST(OpenAPITest, DocumentsExactlyTheServedRoutes) {
  test::TempDir temp;
  const std::string dir = temp / "data";
  ASSERT_TRUE(Init(dir));
  auto opened = Server::Open(dir);
  ASSERT_TRUE(opened) << opened.error().message();
  Server& server = **opened;

  const RouteSet documented = DocumentedRoutes(test::ReadFileText(VELKO_SOURCE_DIR "/docs/openapi.yaml"));
  auto listed = server.Routes();
  const RouteSet served(listed.begin(), listed.end());
  EXPECT_EQ(documented, served);

  // The listing is what the handler actually routes: each documented operation reaches
  // a handler rather than the router's 404 or 405.
  const auto handler = server.Handler();
  for (auto [method, path] : documented) {
    if (auto wildcard = path.find("{hash}"); wildcard != std::string::npos) {
      path.replace(wildcard, 6, std::string(64, 'a'));
    }
    http::Request request;
    request.method = method;
    request.path = path;
    http::Response response;
    handler(request, response);
    EXPECT_NE(response.status, 404) << method << " " << path;
    EXPECT_NE(response.status, 405) << method << " " << path;
  }
  (void)server.Close();
}

}  // namespace
}  // namespace velko::server
