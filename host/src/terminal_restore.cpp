#include "host/terminal_restore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace host {

namespace {

// Plain static storage: a signal handler may read it at any moment.
char g_sequence[256];
std::size_t g_length = 0;
termios g_saved{};
int g_fd = -1;
std::atomic<bool> g_armed{false};
// Standard error's own descriptor while it is held, and where it goes meanwhile.
std::atomic<int> g_stderr{-1};
int g_held = -1;

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void ArmEmergencyRestore(int fd, const termios& saved, std::string_view sequence) {
  g_armed.store(false);
  g_length = std::min(sequence.size(), sizeof g_sequence);
  std::memcpy(g_sequence, sequence.data(), g_length);
  g_saved = saved;
  g_fd = fd;
  g_armed.store(true);
}

void DisarmEmergencyRestore() { g_armed.store(false); }

void EmergencyRestoreTerminal() {
  if (g_armed.exchange(false)) {
    WriteAll(g_fd, g_sequence, g_length);
    ::tcsetattr(g_fd, TCSANOW, &g_saved);
  }
  ReleaseStandardError();
}

void HoldStandardError() {
  if (g_stderr.load() >= 0 || !::isatty(STDERR_FILENO)) return;
  const int held = ::memfd_create("boardctl-stderr", MFD_CLOEXEC);
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (held < 0 || saved < 0 || ::dup2(held, STDERR_FILENO) < 0) {
    // Not held, then: written at once, as without a display.
    if (held >= 0) ::close(held);
    if (saved >= 0) ::close(saved);
    return;
  }
  g_held = held;
  g_stderr.store(saved);
}

void ReleaseStandardError() {
  const int saved = g_stderr.exchange(-1);
  if (saved < 0) return;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(g_held, buffer, sizeof buffer, at);
    if (n <= 0) break;
    WriteAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(g_held);
  g_held = -1;
}

}  // namespace host
