#pragma once
// The server's TLS settings: TLS 1.2 and 1.3 only, ECDHE with AEAD ciphers, no
// compression, no renegotiation, no client certificates, ALPN "h2" then "http/1.1".

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <string>

#include "secure/error.h"

namespace velko::http {

boost::asio::ssl::context MakeTlsContext();

// Loads the PEM certificate chain and its private key; file errors come back unchanged.
Result<void> LoadCertificate(boost::asio::ssl::context& context, const std::string& cert_path,
                             const std::string& key_path);

// Whether ALPN settled on HTTP/2 for this connection.
bool NegotiatedHttp2(SSL* ssl);

}  // namespace velko::http
