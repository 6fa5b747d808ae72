/*
 * Runs the listening socket and its connections. Listen opens and binds the acceptor and loads TLS
 * material; Serve starts one thread per event loop and then blocks until Shutdown. Accepting
 * happens on a strand of the first loop, which hands each new socket round-robin to a loop and
 * registers its handshake or session. Shutdown records a deadline and closes the acceptor and
 * connections on that strand. Serve then waits for the registry to drain or the deadline to pass,
 * stops the loops and joins their threads.
 */
#include "http/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <thread>
#include <vector>

#include "http/address.h"
#include "http/http1_session.h"
#include "http/log.h"
#include "http/tls.h"
#include "http/tls_handshake.h"

namespace velko::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Accepting stops only while the process is out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRetry{100};

// An exception escaping a handler is logged and the loop resumes. run() returns normally only once
// the loop is stopped or out of work.
void RunLoop(net::io_context& io) {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      LogConnectionError(std::string("connection failed: ") + e.what());
    }
  }
}

std::vector<std::unique_ptr<net::io_context>> MakeLoops(unsigned count) {
  std::vector<std::unique_ptr<net::io_context>> loops;
  // There is at least one loop; the concurrency hint of 1 tells Asio that each context is run by a
  // single thread.
  for (unsigned i = 0; i < std::max(1u, count); ++i) loops.push_back(std::make_unique<net::io_context>(1));
  return loops;
}

}  // namespace

Server::Server(Options options)
    : options_(std::move(options)),
      workers_(std::max(1u, options_.worker_threads)),
      context_{options_, workers_, registry_},
      loops_(MakeLoops(options_.io_threads)),
      acceptor_(net::make_strand(*loops_.front())),
      accept_retry_(acceptor_.get_executor()) {}

Server::~Server() {
  Shutdown();
  // Workers post their results to the I/O side, so they finish before it goes away.
  workers_.join();
}

Result<void> Server::OpenSocket() {
  auto host_port = SplitHostPort(options_.address);
  if (!host_port) return Fail(host_port.error());
  std::string where = "listen tcp " + options_.address + ": ";
  tcp::resolver resolver(*loops_.front());
  boost::system::error_code ec;
  bool any_host = host_port->host.empty();
  // An empty host binds the IPv6 wildcard, and an empty port asks for port 0, for which the kernel
  // picks a free port. Only the first resolved endpoint is used.
  auto results = resolver.resolve(any_host ? "::" : host_port->host, host_port->port.empty() ? "0" : host_port->port,
                                  tcp::resolver::passive, ec);
  if (ec || results.empty()) return Fail(Error(where + (ec ? ec.message() : "no address found"), ec.value()));
  tcp::endpoint endpoint = results.begin()->endpoint();
  auto fail = [&](const char* step) {
    auto code = ec.value();
    acceptor_.close(ec);
    return Fail(Error(where + step + ": " + ec.message(), code));
  };
  if (acceptor_.open(endpoint.protocol(), ec); ec) {
    if (!any_host) return fail("socket");
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());  // no IPv6 on this host
    if (acceptor_.open(endpoint.protocol(), ec); ec) return fail("socket");
  }
  // Clearing v6_only lets the IPv6 wildcard socket accept IPv4 clients too.
  if (any_host && endpoint.protocol() == tcp::v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
  acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (acceptor_.bind(endpoint, ec); ec) return fail("bind");
  if (acceptor_.listen(net::socket_base::max_listen_connections, ec); ec) return fail("listen");
  // The port is read back so that a request for port 0 reports the port actually bound.
  port_ = acceptor_.local_endpoint(ec).port();
  return {};
}

Result<void> Server::Listen() {
  if (acceptor_.is_open()) return Fail("http: server is already listening");
  if (auto opened = OpenSocket(); !opened) return opened;
  if (options_.tls_cert.empty() && options_.tls_key.empty()) return {};
  tls_.emplace(MakeTlsContext());
  return LoadCertificate(*tls_, options_.tls_cert, options_.tls_key);
}

Result<void> Server::Serve() {
  {
    std::lock_guard lock(mu_);
    if (shutdown_) return {};
  }
  if (!acceptor_.is_open()) return Fail("http: server is not listening");
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  // The work guards keep each run() from returning while no connection exists, so only the stop()
  // calls below end the loops.
  for (auto& loop : loops_) work.push_back(net::make_work_guard(*loop));
  net::post(acceptor_.get_executor(), [this] { Accept(); });
  std::vector<std::thread> threads;
  for (auto& loop : loops_) threads.emplace_back([&loop = *loop] { RunLoop(loop); });

  std::chrono::steady_clock::time_point deadline;
  {
    std::unique_lock lock(mu_);
    shutdown_started_.wait(lock, [&] { return shutdown_; });
    deadline = deadline_;
  }
  registry_.WaitUntilEmpty(deadline);
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : threads) thread.join();
  return {};
}

void Server::Shutdown() {
  {
    std::lock_guard lock(mu_);
    if (shutdown_) return;
    shutdown_ = true;
    deadline_ = std::chrono::steady_clock::now() + options_.shutdown_deadline;
  }
  context_.draining = true;
  // The acceptor and the retry timer are used only on this strand, so closing them and shutting
  // connections down is posted there.
  net::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
    registry_.ShutdownAll();
  });
  shutdown_started_.notify_all();
}

void Server::Accept() {
  // Connections go to the loops in turn; next_loop_ is touched only on the acceptor's strand.
  auto& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(net::make_strand(loop), [this](boost::system::error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void Server::OnAccept(boost::system::error_code ec, tcp::socket socket) {
  // Once Shutdown has closed the acceptor, the pending accept completes here and is not re-armed,
  // which ends the accept chain.
  if (!acceptor_.is_open() || context_.draining) return;
  if (ec) {
    LogConnectionError("accept: " + ec.message());
    // A failed accept is retried after kAcceptRetry; a wait cancelled by Shutdown does not re-arm.
    accept_retry_.expires_after(kAcceptRetry);
    accept_retry_.async_wait([this](boost::system::error_code wait_error) {
      if (!wait_error) Accept();
    });
    return;
  }
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (tls_) {
    auto handshake = std::make_shared<TlsHandshake>(context_, TlsStream(PlainStream(std::move(socket)), *tls_));
    registry_.Add(handshake);
    handshake->Start();
  } else {
    auto session = std::make_shared<Http1Session<PlainStream>>(context_, PlainStream(std::move(socket)));
    registry_.Add(session);
    session->Start();
  }
  Accept();
}

}  // namespace velko::http
