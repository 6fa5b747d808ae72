/*
 * Replaces files by writing a temporary in the target's directory, syncing it and renaming it over
 * the target, and reads files up to a byte limit. A scope guard unlinks the temporary on every
 * return before a successful rename. The JSON helpers put the size limit and trailing line feed
 * around ReadFile and AtomicWrite.
 */
#include "secure/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "secure/tokens.h"

namespace velko::secure {

namespace {

// Closes a descriptor on every way out of a scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result; the destructor then does nothing.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  // A bare file name such as "state.json" has an empty parent, so the current directory is used.
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// mkdir -p with exactly 0700 for every directory created here, whatever the
// umask: a narrower mode would leave the directory unusable for this process.
Result<void> MakeDirectories(const std::string& dir) {
  struct stat st;
  // An existing directory is accepted with its mode untouched; only directories made here get
  // 0700.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return FailSystem("mkdir", dir, ENOTDIR);
  }
  if (errno != ENOENT) return FailSystem("mkdir", dir, errno);
  std::string parent = std::filesystem::path(dir).parent_path().string();
  // Recursion ends at an empty parent for relative paths and at "/", whose parent is itself.
  if (!parent.empty() && parent != dir) {
    if (auto made = MakeDirectories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int error = errno;
    // EEXIST with a directory in place means another process made it between the stat and the
    // mkdir, which counts as success.
    if (error == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return FailSystem("mkdir", dir, error);
  }
  // mkdir's mode is narrowed by the umask, so chmod sets 0700 exactly.
  if (::chmod(dir.c_str(), 0700) != 0) return FailSystem("chmod", dir, errno);
  return {};
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    // write may take only part of the data; the loop resumes after the bytes taken and retries on
    // EINTR.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailSystem("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Sets the mode, writes and flushes; stops at the first failure.
Result<void> FillFile(int fd, std::string_view data, mode_t mode, const std::string& name) {
  if (::fchmod(fd, mode) != 0) return FailSystem("chmod", name, errno);
  if (auto written = WriteAll(fd, data, name); !written) return written;
  if (::fsync(fd) != 0) return FailSystem("sync", name, errno);
  return {};
}

// Makes a completed rename durable. Failure is ignored: the new content is in place.
void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FailSystem("open", path, errno);
  std::string data;
  struct stat st;
  // The size only sets the reservation; reading still runs to end of file or the limit, so a file
  // that grows or reports size zero is read the same way.
  if (::fstat(file.get(), &st) == 0 && st.st_size > 0) {
    data.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  }
  char buffer[65536];
  while (data.size() < limit) {
    // Each read asks for no more than what is left under the limit, so data never exceeds limit
    // bytes.
    ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, limit - data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailSystem("read", path, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

Result<void> AtomicWrite(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = DirectoryOf(path);
  if (auto made = MakeDirectories(dir); !made) return made;

  // The temporary sits in the target's directory so the rename stays within one file system;
  // O_EXCL makes an existing name fail instead of being reused.
  const std::string temp = dir + "/.velko-" + Random().substr(0, 20);
  FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return FailSystem("open", temp, errno);
  bool renamed = false;
  struct RemoveUnlessRenamed {
    const std::string& name;
    const bool& renamed;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(name.c_str());
    }
  } remove_temp{temp, renamed};

  auto filled = FillFile(file.get(), data, mode, temp);
  // Close runs before either result is checked, so a write error reported only at close is not
  // lost and the descriptor is closed before the rename.
  int close_error = file.Close() != 0 ? errno : 0;
  if (!filled) return filled;
  if (close_error != 0) return FailSystem("close", temp, close_error);

  if (::rename(temp.c_str(), path.c_str()) != 0) return FailSystem("rename", path, errno);
  renamed = true;
  SyncDirectory(dir);
  return {};
}

Result<std::string> ReadJSONText(const std::string& path) {
  // Asking for one byte more than the limit separates a file of exactly kJSONFileLimit bytes,
  // which passes, from a larger one.
  auto text = ReadFile(path, kJSONFileLimit + 1);
  if (text && text->size() > kJSONFileLimit) return Fail("JSON file too large");
  return text;
}

Result<void> WriteJSONText(const std::string& path, std::string text) {
  // Checked before anything touches the disk, so the old file stays as it was.
  if (text.size() + 1 > kJSONFileLimit) return Fail("JSON file too large");
  text += '\n';
  return AtomicWrite(path, text, 0600);
}

}  // namespace velko::secure
