/*
 * Builds the server TLS context. MakeTlsContext fixes the versions, options, TLS 1.2 ciphers and
 * ALPN choice. LoadCertificate reads and installs the PEM chain and key, and NegotiatedHttp2 tells
 * after a handshake whether ALPN chose "h2".
 */
#include "http/tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "http/file_body.h"

namespace velko::http {

namespace {

// This is the ALPN wire format: each name is preceded by its length byte, in preference order.
constexpr unsigned char kProtocols[] = "\x02h2\x08http/1.1";

// Prefers "h2", accepts "http/1.1", and carries on without ALPN when the client offers neither.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                   unsigned int in_length, void*) {
  unsigned char* selected = nullptr;
  // Subtracting one from sizeof drops the literal's trailing NUL. If the client offers no
  // protocols, or none in common, NOACK lets the handshake continue without ALPN.
  if (in_length == 0 || SSL_select_next_proto(&selected, out_length, kProtocols, sizeof kProtocols - 1, in,
                                              in_length) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FailSystem("open", path, errno);
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    // Interrupted reads are retried; a zero-byte read marks end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailSystem("read", path, errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

boost::asio::ssl::context MakeTlsContext() {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // This list governs only TLS 1.2 and admits only ECDHE key exchange with AEAD ciphers.
  SSL_CTX_set_cipher_list(ctx,
                          "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
  // Idle keep-alive connections should cost little memory.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_select_cb(ctx, &SelectProtocol, nullptr);
  return context;
}

Result<void> LoadCertificate(boost::asio::ssl::context& context, const std::string& cert_path,
                             const std::string& key_path) {
  // Both files are read first, so a file that cannot be read is reported with its path and system
  // error.
  auto cert = ReadWholeFile(cert_path);
  if (!cert) return Fail(cert.error());
  auto key = ReadWholeFile(key_path);
  if (!key) return Fail(key.error());
  boost::system::error_code ec;
  // Clearing the OpenSSL error queue keeps stale errors out of the messages below.
  ERR_clear_error();
  context.use_certificate_chain(boost::asio::buffer(*cert), ec);
  if (ec) return Fail("tls: failed to load certificate " + cert_path + ": " + ec.message());
  context.use_private_key(boost::asio::buffer(*key), boost::asio::ssl::context::pem, ec);
  if (ec) return Fail("tls: failed to load private key " + key_path + ": " + ec.message());
  // The key must match the loaded certificate; the queue is cleared again so this failure leaves
  // nothing behind.
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    ERR_clear_error();
    return Fail("tls: private key does not match public key");
  }
  return {};
}

bool NegotiatedHttp2(SSL* ssl) {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &protocol, &length);
  // Without ALPN the pointer is null and the length is taken as 0, so the result is false.
  return std::string_view(reinterpret_cast<const char*>(protocol), protocol ? length : 0) == "h2";
}

}  // namespace velko::http
