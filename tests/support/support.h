#pragma once
// Helpers shared by the tests: temporary directories, subprocesses, free ports, files.

#include <cstdint>
#include <string>
#include <vector>

namespace velko::test {

// A fresh directory under $TMPDIR, removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) to completion, feeding stdin_text, and collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                         const std::string& cwd = "");

// A child process kept running in the background, in a process group of its own;
// the group is killed (SIGKILL) and the child reaped on destruction.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv, const std::string& cwd = "");
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  int pid() const { return pid_; }
  // Waits until the child has written a full line to stdout (or the timeout passes); returns it.
  std::string WaitForLine(int timeout_ms = 10000);
  void Signal(int signal) const;
  // Waits for the exit; returns the exit status (128 + signal when killed), or -1 on timeout.
  int Wait(int timeout_ms = 20000);
  // Everything the child wrote to stderr so far (call after Wait).
  std::string Stderr();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

// Makes a directory read-only for writes through its path while it lives: a
// read-only bind mount when running as root (root ignores permission bits),
// otherwise mode 0500. Files already open stay writable.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(std::string path);
  ~ReadOnlyDirectory();
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

 private:
  std::string path_;
  bool mounted_ = false;
};

// A tmpfs of `bytes` mounted on an existing directory while it lives, to make a
// full disk on demand. Needs root; mounted() is false when the mount failed.
class TmpfsMount {
 public:
  TmpfsMount(std::string path, size_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Grows the file at path until the file system refuses with ENOSPC; returns false
// when anything else stopped it.
bool FillFileSystem(const std::string& path);

// The velko-server binary under test: $VELKO_TEST_BINARY when set (a sanitizer
// build, say), otherwise the one built with the tests.
std::string VelkoBinary();

uint16_t FreePort();
// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(uint16_t port, int timeout_ms = 10000);

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

}  // namespace velko::test
