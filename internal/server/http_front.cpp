// The root handler: common headers, the route table and the health route.
#include "server/http_front.h"

#include "http/router.h"
#include "server/server.h"

namespace velko::server {

// Builds a new router on each call. bind wraps a member route in a handler that captures this, so
// the Server must outlive every handler returned.
std::shared_ptr<http::Router> Server::routeTable() {
  auto router = std::make_shared<http::Router>();
  auto bind = [this](void (Server::*route)(const http::Request&, http::Response&)) -> http::Handler {
    return [this, route](const http::Request& request, http::Response& response) { (this->*route)(request, response); };
  };
  router->Handle("GET", "/healthz", bind(&Server::health));
  router->Handle("POST", "/v1/activate", bind(&Server::activateRoute));
  router->Handle("GET", "/v1/definitions", signedFile("definitions.json"));
  router->Handle("GET", "/v1/release", signedFile("release.json"));
  router->Handle("GET", "/v1/artifacts/{hash}", bind(&Server::artifact));
  router->Handle("POST", "/v1/events", bind(&Server::events));
  router->Handle("GET", "/v1/admin/status", bind(&Server::status));
  router->Handle("POST", "/v1/admin/revoke", bind(&Server::revoke));
  router->Handle("POST", "/v1/admin/maintenance", bind(&Server::maintenance));
  router->Handle("POST", "/v1/admin/definitions", bind(&Server::publishDefinitions));
  return router;
}

// Lists a freshly built table, which holds the same entries as the one Handler serves because both
// come from routeTable.
std::vector<std::pair<std::string, std::string>> Server::Routes() { return routeTable()->Routes(); }

http::Handler Server::Handler() {
  auto router = routeTable();
  // The shared_ptr capture keeps the router alive as long as the handler. Both headers are set on
  // every response before the route runs, error replies included.
  return [router](const http::Request& request, http::Response& response) {
    response.headers.Set("Cache-Control", "no-store");
    response.headers.Set("X-Content-Type-Options", "nosniff");
    (*router)(request, response);
  };
}

void Server::health(const http::Request&, http::Response& response) {
  reply(response, 200, HealthReply{"ok", kVersion});
}

}  // namespace velko::server
