#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace velko::cmd {

// Turns the first SIGINT or SIGTERM into a call of on_signal on a thread of its
// own; later signals are absorbed. Construct it before any other thread starts,
// so that every thread inherits the blocked signals. The destructor restores
// the default reaction to both signals.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> on_signal);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  bool signalled() const { return signalled_; }

 private:
  std::function<void()> on_signal_;
  std::atomic<bool> signalled_{false};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
  std::thread shutdown_;
};

}  // namespace velko::cmd
