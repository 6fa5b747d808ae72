#include "http/worker.h"

#include <ctime>

#include "http/http_date.h"

namespace velko::http {

Response RunHandler(const Handler& handler, const Request& request) {
  Response response;
  try {
    handler(request, response);
  } catch (...) {
    response = Response();
    WriteText(response, 500, "500 Internal Server Error\n");
  }
  return response;
}

void AddDate(Headers& headers) {
  if (!headers.Has("Date")) headers.Set("Date", FormatHttpDate(std::time(nullptr)));
}

bool SendsBody(const std::string& method, int status) { return method != "HEAD" && !StatusHasNoBody(status); }

uint64_t BodyLength(const Response& response) {
  return response.file ? response.file->ContentLength() : response.body.size();
}

}  // namespace velko::http
