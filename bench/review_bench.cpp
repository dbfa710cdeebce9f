// The journal's costs on interactive runs (a key every second) of an hour
// and of a day: seeking to an instant of them once the review's checkpoints
// are made (goals: 100 ms or less in the hour, 1 s or less in the day), the
// first seek that makes them, what the checkpoint processes take, the
// journal's size, and the live run's speed with the journal kept against
// one without (goal: at least 0.9 of it; BM_LiveHour/0 is the run without).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "journal/journal.h"
#include "journal/review_session.h"
#include "journal/state_folder.h"
#include "platform/runtime.h"
#include "sim/keyboard.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVirtualSeconds = 3600;
constexpr int kDaySeconds = 24 * 3600;

// The LED menu, LED 3, and again: one key a second.
void RunKeys(sim::Machine& machine, int seconds) {
  static const char kKeys[] = {'l', '\r', '3', '\r'};
  machine.Start(ProgramMain);
  for (int s = 1; s <= seconds; ++s) {
    machine.RunUntil(s * sim::kSecond);
    machine.Keyboard().TypeChar(static_cast<std::uint8_t>(kKeys[s % 4]));
  }
  machine.RunUntil((seconds + 1) * sim::kSecond);
}

void RunHour(sim::Machine& machine) { RunKeys(machine, kVirtualSeconds); }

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

// The day's journal, kept beside the hour's on the same disk.
const journal::Journal& TheDay() {
  static const journal::Journal day = [] {
    TheBench();
    journal::Journal j;
    sim::Machine machine(j.board);
    journal::Capture capture(machine, j);
    RunKeys(machine, kDaySeconds);
    return j;
  }();
  return day;
}

// A review of a run whose live board stands at end.
std::unique_ptr<journal::ReviewSession> ReviewOf(const journal::Journal& j, sim::Nanos end) {
  journal::ReviewSession::LiveBoard live;
  live.now = [end] { return end; };
  return std::make_unique<journal::ReviewSession>(j, TheBench().state->PowerOnDisk(), ProgramMain, std::move(live));
}

// t: the instant to seek to; none: a pause, which shows the live instant.
bool Seeks(benchmark::State& state, journal::ReviewSession& review, std::optional<sim::Nanos> t) {
  std::string error;
  const journal::BoardView* view = t ? review.Seek(*t, &error) : review.Pause(&error);
  if (!view || !view->diverged.empty()) {
    state.SkipWithError(view ? view->diverged.c_str() : error.c_str());
    return false;
  }
  benchmark::DoNotOptimize(view);
  return true;
}

// Arguments: the run's length and the instant, in seconds; once the
// review's checkpoints are made.
void BM_Seek(benchmark::State& state) {
  const journal::Journal& j = state.range(0) == kDaySeconds ? TheDay() : TheBench().journal;
  const std::unique_ptr<journal::ReviewSession> review = ReviewOf(j, (state.range(0) + 1) * sim::kSecond);
  if (!Seeks(state, *review, std::nullopt)) return;
  review->FinishCheckpoints();
  const sim::Nanos t = state.range(1) * sim::kSecond;
  for (auto _ : state) {
    if (!Seeks(state, *review, t)) return;
  }
  state.counters["inputs"] = static_cast<double>(j.inputs.size());
  state.counters["journal_bytes"] = static_cast<double>(j.Bytes());
  state.counters["checkpoints"] = review->Checkpoints();
  state.counters["processes_pss_bytes"] = static_cast<double>(review->ProcessBytes());
}
BENCHMARK(BM_Seek)
    ->Args({kVirtualSeconds, 60})
    ->Args({kVirtualSeconds, 1799})
    ->Args({kVirtualSeconds, 3600})
    ->Args({kDaySeconds, 60})
    ->Args({kDaySeconds, 43199})
    ->Args({kDaySeconds, kDaySeconds})
    ->Unit(benchmark::kMillisecond);

// A review's first seek, to the run's end as a pause makes it: a replay
// from power-on, while another leaves the checkpoints.
void BM_FirstSeek(benchmark::State& state) {
  const journal::Journal& j = state.range(0) == kDaySeconds ? TheDay() : TheBench().journal;
  for (auto _ : state) {
    std::unique_ptr<journal::ReviewSession> review = ReviewOf(j, (state.range(0) + 1) * sim::kSecond);
    review->SetCheckpoints(0, static_cast<int>(state.range(1)));
    if (!Seeks(state, *review, std::nullopt)) return;
    state.PauseTiming();
    state.counters["journal_text_bytes"] = static_cast<double>(j.Text().size());
    review->FinishCheckpoints();
    state.counters["checkpoints"] = review->Checkpoints();
    state.counters["processes_pss_bytes"] = static_cast<double>(review->ProcessBytes());
    review.reset();  // its processes' end is not the seek's
    state.ResumeTiming();
  }
}
// The second argument: how many checkpoints may be made (0: none, to show
// what making them beside the seek costs it).
BENCHMARK(BM_FirstSeek)
    ->Args({kVirtualSeconds, 0})
    ->Args({kVirtualSeconds, 32})
    ->Args({kDaySeconds, 0})
    ->Args({kDaySeconds, 32})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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

// The hour's replay alone, in this process: what each seek's stretch costs
// per virtual second, with the kernel's events counted.
void BM_ReplayHour(benchmark::State& state) {
  Bench& bench = TheBench();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove("logfil.txt", ec);
    state.ResumeTiming();
    const journal::BoardView view =
        journal::ReviewSession::Replay(bench.journal, ProgramMain, (kVirtualSeconds + 1) * sim::kSecond);
    if (!view.diverged.empty()) state.SkipWithError(view.diverged.c_str());
    state.counters["events"] = static_cast<double>(view.event_index);
  }
}
BENCHMARK(BM_ReplayHour)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
