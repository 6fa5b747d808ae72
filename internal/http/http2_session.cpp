/*
 * Runs one HTTP/2 connection over TLS, with nghttp2 as the protocol engine. Read hands the
 * received bytes to nghttp2_session_mem_recv, whose callbacks in Http2Callbacks build one Stream
 * per request. Flush pulls frames from nghttp2_session_mem_send into a batch, and only one batch
 * is written at a time. A complete request reaches the handler through Dispatch, and the reply
 * comes back to Respond by stream id. A body is fed to nghttp2 through ReadBody, which defers
 * while FetchChunk reads the next file piece on a worker. A single timer enforces the idle,
 * per-stream and write limits, and once CloseNow sets closed_, late completions do nothing.
 */
#include "http/http2_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <vector>

#include "http/log.h"
#include "http/worker.h"

namespace velko::http {

namespace beast = boost::beast;
namespace net = boost::asio;

namespace {

// The size of each worker read of a file body.
constexpr std::size_t kFileChunk = 64 * 1024;
// Flush stops pulling frames once the batch reaches this size, so a batch can exceed it by one
// frame.
constexpr std::size_t kWriteBatch = 64 * 1024;
constexpr uint32_t kMaxConcurrentStreams = 100;
// 1,048,576 bytes, used both as the initial stream window and as the connection window.
constexpr int32_t kWindowSize = 1 << 20;

// Header fields that belong to one HTTP/1.1 hop and are forbidden in HTTP/2.
bool IsConnectionHeader(std::string_view name) {
  // A Content-Length from the handler is dropped too, because Respond adds its own.
  for (std::string_view banned : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade",
                                  "content-length"}) {
    if (EqualsIgnoreCase(name, banned)) return true;
  }
  return false;
}

std::string Lower(std::string_view text) {
  // HTTP/2 requires lower-case field names; only ASCII letters are changed.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace

struct Http2Session::Stream {
  int32_t id = 0;
  Request request;
  std::string method;  // kept for the reply once the request has gone to its handler
  std::string authority;
  // Counts name, value and 32 bytes per field, including fields that are no longer stored.
  std::size_t header_bytes = 0;
  bool header_too_large = false;
  // Set when a HEADERS or DATA frame carries END_STREAM.
  bool request_complete = false;
  bool answered = false;  // a reply has been (or is being) produced
  // The read_timeout deadline from the first HEADERS, then the write_timeout deadline once
  // answered, then max after a timeout reset.
  Clock::time_point deadline;
  // The reply body: bytes in hand, then the rest of a file read chunk by chunk.
  std::string pending;
  // The offset of the next byte of pending to hand to nghttp2.
  std::size_t pending_pos = 0;
  // Shared so that a worker read keeps the reader alive even if the stream is erased meanwhile.
  std::shared_ptr<FileBodyReader> file;
  // A worker Read is outstanding; ReadBody defers until it completes.
  bool reading = false;
};

// Static callbacks for nghttp2; user_data is the Http2Session that was passed to
// nghttp2_session_server_new.
struct Http2Callbacks {
  static Http2Session& Of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  static Http2Session::Stream* Find(Http2Session& self, int32_t id) {
    auto it = self.streams_.find(id);
    return it == self.streams_.end() ? nullptr : it->second.get();
  }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = Of(user_data);
    // Only request HEADERS open a stream; trailers and other frames create nothing.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto stream = std::make_unique<Http2Session::Stream>();
    stream->id = frame->hd.stream_id;
    stream->deadline = Http2Session::Clock::now() + self.context_.options.read_timeout;
    self.streams_[stream->id] = std::move(stream);
    // The timer is re-armed so that the new deadline applies and the idle limit no longer does.
    self.ArmTimer();
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name_bytes, size_t name_length,
                      const uint8_t* value_bytes, size_t value_length, uint8_t, void* user_data) {
    auto& self = Of(user_data);
    auto* stream = Find(self, frame->hd.stream_id);
    if (stream == nullptr || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // trailers are dropped
    // Counted as HTTP/2 counts a header list: name, value and 32 bytes of overhead per field.
    stream->header_bytes += name_length + value_length + 32;
    // For example, a 10-byte name with a 20-byte value adds 62. Once the limit is passed the flag
    // stays set and later fields are not stored.
    if (stream->header_bytes > self.context_.options.max_header_bytes) stream->header_too_large = true;
    if (stream->header_too_large) return 0;
    std::string_view name(reinterpret_cast<const char*>(name_bytes), name_length);
    std::string value(reinterpret_cast<const char*>(value_bytes), value_length);
    auto& request = stream->request;
    if (name == ":method") {
      request.method = std::move(value);
    } else if (name == ":path") {
      // For a path of /a?b=1 this gives path /a and query b=1; without a question mark, substr
      // takes the whole value and query stays as it was.
      auto question = value.find('?');
      request.path = value.substr(0, question);
      if (question != std::string::npos) request.query = value.substr(question + 1);
    } else if (name == ":authority") {
      stream->authority = std::move(value);
    } else if (name.empty() || name.front() != ':') {
      request.headers.Add(std::string(name), std::move(value));
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user_data) {
    auto& self = Of(user_data);
    auto* stream = Find(self, id);
    if (stream == nullptr) return 0;
    auto& body = stream->request.body;
    // The body never grows past body_limit, so this cannot underflow. With a limit of 1000, 900
    // bytes held and a 300-byte chunk, 100 bytes are kept and the flag is set.
    std::size_t room = self.context_.options.body_limit - body.size();
    if (length > room) stream->request.body_too_large = true;
    body.append(reinterpret_cast<const char*>(data), std::min(room, length));
    return 0;
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = Of(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto* stream = Find(self, frame->hd.stream_id);
    if (stream == nullptr) return 0;
    bool request_headers = frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->request_complete = true;
    // An oversized header list is answered with 431 instead of going to the handler.
    if (request_headers && stream->header_too_large) {
      self.RefuseHeader(*stream);
    } else if (stream->request_complete && !stream->answered) {
      self.Dispatch(*stream);
    }
    return 0;
  }

  static int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    auto& self = Of(user_data);
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
      return 0;
    }
    // The reply is complete while the client is still sending: the rest is not wanted.
    auto* stream = Find(self, frame->hd.stream_id);
    if (stream != nullptr && !stream->request_complete) {
      // The RST with NO_ERROR tells the client to stop uploading a request body that is no longer
      // needed.
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t id, uint32_t, void* user_data) {
    auto& self = Of(user_data);
    self.streams_.erase(id);
    // The idle clock starts when the last stream closes.
    if (self.streams_.empty()) self.idle_since_ = Http2Session::Clock::now();
    self.ArmTimer();
    return 0;
  }

  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void* user_data) {
    auto& self = Of(user_data);
    auto& stream = *static_cast<Http2Session::Stream*>(source->ptr);
    std::size_t available = stream.pending.size() - stream.pending_pos;
    if (available == 0) {
      // A chunk read is in flight; FetchChunk resumes the data once it arrives.
      if (stream.reading) return NGHTTP2_ERR_DEFERRED;
      if (!stream.file || stream.file->Done()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      // The stream stays deferred until the worker delivers a chunk.
      self.FetchChunk(stream);
      return NGHTTP2_ERR_DEFERRED;
    }
    std::size_t n = std::min(available, length);
    std::memcpy(buffer, stream.pending.data() + stream.pending_pos, n);
    stream.pending_pos += n;
    // EOF goes out with the last bytes, so no empty DATA frame is needed.
    if (stream.pending_pos == stream.pending.size() && (!stream.file || stream.file->Done())) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
  }
};

Http2Session::Http2Session(ServerContext& context, TlsStream stream)
    : Connection(context), stream_(std::move(stream)), timer_(stream_.get_executor()) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Http2Callbacks::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Http2Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Callbacks::OnFrameRecv);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Http2Callbacks::OnFrameSend);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Callbacks::OnStreamClose);
  // Start closes the connection when session_ is null.
  nghttp2_session_server_new(&session_, callbacks, this);
  // nghttp2 copies the callback table into the session, so the table can be freed at once.
  nghttp2_session_callbacks_del(callbacks);
}

