#pragma once
// One HTTP/2 connection over TLS, driven by nghttp2 over the byte stream: reads feed
// the session, one write loop drains it, each request runs on the worker pool.

#include <nghttp2/nghttp2.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "http/connection.h"
#include "http/http1_session.h"

namespace velko::http {

class Http2Session : public Connection {
 public:
  Http2Session(ServerContext& context, TlsStream stream);
  ~Http2Session() override;
  void Start();
  void Shutdown() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Stream;
  friend struct Http2Callbacks;

  std::shared_ptr<Http2Session> Self();
  void Read();
  void Flush();
  void Dispatch(Stream& stream);
  void Respond(int32_t id, Response response);
  void FetchChunk(Stream& stream);
  void RefuseHeader(Stream& stream);
  void ArmTimer();
  void OnTimer();
  void CloseNow();

  TlsStream stream_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::unique_ptr<Stream>> streams_;
  std::array<unsigned char, 16384> read_buffer_{};
  std::string write_buffer_;
  bool writing_ = false;
  bool receiving_ = false;  // inside nghttp2_session_mem_recv
  bool draining_ = false;
  bool closed_ = false;
  Clock::time_point write_started_;
  Clock::time_point idle_since_;
  boost::asio::steady_timer timer_;
};

}  // namespace velko::http
