#pragma once
// A new TLS connection until its handshake is done; ALPN then decides whether
// HTTP/2 or HTTP/1.1 carries on over the same stream.

#include <memory>

#include "http/connection.h"
#include "http/http1_session.h"

namespace velko::http {

class TlsHandshake : public Connection {
 public:
  TlsHandshake(ServerContext& context, TlsStream stream)
      : Connection(context), executor_(stream.get_executor()), stream_(std::move(stream)) {}
  void Start();
  void Shutdown() override;

 private:
  void OnHandshake(boost::beast::error_code ec);

  TlsStream::executor_type executor_;  // stays valid after the stream has moved on
  TlsStream stream_;
  // Set once the stream has moved on to its HTTP session; a shutdown is passed there.
  std::weak_ptr<Connection> session_;
  bool handed_over_ = false;
};

}  // namespace velko::http