Http2Session::~Http2Session() { nghttp2_session_del(session_); }

std::shared_ptr<Http2Session> Http2Session::Self() {
  return std::static_pointer_cast<Http2Session>(shared_from_this());
}

void Http2Session::Start() {
  net::dispatch(stream_.get_executor(), [self = Self()] {
    if (self->session_ == nullptr || self->context_.draining) return self->CloseNow();
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(self->context_.options.max_header_bytes)},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindowSize},
    };
    // The server's SETTINGS frame is queued first and goes out with the first Flush.
    nghttp2_submit_settings(self->session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // The connection window is raised here; stream windows come from INITIAL_WINDOW_SIZE.
    nghttp2_session_set_local_window_size(self->session_, NGHTTP2_FLAG_NONE, 0, kWindowSize);
    self->idle_since_ = Clock::now();
    self->Flush();
    self->Read();
    self->ArmTimer();
  });
}

void Http2Session::Shutdown() {
  net::post(stream_.get_executor(), [self = Self()] {
    if (self->draining_ || self->closed_) return;
    self->draining_ = true;
    // Streams up to the last processed id still finish; Flush closes the connection once none
    // remain and nothing is left to write.
    nghttp2_submit_goaway(self->session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(self->session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    self->Flush();
  });
}

void Http2Session::Read() {
  stream_.async_read_some(net::buffer(read_buffer_), [self = Self()](beast::error_code ec, std::size_t n) {
    if (ec || self->closed_) return self->CloseNow();
    // A malformed frame makes nghttp2 fail or queue a GOAWAY; either way only this connection ends.
    self->receiving_ = true;
    auto consumed = nghttp2_session_mem_recv(self->session_, self->read_buffer_.data(), n);
    self->receiving_ = false;
    if (consumed < 0) return self->CloseNow();
    self->Flush();
    self->Read();
  });
}

void Http2Session::Flush() {
  // Only one write is in flight at a time; its completion calls Flush again to send anything
  // queued meanwhile.
  if (writing_ || closed_) return;
  write_buffer_.clear();
  while (write_buffer_.size() < kWriteBatch) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return CloseNow();
    if (n == 0) break;
    write_buffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  if (write_buffer_.empty()) {
    // This happens, for example, once GOAWAY has been exchanged and nghttp2 needs neither reading
    // nor writing.
    bool finished = !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_);
    if (finished || (draining_ && streams_.empty())) CloseNow();
    return;
  }
  writing_ = true;
  // The write deadline is timed from here, and ArmTimer includes it while writing_ is set.
  write_started_ = Clock::now();
  ArmTimer();
  net::async_write(stream_, net::buffer(write_buffer_), [self = Self()](beast::error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) return self->CloseNow();
    self->Flush();
  });
}

