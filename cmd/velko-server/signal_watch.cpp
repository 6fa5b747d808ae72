/*
 * Blocks SIGINT and SIGTERM in the constructing thread, then a watcher thread polls for them with
 * sigtimedwait every 100 ms, and only the first one starts on_signal on a thread of its own. The
 * destructor stops the poll, joins both threads, restores the default actions and unblocks the
 * signals.
 */
#include "signal_watch.h"

#include <signal.h>

#include <ctime>

namespace velko::cmd {
namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

SignalWatch::SignalWatch(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this, set] {
    const timespec tick{0, 100'000'000};
    while (!stop_) {
      if (sigtimedwait(&set, nullptr, &tick) < 0) continue;
      if (!signalled_.exchange(true)) shutdown_ = std::thread(on_signal_);
    }
  });
}

SignalWatch::~SignalWatch() {
  stop_ = true;
  watcher_.join();
  if (shutdown_.joinable()) shutdown_.join();
  sigset_t set = WatchedSignals();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace velko::cmd
