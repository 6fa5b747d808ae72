/*
 * Owns a move-only file descriptor and streams a FileBody piece by piece: each piece's text first,
 * then its file range. The reads use pread at explicit offsets, so the descriptor's file position
 * is never used.
 */
#include "http/file_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velko::http {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t FileBody::ContentLength() const {
  uint64_t total = 0;
  // Each piece adds its text plus its range length; a closing piece of length 0 adds only its
  // text.
  for (const auto& piece : pieces) total += piece.text.size() + piece.length;
  return total;
}

Result<std::string> FileBodyReader::Read(std::size_t max) {
  std::string out;
  while (!Done() && out.size() < max) {
    const auto& piece = body_.pieces[piece_];
    if (sent_in_piece_ < piece.text.size()) {
      auto n = std::min<uint64_t>(piece.text.size() - sent_in_piece_, max - out.size());
      out.append(piece.text, sent_in_piece_, n);
      sent_in_piece_ += n;
      continue;
    }
    // Once the text is sent, the rest of sent_in_piece_ is progress into the file range; equal to
    // length moves on to the next piece.
    uint64_t file_done = sent_in_piece_ - piece.text.size();
    if (file_done == piece.length) {
      ++piece_;
      sent_in_piece_ = 0;
      continue;
    }
    // Each read asks for no more than what remains in the piece and in max.
    auto want = std::min<uint64_t>(piece.length - file_done, max - out.size());
    auto old_size = out.size();
    out.resize(old_size + want);
    ssize_t got = ::pread(body_.file.get(), out.data() + old_size, want, static_cast<off_t>(piece.offset + file_done));
    if (got < 0) {
      if (errno == EINTR) {
        // An interrupted read drops the bytes grown for it and is retried.
        out.resize(old_size);
        continue;
      }
      return FailSystem("read", "", errno);
    }
    // The reply already announced its length, so a file that shrank cannot be sent.
    if (got == 0) return Fail("read: file ended before its announced length");
    out.resize(old_size + static_cast<std::size_t>(got));
    sent_in_piece_ += static_cast<uint64_t>(got);
  }
  return out;
}

}  // namespace velko::http
