// What recording costs: an hour of boardctl in virtual time, with a command
// and a button press every ten seconds, run plain and under the recorder
// writing the timeline, the card dump and the statistics. Items are virtual
// seconds, so items_per_second is the speed over real time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "trace/tracer.h"

namespace {

namespace fs = std::filesystem;

constexpr sim::Nanos kRun = 3600 * sim::kSecond;
constexpr sim::Nanos kEvery = 10 * sim::kSecond;

void RunHour(benchmark::State& state, bool traced) {
  // The process id keeps two benchmark processes running at once out of each other's folder.
  const fs::path dir = fs::temp_directory_path() /
                       ("boardctl-trace-bench-" + std::to_string(::getpid()));
  const fs::path old = fs::current_path();
  std::uintmax_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from an empty folder, entered so that files the program opens by
    // relative path land there; the clearing is left out of the timing.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    state.ResumeTiming();
    {
      sim::Machine machine;
      // Declared after the machine, so destroyed before it; both go at the end of this block,
      // still on the clock.
      std::unique_ptr<trace::Tracer> tracer;
      if (traced) {
        trace::Outputs outputs;
        outputs.json_path = (dir / "run.json").string();
        outputs.vcd_path = (dir / "run.vcd").string();
        outputs.stats = true;
        tracer = std::make_unique<trace::Tracer>(machine, outputs);
        std::string error;
        if (!tracer->Open(&error)) state.SkipWithError(error.c_str());
      }
      machine.Start(ProgramMain);
      int n = 0;
      // Rounds start at 10 s, 20 s and so on to 3600 s, 360 in all unless the program ends first.
      // The four keys take 200 ms, so the next RunUntil still lands on the grid.
      for (sim::Nanos t = kEvery; t <= kRun && !machine.Ended(); t += kEvery, ++n) {
        machine.RunUntil(t);
        // Keys for LED 0 to 7 in turn: n = 9 types '1'.
        for (char c : {'l', '\r', static_cast<char>('0' + n % 8), '\r'}) {
          machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
          machine.RunUntil(machine.Now() + 50 * sim::kMillisecond);
        }
        machine.Card().PressButton();
      }
      if (tracer) {
        tracer->Finish(nullptr);
        benchmark::DoNotOptimize(tracer->StatisticsText());
      }
    }
    state.PauseTiming();
    // Sizes are read once the tracer is gone, and off the clock; the last iteration's figure is
    // the one reported.
    if (traced) written = fs::file_size(dir / "run.json") + fs::file_size(dir / "run.vcd");
    fs::current_path(old);
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * (kRun / sim::kSecond));
  if (traced) state.counters["MB_written"] = static_cast<double>(written) / 1e6;
}

void BM_BoardctlHourPlain(benchmark::State& state) { RunHour(state, false); }
void BM_BoardctlHourTraced(benchmark::State& state) { RunHour(state, true); }
BENCHMARK(BM_BoardctlHourPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardctlHourTraced)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
