// The serve command: listen checks, the start-up line, signal-driven drain.
#include "serve.h"

#include <iostream>

#include "http/address.h"
#include "http/server.h"
#include "listen.h"
#include "signal_watch.h"

namespace velko::cmd {

Result<void> Serve(server::Server& opened, const Flags& flags) {
  auto address = http::SplitHostPort(flags.listen);
  if (!address) return Fail(address.error());
  if (flags.tls_cert.empty() != flags.tls_key.empty()) return Fail("both TLS certificate and key required");
  bool tls = !flags.tls_cert.empty();
  if (!tls && !IsLiteralLoopback(address->host)) {
    return Fail("unencrypted server must bind a literal loopback address");
  }

  http::Options options;
  options.address = flags.listen;
  options.tls_cert = flags.tls_cert;
  options.tls_key = flags.tls_key;
  options.handler = opened.Handler();
  // The health reply is built in memory and takes no lock, so it may run on the I/O threads.
  options.inline_paths = {"/healthz"};

  std::unique_ptr<http::Server> listener;
  std::mutex listener_mu;
  bool stopping = false;
  // Blocks the signals before the listener starts its threads.
  SignalWatch watch([&] {
    std::lock_guard hold(listener_mu);
    stopping = true;
    if (listener) listener->Shutdown();
  });
  {
    std::lock_guard hold(listener_mu);
    listener = std::make_unique<http::Server>(std::move(options));
  }

  std::cout << "Velko " << server::kVersion << ": " << flags.listen << "; data " << CleanPath(flags.data) << std::endl;

  if (auto listening = listener->Listen(); !listening) return listening;
  {
    std::lock_guard hold(listener_mu);
    if (stopping) return {};  // a signal came before the socket was open
  }
  return listener->Serve();
}

}  // namespace velko::cmd
