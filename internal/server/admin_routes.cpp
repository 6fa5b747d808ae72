// The administrator's routes: status, revocation, maintenance permits and publishing.
#include "server/http_front.h"
#include "server/server.h"

namespace velko::server {
namespace {

// Permits live 900 seconds after issue.
constexpr int64_t kPermitLifetime = 15 * 60;

void Unauthorized(http::Response& response) { fail(response, 401, "unauthorized"); }

}  // namespace

// Only the SHA-256 of the admin token is held: the text after the case-sensitive "Bearer " prefix
// is hashed and compared in constant time with adminHash_. A header without that exact prefix
// fails at once.
bool Server::isAdmin(const http::Request& request) const {
  std::string authorization(request.headers.Get("Authorization"));
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) return false;
  return secure::ConstantTimeEqual(secure::Hash(std::string_view(authorization).substr(kScheme.size())), adminHash_);
}

void Server::status(const http::Request& request, http::Response& response) {
  if (!isAdmin(request)) return Unauthorized(response);
  std::lock_guard hold(mu);
  StatusReply snapshot;
  snapshot.Devices.reserve(state_.Devices->size());
  for (const auto& [id, record] : *state_.Devices) {
    snapshot.Devices.push_back(record);
    // Blanking TokenHash makes omit_empty leave it out of the JSON, so no device token hash
    // reaches the status reply.
    snapshot.Devices.back().TokenHash.clear();
  }
  snapshot.Events = state_.Events;
  reply(response, 200, snapshot);
}

void Server::revoke(const http::Request& request, http::Response& response) {
  if (!isAdmin(request)) return Unauthorized(response);
  RevokeRequest body;
  if (!read(request, body) || body.DeviceID.empty()) return fail(response, 400, "one device_id required");
  std::lock_guard hold(mu);
  if (!revokeDevice(body.DeviceID)) return fail(response, 400, "revocation failed");
  reply(response, 200, RevokedReply{true});
}

void Server::maintenance(const http::Request& request, http::Response& response) {
  if (!isAdmin(request)) return Unauthorized(response);
  MaintenanceRequest body;
  if (!read(request, body) || (body.Action != "stop" && body.Action != "uninstall")) {
    return fail(response, 400, "invalid action");
  }
  // mu is held only for the device lookup; permit creation and signing run with it released.
  bool known;
  {
    std::lock_guard hold(mu);
    known = state_.Devices->contains(body.DeviceID);
  }
  if (!known) return fail(response, 404, "unknown device");
  model::Maintenance permit;
  permit.ID = secure::Random();
  permit.DeviceID = body.DeviceID;
  permit.Action = body.Action;
  permit.Issued = Instant::Now();
  permit.Expires = permit.Issued.Add(kPermitLifetime);
  // Signed under the "maintenance" context with the licenses key, not the update key.
  auto envelope = secure::Sign("maintenance", permit, *licenses_);
  if (!envelope) return fail(response, 500, "signing failed");
  reply(response, 200, *envelope);
}

void Server::publishDefinitions(const http::Request& request, http::Response& response) {
  if (!isAdmin(request)) return Unauthorized(response);
  model::Definitions defs;
  if (!read(request, defs)) return fail(response, 400, "invalid definitions (max 1 MiB)");
  // Publishing opens a separate publisher Server that takes publisher.lock and loads the update
  // key. Any failure to open it, not only a held lock, answers 409.
  auto publisher = OpenPublisher(dir_);
  if (!publisher) return fail(response, 409, "publisher busy");
  if (auto published = (*publisher)->Publish(defs); !published) {
    fail(response, 400, published.error().message());
  } else {
    reply(response, 200, SequenceReply{defs.Sequence});
  }
  (void)(*publisher)->Close();
}

}  // namespace velko::server
