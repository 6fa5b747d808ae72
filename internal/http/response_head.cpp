#include "http/response_head.h"

#include <boost/beast/http/status.hpp>

namespace velko::http {

// Written by hand into a reused buffer: Beast's serializer walks a buffer sequence and
// allocates per header field, a visible share of every small reply.
void WriteResponseHead(std::string& out, unsigned version, const Response& response, uint64_t content_length,
                       bool keep_alive) {
  out.assign(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out += std::to_string(response.status);
  out += ' ';
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!StatusHasNoBody(response.status)) {
    out += "Content-Length: ";
    out += std::to_string(content_length);
    out += "\r\n";
  }
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
}

}  // namespace velko::http
