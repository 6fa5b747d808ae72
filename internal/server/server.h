#pragma once
// The server's data directory opened in memory, its state store, the two
// publishing pipelines and the HTTP API.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/message.h"
#include "model/model.h"
#include "secure/secure.h"
#include "server/records.h"
#include "server/state_text.h"

namespace velko::http {
class Router;
}

namespace velko::server {

inline constexpr const char* kVersion = "0.1.1";
inline constexpr size_t kMaxDevices = 10000;
inline constexpr size_t kMaxEvents = 1000;

// An open file descriptor that closes itself; holds a directory lock.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  ~LockFile();
  // Closes the file, which releases the lock; EBADF-like error when nothing is open.
  Result<void> Close();

 private:
  int fd_ = -1;
};

// Takes an exclusive, non-blocking flock on path (created 0600 when missing).
Result<LockFile> lock(const std::string& path);

// Creates a new data directory: keys, administrator token, trust and empty state.
Result<void> Init(const std::string& dir);

class Server {
 public:
  // Server mode: holds "server.lock" and loads state, trust, both keys and the token digest.
  static Result<std::unique_ptr<Server>> Open(const std::string& dir);
  // Publisher mode: holds "publisher.lock" and loads only the trust and the updates key.
  static Result<std::unique_ptr<Server>> OpenPublisher(const std::string& dir);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Releases the directory lock.
  Result<void> Close() { return lock_.Close(); }

  // Validates, signs and writes "definitions.json".
  Result<void> Publish(const model::Definitions& defs);
  // Publishes the built-in test definitions valid for `days` days.
  Result<void> Seed(int64_t days, uint64_t sequence);
  // Stores the six client binaries of dist and writes the signed "release.json".
  Result<void> PublishRelease(const std::string& dist, const std::string& version, uint64_t sequence);

  // The root HTTP handler: common headers, then the route table.
  http::Handler Handler();
  // The method and path pattern of every route that Handler serves.
  std::vector<std::pair<std::string, std::string>> Routes();

  // State store; every call requires mu held.
  Result<void> mutate(const std::function<Result<void>(State&)>& change);
  Result<void> putDevice(const Device& record);
  Result<void> revokeDevice(const std::string& id);
  Result<void> appendEvents(const std::vector<Event>& batch);

  // The enrolled, non-revoked device whose token the request carries, or null; mu held.
  const Device* device(const http::Request& request) const;

  std::mutex mu;  // guards state

  const State& state() const { return state_; }  // read with mu held
  const std::string& dir() const { return dir_; }

 private:
  explicit Server(std::string dir) : dir_(std::move(dir)) {}
  std::string path(const char* name) const { return dir_ + "/" + name; }

  // The route table, its handlers bound to this server.
  std::shared_ptr<http::Router> routeTable();
  // HTTP API handlers.
  void health(const http::Request&, http::Response&);
  void activateRoute(const http::Request&, http::Response&);
  Result<ActivationResponse> activate(const Activation& request);
  bool takeActivationSlot();
  http::Handler signedFile(const char* name);
  void artifact(const http::Request&, http::Response&);
  void events(const http::Request&, http::Response&);
  bool isAdmin(const http::Request& request) const;
  void status(const http::Request&, http::Response&);
  void revoke(const http::Request&, http::Response&);
  void maintenance(const http::Request&, http::Response&);
  void publishDefinitions(const http::Request&, http::Response&);

  std::string dir_;
  State state_;
  StateText stateText_;  // the kept text of state_'s records
  std::optional<secure::PrivateKey> updates_;
  std::optional<secure::PrivateKey> licenses_;
  secure::Trust trust_;
  std::string adminHash_;
  LockFile lock_;

  std::mutex rateMu;
  std::optional<std::chrono::steady_clock::time_point> rateStart;
  int64_t rateCount = 0;
};

// True when text is hexadecimal (either case) of exactly 32 bytes.
bool validID(std::string_view text);

}  // namespace velko::server
