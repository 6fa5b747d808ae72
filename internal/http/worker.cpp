/*
 * Helpers a connection uses around each request: running the handler with a fallback reply,
 * choosing inline or pool execution, stamping a cached Date header, and deciding body presence and
 * length.
 */
#include "http/worker.h"

#include <algorithm>
#include <ctime>

#include "http/http_date.h"

namespace velko::http {

Response RunHandler(const Handler& handler, const Request& request) {
  Response response;
  try {
    handler(request, response);
  } catch (...) {
    // Reset first, so headers or body that the handler set before throwing are not sent with the
    // 500.
    response = Response();
    WriteText(response, 500, "500 Internal Server Error\n");
  }
  return response;
}

bool RunsInline(const Options& options, const Request& request) {
  return std::find(options.inline_paths.begin(), options.inline_paths.end(), request.path) != options.inline_paths.end();
}

void AddDate(Headers& headers) {
  if (headers.Has("Date")) return;
  // Formatting the date is a visible share of a small reply; it changes once a second.
  thread_local std::time_t formatted_at = -1;
  thread_local std::string formatted;
  std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    formatted = FormatHttpDate(now);
    formatted_at = now;
  }
  headers.Add("Date", formatted);
}

// A HEAD reply never carries body bytes, whatever its status.
bool SendsBody(const std::string& method, int status) { return method != "HEAD" && !StatusHasNoBody(status); }

uint64_t BodyLength(const Response& response) {
  // A file reply's length comes from the file, otherwise from the in-memory body.
  return response.file ? response.file->ContentLength() : response.body.size();
}

}  // namespace velko::http
