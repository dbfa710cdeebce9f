#include "host/signals.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "host/terminal_restore.h"
#include "sim/host_hooks.h"

namespace host {

namespace {

int g_write_fd = -1;
// Set when a signal was written and not yet taken: a second one while the
// loop is not reading (a task that never blocks) ends the process at once.
volatile sig_atomic_t g_untaken = 0;

volatile sig_atomic_t g_watched[NSIG];

void OnSignal(int signal) {
  if (WatcherTakes(signal)) return;
  // A copy of this handler kept by another after the watcher went.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void OnCrash(int signal) {
  EmergencyRestoreTerminal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void RestoreAtExit() { EmergencyRestoreTerminal(); }

volatile sig_atomic_t g_continued = 0;
std::int64_t g_continued_at = 0;
// Interrupts the loop's ppoll too, so the loop sees it as it wakes.
void OnContinue(int) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // the steady clock's
  // Stored before the flag, so whoever sees the flag set finds a time already there.
  g_continued_at = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  g_continued = 1;
}

}  // namespace

bool WatcherTakes(int signal) {
  if (g_write_fd < 0 || signal <= 0 || signal >= NSIG || !g_watched[signal]) return false;
  const int saved_errno = errno;
  if (g_untaken && signal != SIGWINCH) {
    EmergencyRestoreTerminal();
    _exit(ExitCodeForSignal(signal));
  }
  if (signal != SIGWINCH) g_untaken = 1;
  unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_write_fd, &byte, 1);
  errno = saved_errno;
  return true;
}

SignalWatcher::SignalWatcher(std::initializer_list<int> signals) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) sim::CannotGoOn("pipe2", errno);
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  g_untaken = 0;
  for (int signal : signals) {
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction old{};
    ::sigaction(signal, &action, &old);
    previous_.emplace_back(signal, old);
    if (signal > 0 && signal < NSIG) g_watched[signal] = 1;
  }
}

SignalWatcher::~SignalWatcher() {
  for (auto& [signal, old] : previous_) {
    ::sigaction(signal, &old, nullptr);
    if (signal > 0 && signal < NSIG) g_watched[signal] = 0;
  }
  const int write_fd = g_write_fd;
  g_write_fd = -1;
  ::close(write_fd);
  ::close(read_fd_);
}

// Each byte is one signal number, in order of arrival. The non-blocking read fails once the pipe
// is empty, which ends the loop.
std::vector<int> SignalWatcher::Take() {
  std::vector<int> taken;
  unsigned char buffer[64];
  ssize_t n;
  g_untaken = 0;
  while ((n = ::read(read_fd_, buffer, sizeof buffer)) > 0) {
    taken.insert(taken.end(), buffer, buffer + n);
  }
  return taken;
}

void WatchContinue() {
  struct sigaction action{};
  action.sa_handler = OnContinue;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &action, nullptr);
}

std::optional<std::int64_t> TakeContinued() {
  if (!g_continued) return std::nullopt;
  g_continued = 0;
  return g_continued_at;
}

void InstallCrashRestore() {
#ifdef BOARDCTL_SANITIZED
  // The sanitizers report these themselves, and then abort.
  constexpr int kCrashSignals[] = {SIGABRT};
#else
  constexpr int kCrashSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL};
#endif
  for (int signal : kCrashSignals) {
    struct sigaction action{};
    action.sa_handler = OnCrash;
    sigemptyset(&action.sa_mask);
    // The default action is back before OnCrash runs, so the same signal raised again inside it is
    // not handled by it a second time.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
  std::atexit(RestoreAtExit);
  std::set_terminate([] {
    EmergencyRestoreTerminal();
    std::abort();
  });
  sim::SetEmergencyRestore(EmergencyRestoreTerminal);
}

}  // namespace host