void Http2Session::Dispatch(Stream& stream) {
  stream.answered = true;
  stream.method = stream.request.method;
  // From dispatch on, the stream's deadline is write_timeout, so the handler's running time counts
  // against it.
  stream.deadline = Clock::now() + context_.options.write_timeout;
  ArmTimer();
  Request request = std::move(stream.request);
  // The Host field is filled from :authority only when the client sent no Host of its own.
  if (!request.headers.Has("Host") && !stream.authority.empty()) request.headers.Add("Host", stream.authority);
  // Respond is called by id, since the stream may be reset before the handler finishes.
  HandleRequest(context_, stream_.get_executor(), std::move(request),
                [self = Self(), id = stream.id](Response response) { self->Respond(id, std::move(response)); });
}

void Http2Session::RefuseHeader(Stream& stream) {
  stream.answered = true;
  // The method is whatever was stored before the limit was reached, which may be empty.
  stream.method = stream.request.method;
  stream.deadline = Clock::now() + context_.options.write_timeout;
  Response response;
  WriteText(response, 431, "431 Request Header Fields Too Large");
  Respond(stream.id, std::move(response));
}

void Http2Session::Respond(int32_t id, Response response) {
  auto it = streams_.find(id);
  if (closed_ || it == streams_.end()) return;  // the client gave up on the stream
  Stream& stream = *it->second;
  AddDate(response.headers);
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":status", std::to_string(response.status));
  for (const auto& [name, value] : response.headers) {
    if (!IsConnectionHeader(name)) fields.emplace_back(Lower(name), value);
  }
  // No content-length is sent for statuses where StatusHasNoBody is true.
  if (!StatusHasNoBody(response.status)) fields.emplace_back("content-length", std::to_string(BodyLength(response)));
  std::vector<nghttp2_nv> nva;
  // nghttp2_submit_response copies the pairs, so fields may be destroyed after the call.
  for (auto& [name, value] : fields) {
    nva.push_back({reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  // The Stream lives in streams_ until OnStreamClose, so this pointer stays valid for as long as
  // nghttp2 reads the body.
  provider.source.ptr = &stream;
  provider.read_callback = &Http2Callbacks::ReadBody;
  // An empty body means no provider, so END_STREAM travels on the HEADERS frame.
  bool with_body = SendsBody(stream.method, response.status) && BodyLength(response) > 0;
  if (with_body) {
    if (response.file) {
      stream.file = std::make_shared<FileBodyReader>(std::move(*response.file));
    } else {
      stream.pending = std::move(response.body);
    }
  }
  nghttp2_submit_response(session_, id, nva.data(), nva.size(), with_body ? &provider : nullptr);
  // Inside nghttp2's callbacks the session must not send; the read loop flushes afterwards.
  if (!receiving_) Flush();
}

// The chunk is read on a worker thread; the stream's data provider waits deferred until then.
void Http2Session::FetchChunk(Stream& stream) {
  stream.reading = true;
  RunOnWorker(
      context_, stream_.get_executor(), [file = stream.file] { return file->Read(kFileChunk); },
      [self = Self(), id = stream.id](Result<std::string> chunk) {
        auto it = self->streams_.find(id);
        // If the stream was reset or the connection closed, the chunk is discarded.
        if (self->closed_ || it == self->streams_.end()) return;
        Stream& stream = *it->second;
        stream.reading = false;
        if (!chunk) {
          LogConnectionError("serving file: " + chunk.error().message());
          // A read error resets only this stream, with INTERNAL_ERROR.
          nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
        } else {
          stream.pending = std::move(*chunk);
          stream.pending_pos = 0;
          // Resuming makes nghttp2 call ReadBody again for this stream.
          nghttp2_session_resume_data(self->session_, id);
        }
        self->Flush();
      });
}

// One timer per connection, set to the earliest of: the idle limit when no stream is
// open, each stream's read or write deadline, and the deadline of a pending write.
void Http2Session::ArmTimer() {
  if (closed_) return;
  const auto& options = context_.options;
  auto next = Clock::time_point::max();
  if (streams_.empty()) next = idle_since_ + options.idle_timeout;
  for (const auto& [id, stream] : streams_) next = std::min(next, stream->deadline);
  // Setting a new expiry cancels the previous wait, and its operation_aborted result is ignored
  // below.
  if (writing_) next = std::min(next, write_started_ + options.write_timeout);
  timer_.expires_at(next);
  timer_.async_wait([self = Self()](beast::error_code ec) {
    if (!ec) self->OnTimer();
  });
}

void Http2Session::OnTimer() {
  if (closed_) return;
  const auto& options = context_.options;
  auto now = Clock::now();
  // A stalled write or an idle connection without streams ends the whole connection.
  if ((writing_ && now >= write_started_ + options.write_timeout) ||
      (streams_.empty() && now >= idle_since_ + options.idle_timeout)) {
    return CloseNow();
  }
  for (const auto& [id, stream] : streams_) {
    if (now < stream->deadline) continue;
    stream->deadline = Clock::time_point::max();  // reset once; the stream closes when the reset is sent
    // Only the late stream is cancelled; the other streams go on.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
  Flush();
  ArmTimer();
}

void Http2Session::CloseNow() {
  // CloseNow may be reached more than once from different failures; only the first call acts.
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  beast::error_code ignored;
  beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(stream_).close();
}

}  // namespace velko::http
