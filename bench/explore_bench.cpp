// Explorer runs per second on one core: each iteration draws a seed's
// 10-second random operator session with its perturbations, runs it on the
// whole boardctl program and checks it, as --explore does. Goal: 2,000 runs
// per second in release. The disks go where the explorer puts them.
#include <benchmark/benchmark.h>

#include "platform/runtime.h"
#include "explore/explore.h"
#include "scenario/runner.h"

namespace {

void BM_ExploreRun(benchmark::State& state) {
  scenario::RunSettings settings;
  settings.scratch_parent = scenario::ScratchParent();
  std::uint64_t seed = 1;
  for (auto _ : state) {
    scenario::BaseFacts facts;
    const scenario::ExploreRun op = scenario::RandomOperator(seed, 10 * sim::kSecond, true, &facts);
    const scenario::Checked checked = scenario::Check(scenario::Perturb(op, facts, seed), settings, ProgramMain);
    if (!checked.error.empty() || checked.broke) {
      state.SkipWithError(checked.error.empty() ? checked.broke->detail.c_str() : checked.error.c_str());
      return;
    }
    ++seed;
  }
  state.counters["runs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ExploreRun)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
