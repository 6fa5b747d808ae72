/*
 * Takes a newly accepted TLS stream through the server-side handshake under a deadline, then gives
 * the stream to an HTTP/2 or HTTP/1.1 session chosen by ALPN and registers that session with the
 * server's connections. Start and Shutdown both post their work onto the stream's executor, and
 * handed_over_ and session_ let a shutdown reach either the handshake still in progress or the
 * session that now owns the stream.
 */
#include "http/tls_handshake.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "http/http2_session.h"
#include "http/log.h"
#include "http/tls.h"

namespace velko::http {

namespace beast = boost::beast;
namespace net = boost::asio;

void TlsHandshake::Start() {
  // Each callback holds this shared pointer, so the object lives until the handshake's completion
  // handler has run.
  auto self = std::static_pointer_cast<TlsHandshake>(shared_from_this());
  net::dispatch(executor_, [self] {
    // The deadline sits on the TCP layer; if the handshake runs past it, the operation fails and
    // OnHandshake takes the error path.
    beast::get_lowest_layer(self->stream_).expires_after(self->context_.options.HandshakeTimeout());
    self->stream_.async_handshake(net::ssl::stream_base::server,
                                  [self](beast::error_code ec) { self->OnHandshake(ec); });
  });
}

void TlsHandshake::Shutdown() {
  auto self = std::static_pointer_cast<TlsHandshake>(shared_from_this());
  net::post(self->executor_, [self] {
    // Before hand-over, cancelling aborts the pending handshake, which then ends in OnHandshake
    // with an error; afterwards stream_ has been moved out, so the session gets the shutdown if it
    // still exists.
    if (!self->handed_over_) return beast::get_lowest_layer(self->stream_).cancel();
    if (auto session = self->session_.lock()) session->Shutdown();
  });
}

void TlsHandshake::OnHandshake(beast::error_code ec) {
  auto& tcp = beast::get_lowest_layer(stream_);
  if (ec) {
    beast::error_code ignored;
    // The error is ignored so that a socket which has already failed still gets a log line.
    auto peer = tcp.socket().remote_endpoint(ignored);
    LogConnectionError("TLS handshake error from " + peer.address().to_string() + ":" + std::to_string(peer.port()) +
                       ": " + ec.message());
    tcp.close();
    return;
  }
  // Clears the handshake deadline so that it cannot cut short the session that takes over the
  // socket.
  tcp.expires_never();
  // While the server drains, a finished handshake is closed rather than turned into a new session.
  if (context_.draining) return tcp.close();
  handed_over_ = true;
  // Both branches move stream_ away, so nothing here may touch it afterwards.
  if (NegotiatedHttp2(stream_.native_handle())) {
    auto session = std::make_shared<Http2Session>(context_, std::move(stream_));
    context_.connections.Add(session);
    session_ = session;
    session->Start();
  } else {
    auto session = std::make_shared<Http1Session<TlsStream>>(context_, std::move(stream_));
    context_.connections.Add(session);
    session_ = session;
    session->Start();
  }
}

}  // namespace velko::http
