#pragma once
// One HTTP/1.1 connection, plain or over TLS: reads requests one after another under
// the idle, header and request timeouts, runs each on the worker pool, writes the reply.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/connection.h"
#include "http/limited_body.h"

namespace velko::http {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <class Stream>
class Http1Session : public Connection {
 public:
  Http1Session(ServerContext& context, Stream stream);
  ~Http1Session() override;
  void Start();
  void Shutdown() override;

 private:
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<Http1Session> Self();
  void WaitForRequest();
  void ReadHeader();
  void OnHeader(boost::beast::error_code ec);
  void ReadBody();
  void Dispatch();
  void Reply(Response response);
  void SendFileChunk();
  void AfterReply();
  void RejectHeader(int status, std::string text);
  void Close();
  void Linger();
  void CloseNow();

  Stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<LimitedBody>> parser_;
  bool idle_ = false;      // waiting for the first byte of a request
  bool draining_ = false;  // the server is shutting down: this reply is the last
  bool keep_alive_ = false;
  bool first_request_ = true;
  Clock::time_point request_start_;
  Clock::time_point write_deadline_;
  std::string method_;
  std::string head_;  // the reply being written: head and in-memory body, kept for reuse
  std::string body_;
  std::unique_ptr<FileBodyReader> file_;
  std::string chunk_;
};

extern template class Http1Session<PlainStream>;
extern template class Http1Session<TlsStream>;

}  // namespace velko::http
