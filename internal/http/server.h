#pragma once
// The HTTP(S) server: one listening socket, I/O threads running the connections,
// a worker pool running the handlers, and a graceful shutdown with a deadline.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http/connection.h"
#include "http/options.h"
#include "secure/error.h"

namespace velko::http {

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Resolves the address and opens the socket (system errors unchanged); then, in TLS
  // mode, loads the certificate chain and key (loading errors unchanged).
  Result<void> Listen();
  // Serves until Shutdown() has begun and the drain is complete or its deadline passed.
  Result<void> Serve();
  // Thread-safe and idempotent: stops accepting at once, closes idle connections, lets
  // requests in progress finish (then closes their connections), sends GOAWAY to HTTP/2
  // peers, and gives up after the shutdown deadline.
  void Shutdown();
  // The bound port, once listening.
  uint16_t Port() const { return port_; }

 private:
  Result<void> OpenSocket();
  void Accept();
  void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  Options options_;
  ConnectionRegistry registry_;
  boost::asio::thread_pool workers_;
  ServerContext context_;
  // One event loop per I/O thread, each connection on one of them: the threads share no
  // queue or reactor lock, as one context run by several threads would make them.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::size_t next_loop_ = 0;
  std::optional<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  uint16_t port_ = 0;

  std::mutex mu_;
  std::condition_variable shutdown_started_;
  bool shutdown_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace velko::http
