#pragma once
// A request body kept up to a limit: bytes past it are read and dropped, so the
// handler still runs and learns that the body was too large.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

namespace velko::http {

struct LimitedBody {
  struct value_type {
    std::string data;
    std::size_t limit = 0;
    bool too_large = false;
  };

  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(boost::beast::http::header<IsRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      if (length && *length <= body_.limit) body_.data.reserve(static_cast<std::size_t>(*length));
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t total = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer buffer = *it;
        total += buffer.size();
        std::size_t room = body_.limit - body_.data.size();
        if (buffer.size() > room) body_.too_large = true;
        body_.data.append(static_cast<const char*>(buffer.data()), std::min(room, buffer.size()));
      }
      ec = {};
      return total;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace velko::http
