// GCC 12 with the sanitizers takes Beast's inlined boost::optional for uninitialised.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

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
  parser.eager(true);  // header and body in one call
  boost::beast::error_code ec;
  parser.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  // More bytes never come: a request that has not ended is cut short, as at end of stream.
  // The parser must not be given the same bytes again once it asked for more.
  if ((!ec || ec == bhttp::error::need_more) && !parser.is_done()) {
    ec = {};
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
