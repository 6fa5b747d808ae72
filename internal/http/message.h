#pragma once
// The protocol-neutral request and response that every handler sees, whether
// the connection speaks HTTP/1.1 or HTTP/2.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/file_body.h"
#include "http/headers.h"

namespace velko::http {

struct Request {
  std::string method;   // "GET", "HEAD", "POST", ...
  std::string path;     // the raw path of the target, without the query
  std::string query;    // the raw query, without "?"
  Headers headers;
  std::string body;     // at most the server's body limit
  bool body_too_large = false;  // the body went past the limit; the rest was discarded
  std::map<std::string, std::string> path_values;  // "{name}" wildcards, filled by the router

  std::string PathValue(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;              // the bytes of the reply, unless file is set
  std::optional<FileBody> file;  // streamed in chunks, never read whole
  bool close_connection = false;
};

// Runs on a worker thread, never on an I/O thread.
using Handler = std::function<void(const Request&, Response&)>;

// A plain-text reply: status, "text/plain; charset=utf-8" and the text.
void WriteText(Response& response, int status, std::string text);

// Statuses whose replies never carry a body.
bool StatusHasNoBody(int status);

}  // namespace velko::http
