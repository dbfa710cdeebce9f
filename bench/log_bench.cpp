// The event log under load: start-up's counting scan of a log of a million
// records against `wc -l` on the same file, and the viewer's "v" on logs of
// growing size, with the heap bytes a listing takes and gives back, and the
// listing's reading alone against a stream's.
// log_ratios.py turns the figures into the ratios they are judged by.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>

#include "disk_stream.h"
#include "eventlog/log_file.h"
#include "eventlog/record_format.h"
#include "platform/kernel.h"
#include "platform/runtime.h"
#include "sim/kernel.h"
#include "sim/machine.h"

namespace {

// Live heap bytes, as operator new and delete see them while counting is
// on; off, they cost what they cost the program.
bool g_counting = false;
std::int64_t g_live = 0;
std::int64_t g_peak = 0;

void* Take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && g_counting) {
    g_live += static_cast<std::int64_t>(malloc_usable_size(p));
    g_peak = std::max(g_peak, g_live);
  }
  return p;
}

// Out of line: inlined into a delete, free would look mismatched to gcc.
[[gnu::noinline]] void Give(void* p) {
  if (p != nullptr && g_counting) g_live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

// The array forms come here through the library's own.
void* operator new(std::size_t size) {
  if (void* p = Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace {

namespace fs = std::filesystem;

const char* const kTexts[] = {"Kommando indtastet: v", "Process LED startet",
                              "Switch opdateret", "Process Frekvens startet"};

std::string Record(const char* text, int second) {
  return std::string(text) + "\r\n2003\r\n10\r\n1\r\n27\r\n14\r\n" + std::to_string(second % 60) +
         "\r\n" + std::to_string(second / 60 % 60) + "\r\n0\r\n";
}

// A folder of its own for the run, with logs of n records made on demand.
class Logs {
 public:
  Logs() {
    std::string pattern = (fs::temp_directory_path() / "log-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~Logs() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A fresh copy each time: the program appends to the one it is given.
  fs::path Fresh(int n, const std::string& name) {
    fs::path made = Made(n);
    fs::path copy = dir_ / name;
    fs::create_directories(copy);
    fs::copy_file(made, copy / "logfil.txt", fs::copy_options::overwrite_existing);
    return copy;
  }
  fs::path Made(int n) {
    fs::path& path = made_[n];
    if (path.empty()) {
      path = dir_ / ("records-" + std::to_string(n) + ".txt");
      std::ofstream out(path, std::ios::binary);
      for (int i = 0; i < n; ++i) out << Record(kTexts[i % 4], i);
    }
    return path;
  }

 private:
  fs::path dir_;
  std::map<int, fs::path> made_;
};

Logs& TheLogs() {
  static Logs logs;
  return logs;
}

void BM_CountingScan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = TheLogs().Made(n).string();
  for (auto _ : state) {
    std::int32_t count = -1;
    sim::Machine machine;
    machine.Start([&] {
      KernelInit(3);
      LogFile log(path.c_str());
      count = log.Count();
      return 0;
    });
    machine.Settle();
    if (count != n) state.SkipWithError("wrong count");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_CountingScan)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// `wc -l` on the same file, started as a shell would start it.
void BM_WcLines(benchmark::State& state) {
  const std::string path = TheLogs().Made(static_cast<int>(state.range(0))).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char wc[] = "wc", lines[] = "-l";
  char* argv[] = {wc, lines, const_cast<char*>(path.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("wc -l failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_WcLines)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The viewer's "v", put into its mailbox as the operator console puts it,
// until the listing is in the window. Nothing else runs meanwhile, so every
// byte that stays on the heap would be the listing's.
void BM_Listing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path disk = TheLogs().Fresh(n, "listing-" + std::to_string(n));
  const fs::path start = fs::current_path();
  fs::current_path(disk);
  g_counting = true;
  {
    sim::Machine machine;
    machine.Start(ProgramMain);
    machine.RunUntil(sim::kSecond);
    MailboxHandle viewer = machine.Kernel().FindMailbox("mb_vis_op");
    auto list = [&] {
      const char v = 'v';
      MailboxPut(viewer, &v);
      machine.Settle();
    };
    list();  // whatever the first listing sets up for good
    std::int64_t kept = 0, took = 0;
    for (auto _ : state) {
      const std::int64_t before = g_live;
      g_peak = before;
      list();
      kept += g_live - before;
      took = std::max(took, g_peak - before);
    }
    // Bytes the listings left behind, all told, and the most one took.
    state.counters["heap_kept"] = static_cast<double>(kept);
    state.counters["heap_took"] = static_cast<double>(took);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
  }
  g_counting = false;
  fs::current_path(start);
}
BENCHMARK(BM_Listing)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The listing's reading alone, as ReadAll reads (1) and as a stream over
// the same file reads with the record format's operator>> (0), the way
// ReadAll read before: the same entries from the same reads of the disk.
void BM_ReadingRecords(benchmark::State& state) {
  constexpr int n = 100'000;
  const std::string path = TheLogs().Made(n).string();
  const bool listing = state.range(0) != 0;
  sim::Machine machine;
  machine.Start([&] {
    KernelInit(3);
    LogFile log(path.c_str());
    LogEntry* entries = new LogEntry[n];
    for (auto _ : state) {
      if (listing) {
        log.ReadAll(entries, n);
      } else {
        disk::In in(path.c_str());
        for (int i = 0; i < n; ++i) in >> entries[i];
        in.Close();
      }
      benchmark::DoNotOptimize(entries);
    }
    delete[] entries;
    return 0;
  });
  machine.Settle();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadingRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
