/*
 * Process, filesystem and socket helpers for the end-to-end tests. RunProcess spawns a command on
 * three pipes, feeds its stdin and gathers stdout and stderr with poll until both reach end of
 * file, then reaps the child and decodes its exit status. Background starts a long-running command
 * in its own process group, hands out stdout one line at a time, drains stderr while it waits, and
 * kills the whole group when destroyed. TempDir, ReadOnlyDirectory and TmpfsMount set something up
 * in the constructor and undo it in the destructor; the last two use mounts as root and chmod or
 * nothing otherwise.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velko::test {
namespace {

// The pointers point into the caller's strings, so argv must outlive the returned vector; the
// trailing null is the terminator exec-style calls require.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Death by signal maps to 128 plus the signal number, as shells report it, so SIGKILL (9) gives
// 137; any other state gives -1.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Starts argv with the given pipes as stdin/stdout/stderr (-1 keeps /dev/null for stdin).
int Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd, const std::string& cwd,
          bool own_group = false) {
  // With own_group, process group 0 makes the child lead a new group whose id equals its pid,
  // which lets kill(-pid) reach everything it starts.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // Callers create their pipes close-on-exec; dup2 onto 0, 1 and 2 makes copies without that flag,
  // so the child keeps only these three ends.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  auto args = ArgvPointers(argv);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0] and reports failure through its return value, not
  // errno.
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0] + " failed");
  return pid;
}

// Returns false on end of file or on a read error; on a nonblocking descriptor "nothing yet" also
// returns false, which ends the drain loops that call it.
bool ReadAvailable(int fd, std::string& into) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
  return n > 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when set and non-empty; mkdtemp replaces the XXXXXX in place, so pattern
  // becomes the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velko-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every call uses the error_code overloads so the destructor never throws; symlinked directories
  // are skipped so permissions outside the tree stay untouched.
  std::error_code ignored;
  // Tests make directories read-only; give the owner access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_text,
                         const std::string& cwd) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = Spawn(argv, in[0], out[1], err[1], cwd);
  // The parent drops the child's ends at once; while it still held out[1] or err[1], reading would
  // never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ProcessResult result;
  size_t written = 0;
  // With no input, stdin is closed straight away so the child reads end of file instead of
  // waiting.
  if (stdin_text.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  bool out_open = true, err_open = true;
  // Waiting on all three pipes together keeps the child from stalling on a full stdout or stderr
  // pipe while the parent is still writing its stdin; poll ignores entries whose descriptor is -1.
  while (out_open || err_open || in[1] >= 0) {
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0},
                     {in[1], POLLOUT, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents) out_open = ReadAvailable(out[0], result.out);
    if (fds[1].revents) err_open = ReadAvailable(err[0], result.err);
    if (in[1] >= 0 && fds[2].revents) {
      ssize_t n = write(in[1], stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write, for example after the child closed its stdin, stops the feeding instead of
      // looping on it.
      if (n <= 0 || written == stdin_text.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = DecodeStatus(raw);
  return result;
}

// The child's stdin is /dev/null. Only stderr is made nonblocking, so Wait and Stderr can drain it
// without blocking; stdout is read only after poll reports data.
Background::Background(const std::vector<std::string>& argv, const std::string& cwd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = Spawn(argv, -1, out[1], err[1], cwd, /*own_group=*/true);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Background::~Background() {
  // Killing the negative pid targets the whole process group; the child is reaped here only when
  // Wait has not already recorded its status.
  if (pid_ > 0) kill(-pid_, SIGKILL);  // the child and everything it started
  if (status_ < 0 && pid_ > 0) {
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  close(out_fd_);
  close(err_fd_);
}

// Lines are returned one at a time from out_buffer_, and any text after the newline stays buffered
// for the next call; an empty string means timeout or stdout closed.
std::string Background::WaitForLine(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto newline = out_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) > 0 && !ReadAvailable(out_fd_, out_buffer_)) return "";
  }
}

// Signals only the child itself, not its group.
void Background::Signal(int signal) const { kill(pid_, signal); }

// Polls with WNOHANG every 10 ms and drains stderr between polls so a chatty child cannot block on
// a full pipe. A timeout returns -1 without killing; once reaped, the status is cached in status_
// and later calls return it.
int Background::Wait(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (status_ < 0) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = DecodeStatus(raw);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    while (ReadAvailable(err_fd_, err_buffer_)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string Background::Stderr() {
  while (ReadAvailable(err_fd_, err_buffer_)) {
  }
  return err_buffer_;
}

ReadOnlyDirectory::ReadOnlyDirectory(std::string path) : path_(std::move(path)) {
  // Without root, mode 0500 leaves the owner only read and search access; root ignores permission
  // bits, so it instead bind-mounts the directory on itself and remounts that read-only.
  if (geteuid() != 0) {
    chmod(path_.c_str(), 0500);
    return;
  }
  if (RunProcess({"mount", "--bind", path_, path_}).status != 0) throw std::runtime_error("bind mount failed");
  mounted_ = true;
  if (RunProcess({"mount", "-o", "remount,bind,ro", path_, path_}).status != 0) {
    throw std::runtime_error("read-only remount failed");
  }
}

ReadOnlyDirectory::~ReadOnlyDirectory() {
  if (mounted_) {
    RunProcess({"umount", path_});
  } else {
    // The chmod case restores full owner access, 0700.
    chmod(path_.c_str(), 0700);
  }
}

TmpfsMount::TmpfsMount(std::string path, size_t bytes) : path_(std::move(path)) {
  // Mounts only as root, with the given byte size and mode 0700; if the mount fails, mounted_
  // stays false and the path stays an ordinary directory.
  if (geteuid() != 0) return;
  mounted_ = RunProcess({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes) + ",mode=0700", "tmpfs", path_})
                 .status == 0;
}

TmpfsMount::~TmpfsMount() {
  if (!mounted_) return;
  // A process that still has a file open there would make a plain umount fail; detach anyway.
  if (RunProcess({"umount", path_}).status != 0) RunProcess({"umount", "-l", path_});
}

// Returns true only after writes at every size from 65536 down to 1 byte were refused with ENOSPC;
// any other write error, or a failed open, returns false.
bool FillFileSystem(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string chunk(1 << 16, 'x');
  size_t size = chunk.size();
  // Halving the write after each refusal uses up the last partial pages too.
  while (size > 0) {
    ssize_t n = write(fd, chunk.data(), size);
    if (n >= 0) continue;
    if (errno != ENOSPC) break;
    size /= 2;
  }
  close(fd);
  return size == 0;
}

std::string VelkoBinary() {
  const char* chosen = std::getenv("VELKO_TEST_BINARY");
  // VELKO_TEST_BINARY, when set and non-empty, overrides the compiled-in binary path.
  return chosen && *chosen ? chosen : VELKO_BINARY;
}

// Binding to port 0 makes the kernel pick an unused loopback port; the socket is closed again, so
// the port is only likely, not certain, to stay free.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool WaitForPort(uint16_t port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // A new socket is used for each attempt, retrying every 20 ms until a connect succeeds or the
  // deadline passes.
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A missing file yields an empty string.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool FileExists(const std::string& path) {
  struct stat info{};
  // lstat does not follow links, so a dangling symlink counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace velko::test
