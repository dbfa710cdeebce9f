#include "host/scratch_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/signals.h"

namespace host {

namespace {

// One a board at once: as many as --jobs allows.
constexpr int kSlots = 256;
// Plain static storage, read by signal handlers: a slot is in use while its
// flag is set, and written only while it is clear.
char g_paths[kSlots][PATH_MAX];
std::atomic<bool> g_used[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
// Taken by the registering calls only, never by a signal handler.
std::mutex g_mutex;

constexpr int kDepth = 16;
// One buffer for each level, outside any stack: the removal may run on a
// small one.
char g_entries[kDepth + 1][4096];

// What is in the folder open as fd, removed with system calls only; the
// depth is bounded so that a hostile tree cannot run the stack out.
void EmptyFolder(int fd, int depth) {
  char* buffer = g_entries[depth];
  long n;
  while ((n = ::syscall(SYS_getdents64, fd, buffer, sizeof g_entries[depth])) > 0) {
    for (long at = 0; at < n;) {
      struct Entry {
        ino64_t ino;
        off64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->reclen;
      const char* name = entry->name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (::unlinkat(fd, name, 0) == 0 || depth == 0) continue;
      const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      EmptyFolder(child, depth - 1);
      ::close(child);
      ::unlinkat(fd, name, AT_REMOVEDIR);
    }
  }
}

// A run loop watching the signal ends the run and removes the folders on
// its way out, on its own stack: never here, under a program still using
// them. Only a signal that ends the process at once removes them here,
// before whatever handled it before.
void OnSignal(int signal) {
  if (WatcherTakes(signal)) return;
  const int saved_errno = errno;
  RemoveScratchFolders();
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
  }
  errno = saved_errno;
  ::raise(signal);
}

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
  std::atexit(RemoveScratchFolders);
}

}  // namespace

bool AddScratchFolder(const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  // Runs on several threads register theirs at once.
  std::lock_guard lock(g_mutex);
  InstallOnce();
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i].load()) continue;
    std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
    g_used[i].store(true);
    return true;
  }
  return false;
}

void ForgetScratchFolder(const std::string& path) {
  std::lock_guard lock(g_mutex);
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i].load() && path == g_paths[i]) g_used[i].store(false);
  }
}

void RemoveScratchFolders() {
  for (int i = 0; i < kSlots; ++i) {
    if (!g_used[i].exchange(false)) continue;
    const int fd = ::open(g_paths[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    EmptyFolder(fd, kDepth);
    ::close(fd);
    ::rmdir(g_paths[i]);
  }
}

}  // namespace host
