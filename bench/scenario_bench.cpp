// Virtual time simulated per wall second on a long run: an hour of the whole
// boardctl program through the scenario runner, with an operator command or
// a button press every 3 s, on a host folder (0) and on a disk held in
// memory (1), as the explorer runs. Goal: 500 000 times real time.
//
// And the reading of long scenario files, in bytes of YAML per second: ten
// hours of an operator at the console (0), and a key every 10 ms for 400 s
// (1, 80,000 steps, 1.1 MB: within the bounds of yaml-cpp's node tree, so
// that the two readers can be set side by side).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/runtime.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace {

constexpr int kVirtualSeconds = 3600;
constexpr int kEvery = 3;  // seconds between inputs

std::string HourScenario() {
  std::string yaml = "name: an hour at the board\nsteps:\n";
  // LED 3 on and off again, the LED menu each time, and a button press.
  const char* inputs[] = {"  - type: \"l\\r\"\n", "  - type: \"3\\r\"\n", "  - press-button: 1\n"};
  for (int i = 0; i < kVirtualSeconds / kEvery; ++i) {
    yaml += "  - wait: " + std::to_string(kEvery) + "s\n";
    yaml += inputs[i % 3];
  }
  return yaml;
}

void BM_VirtualHour(benchmark::State& state) {
  const scenario::ParseResult parsed = scenario::ParseText(HourScenario(), "hour.yaml");
  if (!parsed.scenario) {
    state.SkipWithError(parsed.error.c_str());
    return;
  }
  scenario::RunSettings settings;
  settings.disk_in_memory = state.range(0) != 0;
  for (auto _ : state) {
    const scenario::Outcome outcome = scenario::Run(*parsed.scenario, settings, ProgramMain);
    if (!outcome.Passed()) {
      state.SkipWithError(outcome.error.empty() ? "an expectation failed" : outcome.error.c_str());
      return;
    }
  }
  // Virtual seconds per wall second: the ratio to real time.
  state.counters["virtual_per_wall"] =
      benchmark::Counter(static_cast<double>(kVirtualSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

std::string OperatorHours(int hours) {
  std::string yaml = "name: ten hours at the console\nsteps:\n";
  for (int cycle = 0; cycle < hours * 3600 / 30; ++cycle) {
    yaml += "  - wait: 30s\n  - type: \"l\\r\"\n  - type: \"3\\r\"\n  - press-button: 1\n";
    yaml += "  - set-switch: {n: " + std::to_string(cycle % 8) + ", on: " + (cycle % 16 < 8 ? "true" : "false") + "}\n";
    if (cycle % 20 == 19) yaml += "  - type: \"v\\r\"\n";
  }
  return yaml;
}

std::string KeySeconds(int seconds) {
  std::string yaml = "name: keys\nsteps:\n";
  for (int i = 0; i < seconds * 100; ++i) yaml += "  - type: \"1\"\n  - wait: 10ms\n";
  return yaml;
}

void BM_ReadScenario(benchmark::State& state) {
  const std::string yaml = state.range(0) == 0 ? OperatorHours(10) : KeySeconds(400);
  for (auto _ : state) {
    const scenario::ParseResult parsed = scenario::ParseText(yaml, "long.yaml");
    if (!parsed.scenario) {
      state.SkipWithError(parsed.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed.scenario->steps.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(yaml.size()) * state.iterations());
}

BENCHMARK(BM_ReadScenario)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_VirtualHour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
