#pragma once
// Settings of one HTTP(S) server.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "http/message.h"

namespace velko::http {

struct Options {
  // "host:port"; the host may be empty (all addresses) or a bracketed IPv6 literal; an empty
  // port picks a free one, and a service name is looked up.
  std::string address;
  // Both set: TLS 1.2/1.3 offering "h2" and "http/1.1". Both empty: plain HTTP/1.1.
  std::string tls_cert, tls_key;
  Handler handler;
  std::size_t body_limit = 1 << 20;
  std::chrono::seconds read_header_timeout{5};
  std::chrono::seconds read_timeout{30};    // a whole request, from its first byte
  std::chrono::seconds write_timeout{120};  // a response, from the end of its request's header
  std::chrono::seconds idle_timeout{60};    // a kept-alive connection waiting for its next request
  std::chrono::seconds shutdown_deadline{10};
  std::size_t max_header_bytes = 32768;
  unsigned io_threads = std::max(1u, std::thread::hardware_concurrency());
  // Handlers may fsync and read files, so they get threads of their own.
  unsigned worker_threads = std::max(4u, 2 * std::thread::hardware_concurrency());
  // Exact request paths whose handlers never touch the disk nor wait on a lock held across
  // disk work: they run on the I/O thread, sparing the two thread hand-offs of the worker pool.
  std::vector<std::string> inline_paths;

  // The TLS handshake must fit the shortest of the request timeouts.
  std::chrono::seconds HandshakeTimeout() const { return std::min({read_header_timeout, read_timeout, write_timeout}); }
};

}  // namespace velko::http
