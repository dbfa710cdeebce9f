// The journal's costs on a one-hour interactive run (a key every second):
// seeking to an instant of it (goal: 100 ms or less), the journal's size,
// and the live run's speed with the journal kept against one without (goal:
// at least 0.9 of it; BM_LiveHour/0 is the run without).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "journal/journal.h"
#include "journal/review.h"
#include "journal/state_folder.h"
#include "platform/runtime.h"
#include "sim/keyboard.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVirtualSeconds = 3600;

// The LED menu, LED 3, and again: one key a second.
void RunHour(sim::Machine& machine) {
  static const char kKeys[] = {'l', '\r', '3', '\r'};
  machine.Start(ProgramMain);
  for (int s = 1; s <= kVirtualSeconds; ++s) {
    machine.RunUntil(s * sim::kSecond);
    machine.Keyboard().TypeChar(static_cast<std::uint8_t>(kKeys[s % 4]));
  }
  machine.RunUntil((kVirtualSeconds + 1) * sim::kSecond);
}

// A disk folder of its own, entered, for the whole process.
struct Bench {
  Bench() {
    disk = fs::temp_directory_path() / ("boardctl-review-bench-" + std::to_string(::getpid()));
    fs::create_directories(disk);
    fs::current_path(disk);
    std::string error;
    state = journal::StateFolder::Make(disk.string(), &error);
    sim::Machine machine(journal.board);
    journal::Capture capture(machine, journal);
    RunHour(machine);
  }
  ~Bench() {
    state.reset();
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(disk, ec);
  }
  fs::path disk;
  std::unique_ptr<journal::StateFolder> state;
  journal::Journal journal;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_SeekInAnHour(benchmark::State& state) {
  Bench& bench = TheBench();
  journal::Review review(bench.journal, bench.state->PowerOnDisk(), ProgramMain,
                         (kVirtualSeconds + 1) * sim::kSecond);
  const sim::Nanos t = state.range(0) * sim::kSecond;
  for (auto _ : state) {
    std::string error;
    const journal::BoardView* view = review.Seek(t, &error);
    if (!view || !view->diverged.empty()) {
      state.SkipWithError(view ? view->diverged.c_str() : error.c_str());
      return;
    }
    benchmark::DoNotOptimize(view);
  }
  state.counters["inputs"] = static_cast<double>(bench.journal.inputs.size());
  state.counters["journal_bytes"] = static_cast<double>(bench.journal.Bytes());
  state.counters["journal_text_bytes"] = static_cast<double>(bench.journal.Text().size());
}
BENCHMARK(BM_SeekInAnHour)->Arg(60)->Arg(1800)->Arg(3600)->Unit(benchmark::kMillisecond);

void BM_LiveHour(benchmark::State& state) {
  TheBench();  // in its disk folder
  const bool journaled = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove("logfil.txt", ec);  // each hour on the same disk
    state.ResumeTiming();
    journal::Journal j;
    sim::Machine machine(j.board);
    std::unique_ptr<journal::Capture> capture;
    if (journaled) capture = std::make_unique<journal::Capture>(machine, j);
    RunHour(machine);
    benchmark::DoNotOptimize(j.inputs.data());
  }
}
BENCHMARK(BM_LiveHour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
