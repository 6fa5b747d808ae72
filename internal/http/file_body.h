#pragma once
// A response body streamed from an open file: the byte ranges to send, each
// optionally preceded by literal text (the part headers of a multipart reply).

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "secure/error.h"

namespace velko::http {

// Owns one open file descriptor; closes it at the end.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct FileBody {
  struct Piece {
    std::string text;      // sent first
    uint64_t offset = 0;   // then length bytes of the file from offset
    uint64_t length = 0;
  };
  FileDescriptor file;
  uint64_t size = 0;      // of the whole file
  std::time_t mtime = 0;
  std::vector<Piece> pieces;

  uint64_t ContentLength() const;
};

// Walks a FileBody in chunks. Read blocks on the disk, so it runs on a worker thread.
class FileBodyReader {
 public:
  explicit FileBodyReader(FileBody body) : body_(std::move(body)) {}
  bool Done() const { return piece_ == body_.pieces.size(); }
  // The next bytes, at most max; fails when the file ends early or cannot be read.
  Result<std::string> Read(std::size_t max);

 private:
  FileBody body_;
  std::size_t piece_ = 0;
  uint64_t sent_in_piece_ = 0;  // text bytes first, then file bytes
};

}  // namespace velko::http
