/*
 * Keeps live connections in a map from address to weak reference. Each connection adds itself and
 * its destructor removes it, so a graceful shutdown reaches only the connections still alive, and
 * a waiter learns when the last one has gone.
 */
#include "http/connection.h"

#include <vector>

namespace velko::http {

Connection::~Connection() { context_.connections.Remove(this); }

void ConnectionRegistry::Add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mu_);
  live_.emplace(connection.get(), connection);
}

void ConnectionRegistry::Remove(const Connection* connection) {
  std::lock_guard lock(mu_);
  live_.erase(connection);
  // Waiters are woken when the last connection leaves.
  if (live_.empty()) empty_.notify_all();
}

void ConnectionRegistry::ShutdownAll() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, weak] : live_) {
      if (auto connection = weak.lock()) connections.push_back(std::move(connection));
    }
  }
  // Shutdown runs after the lock is released, so a connection destroyed here can call Remove
  // without deadlocking on mu_.
  for (auto& connection : connections) connection->Shutdown();
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return empty_.wait_until(lock, deadline, [&] { return live_.empty(); });
}

}  // namespace velko::http
