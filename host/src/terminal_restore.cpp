#include "host/terminal_restore.h"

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
  if (!g_armed.exchange(false)) return;
  std::size_t done = 0;
  while (done < g_length) {
    ssize_t n = ::write(g_fd, g_sequence + done, g_length - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::tcsetattr(g_fd, TCSANOW, &g_saved);
}

}  // namespace host
