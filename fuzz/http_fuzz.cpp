// An HTTP/1.1 request as bytes, parsed under the limits every connection uses, then run
// through the header wrapper, the router and the strict body reader, without a socket.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "http/request_parser.h"
#include "http/router.h"
#include "model/model.h"
#include "server/http_front.h"

namespace {

namespace http = velko::http;
namespace server = velko::server;

// Reads the body as the route's record and replies with it, as the API's handlers read theirs.
template <class T>
http::Handler ReadBody() {
  return [](const http::Request& request, http::Response& response) {
    T target{};
    if (auto read = server::read(request, target); !read) {
      VELKO_FUZZ_CHECK(!read.error().message().empty());
      return server::fail(response, 400, "invalid request");
    }
    VELKO_FUZZ_CHECK(!request.body_too_large);
    server::reply(response, 200, target);
    VELKO_FUZZ_CHECK(!response.body.empty());
  };
}

http::Handler Health() {
  return [](const http::Request&, http::Response& response) {
    server::reply(response, 200, server::HealthReply{"ok", "0.1.1"});
  };
}

http::Handler Artifact() {
  return [](const http::Request& request, http::Response& response) {
    const std::string hash = request.PathValue("hash");
    VELKO_FUZZ_CHECK(!hash.empty() && hash.find('/') == std::string::npos && hash != "." && hash != "..");
    server::fail(response, 404, hash);
  };
}

// The server's route table, with every route reading what its handler reads.
std::shared_ptr<http::Router> MakeRouter() {
  auto router = std::make_shared<http::Router>();
  router->Handle("GET", "/healthz", Health());
  router->Handle("POST", "/v1/activate", ReadBody<server::Activation>());
  router->Handle("GET", "/v1/definitions", Health());
  router->Handle("GET", "/v1/release", Health());
  router->Handle("GET", "/v1/artifacts/{hash}", Artifact());
  router->Handle("POST", "/v1/events", ReadBody<std::vector<server::Event>>());
  router->Handle("GET", "/v1/admin/status", Health());
  router->Handle("POST", "/v1/admin/revoke", ReadBody<server::RevokeRequest>());
  router->Handle("POST", "/v1/admin/maintenance", ReadBody<server::MaintenanceRequest>());
  router->Handle("POST", "/v1/admin/definitions", ReadBody<velko::model::Definitions>());
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::Options options;
  static const auto router = MakeRouter();
  auto request = http::ParseRequest(velko::fuzz::AsText(data, size), options);
  if (!request) return 0;
  VELKO_FUZZ_CHECK(request->body.size() <= options.body_limit);
  VELKO_FUZZ_CHECK(!request->method.empty());

  http::Response response;
  response.headers.Set("Cache-Control", "no-store");
  response.headers.Set("X-Content-Type-Options", "nosniff");
  (*router)(*request, response);
  VELKO_FUZZ_CHECK(response.headers.Get("Cache-Control") == "no-store");
  VELKO_FUZZ_CHECK(response.headers.Get("X-Content-Type-Options") == "nosniff");
  if (response.status == 301) {
    // The redirect leads to a clean path, which routing then keeps.
    const std::string location = response.headers.Get("Location");
    const std::string path = location.substr(0, location.find('?'));
    VELKO_FUZZ_CHECK(http::CleanPath(path) == path);
  }
  return 0;
}
