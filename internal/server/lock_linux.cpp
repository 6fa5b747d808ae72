/*
 * Holds an exclusive, non-blocking flock for a LockFile that owns the descriptor. Closing the
 * descriptor drops the lock, on Close, move-assignment or destruction. lock creates the file with
 * mode 0600 if needed and fails at once while another holder has it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "server/server.h"

namespace velko::server {

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { (void)Close(); }

Result<void> LockFile::Close() {
  // A second Close, or one after a move, returns EINVAL, which the destructor ignores.
  if (fd_ < 0) return FailSystem("close", "", EINVAL);
  int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) return FailSystem("close", "", errno);
  return {};
}

Result<LockFile> lock(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FailSystem("open", path, errno);
  LockFile file(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    return FailSystem("flock", path, code);  // `file` closes the descriptor
  }
  return file;
}

}  // namespace velko::server
