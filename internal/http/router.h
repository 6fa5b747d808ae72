#pragma once
// Method-and-path routing with single-segment "{name}" wildcards.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace velko::http {

class Router {
 public:
  // pattern: "/a/{name}/b"; a GET route also answers HEAD.
  void Handle(std::string method, std::string pattern, Handler handler);
  // 301 to the clean path, 404 for an unknown path, 405 with "Allow" for a known path
  // with another method; otherwise the route's handler.
  void operator()(const Request& request, Response& response) const;
  // The method and pattern of every route, in registration order.
  std::vector<std::pair<std::string, std::string>> Routes() const {
    std::vector<std::pair<std::string, std::string>> listed;
    for (const Route& route : routes_) {
      std::string pattern;
      for (const std::string& segment : route.segments) pattern += "/" + segment;
      listed.emplace_back(route.method, pattern);
    }
    return listed;
  }

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{name}" marks a wildcard
    Handler handler;
  };
  bool Match(const Route& route, const std::vector<std::string>& segments,
             std::map<std::string, std::string>* values) const;

  std::vector<Route> routes_;
};

// The lexical clean form of a URL path: one leading "/", no "." or ".." elements, no
// repeated "/"; a trailing "/" is kept.
std::string CleanPath(std::string_view path);

// Decodes %XX escapes; nullopt when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace velko::http
