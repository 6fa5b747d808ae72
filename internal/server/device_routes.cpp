// The routes of enrolled devices: publications, artifacts and event upload.
#include "http/file_serving.h"
#include "server/http_front.h"
#include "server/server.h"

namespace velko::server {
namespace {

// Upper bound on events per upload; a batch of 101 is refused before the device is authenticated.
constexpr size_t kMaxBatch = 100;

void DeviceAuthenticationFailed(http::Response& response) {
  fail(response, 403, "invalid device credential");
}

// Byte limits of the stored event fields.
bool WithinLimits(const Event& event) {
  // Limits count bytes, not characters. DeviceID is not checked here because the caller overwrites
  // it with the sender's 64-character ID.
  return event.Path.size() <= 4096 && event.Detail.size() <= 2048 && event.Name.size() <= 256 &&
         event.Type.size() <= 64 && event.SHA256.size() <= 64 && event.Action.size() <= 64 &&
         event.Message.size() <= 4096 && event.Program.size() <= 64 && event.Level.size() <= 16;
}

}  // namespace

// Builds a handler for one signed publication file. The device check runs under mu, and the file
// is then read unlocked and returned as stored; a read failure of any kind answers 404.
http::Handler Server::signedFile(const char* name) {
  return [this, name](const http::Request& request, http::Response& response) {
    bool authenticated;
    {
      std::lock_guard hold(mu);
      authenticated = device(request) != nullptr;
    }
    if (!authenticated) return DeviceAuthenticationFailed(response);
    secure::Envelope envelope;
    if (!secure::ReadJSON(path(name), envelope)) return fail(response, 404, "no publication");
    reply(response, 200, envelope);
  };
}

void Server::artifact(const http::Request& request, http::Response& response) {
  bool authenticated;
  {
    std::lock_guard hold(mu);
    authenticated = device(request) != nullptr;
  }
  if (!authenticated) return DeviceAuthenticationFailed(response);
  std::string hash = request.PathValue("hash");
  // Only a 64-hex digest reaches the file path, so the name contains no slash or dot segments.
  if (!validID(hash)) return fail(response, 400, "invalid artifact");
  response.headers.Set("Content-Type", "application/octet-stream");
  http::ServeFile(request, response, path("artifacts") + "/" + hash);
}

void Server::events(const http::Request& request, http::Response& response) {
  std::vector<Event> batch;
  if (!read(request, batch) || batch.size() > kMaxBatch) return fail(response, 400, "invalid batch (max 100)");
  std::lock_guard hold(mu);
  const Device* sender = device(request);
  if (!sender) return DeviceAuthenticationFailed(response);
  for (auto& event : batch) {
    // The sender's authenticated ID replaces any client-supplied DeviceID, so events are always
    // filed under the caller.
    event.DeviceID = sender->ID;
    // One oversized event refuses the whole batch, and nothing is appended.
    if (!WithinLimits(event)) return fail(response, 400, "event too large");
  }
  if (!appendEvents(batch)) return fail(response, 500, "persistence failed");
  reply(response, 200, AcceptedReply{static_cast<int64_t>(batch.size())});
}

}  // namespace velko::server
