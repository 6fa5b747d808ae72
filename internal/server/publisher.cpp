// Opening the data directory in publisher mode.
#include "server/server.h"

namespace velko::server {

// Takes publisher.lock first, so a second publisher fails before any file is read. It then loads
// and validates trust.json and requires updates.key's public half to equal the pinned Updates
// text.
Result<std::unique_ptr<Server>> Server::OpenPublisher(const std::string& dir) {
  auto held = lock(dir + "/publisher.lock");
  if (!held) return Fail(held.error());
  std::unique_ptr<Server> server(new Server(dir));
  server->lock_ = std::move(*held);  // closed with `server` on every failure below

  if (auto read = secure::ReadJSON(server->path("trust.json"), server->trust_); !read) return Fail(read.error());
  if (auto valid = server->trust_.Validate(); !valid) return Fail(valid.error());
  auto updates = secure::ReadKey(server->path("updates.key"));
  if (!updates) return Fail(updates.error());
  if (secure::PublicKeyText(*updates) != server->trust_.Updates) {
    return Fail("update signing key does not match pinned trust");
  }
  // Only updates_ is set on this path; the license key is not loaded in publisher mode.
  server->updates_ = *updates;
  return server;
}

}  // namespace velko::server
