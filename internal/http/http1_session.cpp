/*
 * Drives one HTTP/1.1 connection as a chain of asynchronous steps on the stream's executor. Each
 * completion handler holds a shared_ptr to the session, which keeps it alive. WaitForRequest waits
 * for bytes, ReadHeader and OnHeader parse the head and may send 100 Continue, and ReadBody reads
 * the rest. Dispatch hands the request to the handler, Reply writes the head and any in-memory
 * body, SendFileChunk streams a file, and AfterReply either loops for the next request or closes.
 * Each step sets its own expiry on the TCP layer, so a late peer makes the pending operation fail.
 * Shutdown only sets draining_ and cancels a read that is idle.
 */
#include "http/http1_session.h"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "http/log.h"
#include "http/response_head.h"
#include "http/request_parser.h"
#include "http/worker.h"

namespace velko::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

namespace {

// Large chunks keep the worker round trips per download few; one chunk per download in flight.
constexpr std::size_t kFileChunk = 256 * 1024;
// Time that Close allows for draining the client's trailing input, or for the TLS shutdown to
// finish, before the socket is torn down.
constexpr std::chrono::seconds kLingerTimeout{1};

bool ExpectsContinue(const bhttp::request<LimitedBody>& request) {
  // HTTP/1.0 requests never get 100 Continue. The Expect value must equal 100-continue apart from
  // letter case.
  return request.version() >= 11 && EqualsIgnoreCase(request[bhttp::field::expect], "100-continue");
}

}  // namespace

template <class Stream>
Http1Session<Stream>::Http1Session(ServerContext& context, Stream stream)
    : Connection(context), stream_(std::move(stream)) {}

template <class Stream>
Http1Session<Stream>::~Http1Session() = default;

template <class Stream>
std::shared_ptr<Http1Session<Stream>> Http1Session<Stream>::Self() {
  return std::static_pointer_cast<Http1Session>(shared_from_this());
}

template <class Stream>
void Http1Session<Stream>::Start() {
  // The captured self keeps the session alive until the first read is under way.
  net::dispatch(stream_.get_executor(), [self = Self()] { self->WaitForRequest(); });
}

template <class Stream>
void Http1Session<Stream>::Shutdown() {
  net::post(stream_.get_executor(), [self = Self()] {
    self->draining_ = true;
    // Only an idle wait is cut short. A request being read or answered runs on, and Reply sees
    // draining_ and ends keep-alive.
    if (self->idle_) beast::get_lowest_layer(self->stream_).cancel();
  });
}

// Waiting for a request's first byte is the idle phase that a shutdown may cut short.
template <class Stream>
void Http1Session<Stream>::WaitForRequest() {
  if (draining_ || context_.draining) return CloseNow();
  // Pipelined bytes left over from the previous request are parsed at once, with no idle wait.
  if (buffer_.size() > 0) return ReadHeader();
  const auto& options = context_.options;
  // The first wait uses the header timeout, so a connection that never sends anything is dropped
  // on that limit; later waits use idle_timeout.
  beast::get_lowest_layer(stream_).expires_after(first_request_ ? options.read_header_timeout : options.idle_timeout);
  idle_ = true;
  stream_.async_read_some(buffer_.prepare(4096), [self = Self()](beast::error_code ec, std::size_t n) {
    self->idle_ = false;
    if (ec) return self->CloseNow();
    self->buffer_.commit(n);
    self->ReadHeader();
  });
}

template <class Stream>
void Http1Session<Stream>::ReadHeader() {
  const auto& options = context_.options;
  first_request_ = false;
  request_start_ = Clock::now();
  // Each request gets a fresh Beast parser, since a parser handles a single message.
  parser_.emplace();
  ConfigureParser(*parser_, options);
  beast::get_lowest_layer(stream_).expires_after(options.read_header_timeout);
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = Self()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

template <class Stream>
void Http1Session<Stream>::OnHeader(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return RejectHeader(431, "431 Request Header Fields Too Large");
  // Timeouts and a client that closes or resets end the connection without any reply.
  if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream || ec == net::error::eof ||
      ec == net::error::operation_aborted || ec == net::error::connection_reset) {
    return CloseNow();
  }
  if (ec) return RejectHeader(400, "400 Bad Request");
  // The deadline starts once the head is in, so the handler's running time and the 100 Continue
  // both count against write_timeout.
  write_deadline_ = Clock::now() + context_.options.write_timeout;
  // A request whose body is already complete, or that has no body, goes straight to the handler.
  if (parser_->is_done()) return Dispatch();
  if (!ExpectsContinue(parser_->get())) return ReadBody();
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  beast::get_lowest_layer(stream_).expires_at(write_deadline_);
  net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                   [self = Self()](beast::error_code ec, std::size_t) {
                     if (ec) return self->CloseNow();
                     self->ReadBody();
                   });
}

template <class Stream>
void Http1Session<Stream>::ReadBody() {
  // The limit is measured from request_start_, so the header and the body share one read_timeout
  // budget.
  beast::get_lowest_layer(stream_).expires_at(request_start_ + context_.options.read_timeout);
  bhttp::async_read(stream_, buffer_, *parser_, [self = Self()](beast::error_code ec, std::size_t) {
    if (ec) return self->CloseNow();
    self->Dispatch();
  });
}

