#include "http/request_parser.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>

namespace velko::http {

namespace bhttp = boost::beast::http;

void ConfigureParser(RequestParser& parser, const Options& options) {
  parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
  parser.body_limit(boost::none);  // the body reader enforces the limit itself
  parser.get().body().limit = options.body_limit;
}

Request ToRequest(bhttp::request<LimitedBody>& message) {
  Request request;
  request.method = std::string(message.method_string());
  std::string_view target = message.target();
  auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message) request.headers.Add(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body().data);
  request.body_too_large = message.body().too_large;
  return request;
}

Result<Request> ParseRequest(std::string_view bytes, const Options& options) {
  RequestParser parser;
  ConfigureParser(parser, options);
  parser.eager(true);
  boost::asio::const_buffer rest(bytes.data(), bytes.size());
  boost::beast::error_code ec;
  while (!parser.is_done() && rest.size() > 0) {
    const std::size_t used = parser.put(rest, ec);
    if (ec == bhttp::error::need_more) ec = {};
    if (ec || used == 0) break;
    rest += used;
  }
  // Bytes that end before the request does are a truncated request, as at end of stream.
  if (!ec && !parser.is_done()) {
    if (parser.got_some()) {
      parser.put_eof(ec);
    } else {
      ec = bhttp::error::end_of_stream;
    }
  }
  if (ec) return Fail(ec.message());
  return ToRequest(parser.get());
}

}  // namespace velko::http
