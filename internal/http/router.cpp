/*
 * Routes a request by method and path segments. Any path that is not in clean form is first
 * redirected to its cleaned form. Otherwise the path is split on "/", and each segment is
 * percent-decoded and compared against the routes in registration order. The first route whose
 * segments match and whose method answers runs; when it has wildcards, it gets a copy of the
 * request with their values. Routes that match the path but not the method build the Allow list
 * for a 405; if nothing matches, the reply is 404.
 */
#include "http/router.h"

#include <algorithm>

namespace velko::http {

namespace {

// One leading "/" is dropped and empty segments are kept, so "/a/" gives {"a", ""} and "/" gives
// {""}.
std::vector<std::string> SplitSegments(std::string_view path) {
  std::vector<std::string> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool IsWildcard(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after "%": for "%4", i+2 equals the size, so decoding fails.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The decoded byte may be anything, "/" and NUL included, which Match rejects inside wildcard
    // values.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty elements (from "//" or the ends) and "." are dropped. ".." removes the last kept
    // element and never climbs above the root.
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(element);
  }
  std::string clean;
  for (auto element : kept) {
    clean += '/';
    clean += element;
  }
  if (clean.empty()) return "/";
  // Example: "/a//b/../c/" keeps a and c and gives "/a/c/". A path that cleans to nothing has
  // already returned "/".
  if (path.back() == '/') clean += '/';
  return clean;
}

void Router::Handle(std::string method, std::string pattern, Handler handler) {
  routes_.push_back({std::move(method), SplitSegments(pattern), std::move(handler)});
}

bool Router::Match(const Route& route, const std::vector<std::string>& segments,
                   std::map<std::string, std::string>* values) const {
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& want = route.segments[i];
    // Literal segments are compared after decoding, so "%61" matches a pattern segment "a"; a
    // malformed escape never matches.
    auto got = PercentDecode(segments[i]);
    if (!got) return false;
    if (!IsWildcard(want)) {
      if (*got != want) return false;
      continue;
    }
    // A wildcard names one non-empty segment; an escaped "/" or dot element must not
    // let its value step outside that segment.
    if (got->empty() || *got == "." || *got == ".." || got->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return false;
    }
    // The key is the wildcard's name without its braces.
    if (values) (*values)[want.substr(1, want.size() - 2)] = std::move(*got);
  }
  return true;
}

void Router::operator()(const Request& request, Response& response) const {
  // An empty path cleans to "/" as well, so it is redirected.
  if (auto clean = CleanPath(request.path); clean != request.path) {
    std::string location = clean;
    if (!request.query.empty()) location += "?" + request.query;
    response.headers.Set("Location", std::move(location));
    WriteText(response, 301, "Moved Permanently\n");
    return;
  }
  auto segments = SplitSegments(request.path);
  std::vector<std::string> allowed;
  for (const auto& route : routes_) {
    std::map<std::string, std::string> values;
    if (!Match(route, segments, &values)) continue;
    bool answers = route.method == request.method || (route.method == "GET" && request.method == "HEAD");
    if (answers) {
      if (values.empty()) {
        route.handler(request, response);
        return;
      }
      Request routed = request;
      routed.path_values = std::move(values);
      route.handler(routed, response);
      return;
    }
    // A GET route that does not answer lists both GET and HEAD, each method once. Example: POST
    // and GET routes on one path, asked with DELETE, give Allow "POST, GET, HEAD".
    for (const auto& method : route.method == "GET" ? std::vector<std::string>{"GET", "HEAD"}
                                                     : std::vector<std::string>{route.method}) {
      if (std::find(allowed.begin(), allowed.end(), method) == allowed.end()) allowed.push_back(method);
    }
  }
  if (allowed.empty()) {
    WriteText(response, 404, "404 page not found\n");
    return;
  }
  std::string allow;
  for (const auto& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
  response.headers.Set("Allow", allow);
  WriteText(response, 405, "Method Not Allowed\n");
}

}  // namespace velko::http