template <class Stream>
void Http1Session<Stream>::Dispatch() {
  auto& message = parser_->get();
  // A body flagged too_large ends keep-alive, so the connection closes after this reply.
  keep_alive_ = message.keep_alive() && !message.body().too_large;
  Request request = ToRequest(message);
  // The method is kept because the request is moved to the handler, and Reply needs the method for
  // SendsBody.
  method_ = request.method;
  // The socket has no deadline while the handler runs; Reply re-applies write_deadline_.
  beast::get_lowest_layer(stream_).expires_never();
  HandleRequest(context_, stream_.get_executor(), std::move(request),
                [self = Self()](Response response) { self->Reply(std::move(response)); });
}

template <class Stream>
void Http1Session<Stream>::Reply(Response response) {
  if (response.close_connection || draining_ || context_.draining) keep_alive_ = false;
  AddDate(response.headers);
  // Framing fields set by the handler are removed; the head is built from BodyLength(response) and
  // keep_alive_ instead.
  for (auto name : {"Content-Length", "Transfer-Encoding", "Connection"}) response.headers.Erase(name);
  // parser_ is empty after RejectHeader, so such replies use version 11.
  WriteResponseHead(head_, parser_ ? parser_->get().version() : 11, response, BodyLength(response), keep_alive_);
  body_.clear();
  // When SendsBody is false, neither body_ nor file_ is filled, so only the head is written,
  // though it is still built from BodyLength(response).
  bool send_body = SendsBody(method_, response.status);
  if (send_body && !response.file) body_ = std::move(response.body);
  if (send_body && response.file) file_ = std::make_unique<FileBodyReader>(std::move(*response.file));
  beast::get_lowest_layer(stream_).expires_at(write_deadline_);
  // The head and the in-memory body go out in one gather write; for a file reply body_ is empty
  // and the chunks follow.
  std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(body_)};
  net::async_write(stream_, buffers, [self = Self()](beast::error_code ec, std::size_t) {
    if (ec) return self->CloseNow();
    if (self->file_) return self->SendFileChunk();
    self->AfterReply();
  });
}

// Each chunk is read on a worker thread, then written under the write deadline.
template <class Stream>
void Http1Session<Stream>::SendFileChunk() {
  if (file_->Done()) {
    file_.reset();
    return AfterReply();
  }
  // The raw reader pointer stays valid because file_ is reset only once Done is true. Only one
  // Read is outstanding, because the next chunk is requested only after the previous write
  // completes.
  RunOnWorker(
      context_, stream_.get_executor(), [reader = file_.get()] { return reader->Read(kFileChunk); },
      [self = Self()](Result<std::string> chunk) {
        if (!chunk) {
          LogConnectionError("serving file: " + chunk.error().message());
          return self->CloseNow();
        }
        // chunk_ holds the bytes until async_write finishes with them.
        self->chunk_ = std::move(*chunk);
        net::async_write(self->stream_, net::buffer(self->chunk_), [self](beast::error_code ec, std::size_t) {
          if (ec) return self->CloseNow();
          self->SendFileChunk();
        });
      });
}

template <class Stream>
void Http1Session<Stream>::AfterReply() {
  parser_.reset();
  if (keep_alive_) return WaitForRequest();
  Close();
}

template <class Stream>
void Http1Session<Stream>::RejectHeader(int status, std::string text) {
  // A method of GET lets SendsBody allow the error text, whatever the rejected request was.
  method_ = "GET";
  keep_alive_ = false;
  // The deadline is set here because OnHeader returns before it would set write_deadline_.
  write_deadline_ = Clock::now() + context_.options.write_timeout;
  Response response;
  WriteText(response, status, std::move(text));
  parser_.reset();
  Reply(std::move(response));
}

// The last reply goes out before the close: the write side is shut first and what the
// client still sends is read and dropped for a moment, so that a close with unread input
// does not reset the connection under the reply.
template <class Stream>
void Http1Session<Stream>::Close() {
  auto& tcp = beast::get_lowest_layer(stream_);
  // When the linger time expires, the pending read or TLS shutdown fails, which leads to CloseNow.
  tcp.expires_after(kLingerTimeout);
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    // Over TLS the close_notify exchange is attempted, and the socket is closed whatever its
    // outcome.
    stream_.async_shutdown([self = Self()](beast::error_code) { self->CloseNow(); });
  } else {
    beast::error_code ignored;
    tcp.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    Linger();
  }
}

template <class Stream>
void Http1Session<Stream>::Linger() {
  // The input is discarded each round; the loop ends on the client's EOF, on an error or when the
  // linger time expires.
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(4096), [self = Self()](beast::error_code ec, std::size_t) {
    if (ec) return self->CloseNow();
    self->Linger();
  });
}

template <class Stream>
void Http1Session<Stream>::CloseNow() {
  beast::error_code ignored;
  // Errors are ignored because the peer may already have closed the socket.
  beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(stream_).close();
}

// Explicit instantiations matching the extern template declarations, one for each stream type.
template class Http1Session<PlainStream>;
template class Http1Session<TlsStream>;

}  // namespace velko::http
