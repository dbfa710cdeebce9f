// Signals turned into input for the poll loop (a self-pipe), and the exit
// codes they give.
#pragma once

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace host {

class SignalWatcher {
 public:
  // One watcher per process. Installed before the terminal is set up, so
  // curses leaves these signals to us.
  explicit SignalWatcher(std::initializer_list<int> signals);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Readable while signals wait to be taken.
  int fd() const { return read_fd_; }
  // The signals caught since the last call, oldest first.
  std::vector<int> Take();

 private:
  int read_fd_ = -1;
  std::vector<std::pair<int, struct sigaction>> previous_;
};

// Async-signal-safe, for other handlers of the same signals: true when a
// watcher watches the signal and has taken it (the run ends on its way out).
bool WatcherTakes(int signal);

// The shell's convention: 128 + the signal number (SIGHUP 129, SIGINT 130,
// SIGTERM 143).
constexpr int ExitCodeForSignal(int signal) { return 128 + signal; }

// Notes each SIGCONT, so that the paced run goes on from where it stopped
// instead of catching up the time it spent stopped. Idempotent.
void WatchContinue();
// When the last SIGCONT since the previous call came, on the steady clock
// in nanoseconds, or none.
std::optional<std::int64_t> TakeContinued();

// Restores the terminal before the process dies of SIGABRT, SIGBUS, SIGFPE or
// SIGILL, and hands the core the same routine for its SIGSEGV handler.
void InstallCrashRestore();

}  // namespace host
