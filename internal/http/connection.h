#pragma once
// What every connection shares: the server's settings, the worker pool, and the
// registry through which a graceful shutdown reaches every live connection.

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "http/options.h"

namespace velko::http {

class ConnectionRegistry;

struct ServerContext {
  const Options& options;
  boost::asio::thread_pool& workers;
  ConnectionRegistry& connections;
  std::atomic<bool> draining{false};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(ServerContext& context) : context_(context) {}
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Thread-safe: close at once when idle, otherwise after the requests in progress.
  virtual void Shutdown() = 0;

 protected:
  ServerContext& context_;
};

class ConnectionRegistry {
 public:
  void Add(const std::shared_ptr<Connection>& connection);
  void Remove(const Connection* connection);
  void ShutdownAll();
  // True when every connection has gone before the deadline.
  bool WaitUntilEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable empty_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> live_;
};

}  // namespace velko::http
