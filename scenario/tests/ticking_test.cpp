// The kernel without a timer event at every tick behaves as the ticking one:
// a virtual hour of the whole program, with operator input every few
// seconds, leaves the same timeline, waveform, screens and log either way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace {

namespace fs = std::filesystem;

std::string HourScenario() {
  std::string yaml = "name: an hour, ticking or not\nsteps:\n";
  const char* inputs[] = {"  - type: \"l\\r\"\n", "  - type: \"3\\r\"\n",
                          "  - press-button: 1\n", "  - set-signal: 52kHz\n",
                          "  - type: \"s\\r\"\n", "  - set-signal: 100kHz\n"};
  for (int i = 0; i < 1200; ++i) {
    // Off the 10 ms grid now and then, so that input lands between ticks.
    yaml += "  - wait: " + std::string(i % 7 == 0 ? "2997ms" : "3s") + "\n";
    yaml += inputs[i % 6];
    if (i % 100 == 99) yaml += "  - screenshot: shot" + std::to_string(i / 100) + ".txt\n";
  }
  return yaml;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file a run wrote, by name: its outputs and its disk.
std::vector<std::pair<std::string, std::string>> Files(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files.emplace_back(fs::relative(entry.path(), dir).string(), Slurp(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TicklessKernel, AnHourLeavesWhatTheTickingKernelLeaves) {
  const fs::path root = fs::temp_directory_path() / ("boardctl-ticking-" + std::to_string(::getpid()));
  fs::remove_all(root);
  scenario::ParseResult parsed = scenario::ParseText(HourScenario(), "hour.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  std::vector<std::pair<std::string, std::string>> runs[2];
  for (int ticking = 0; ticking < 2; ++ticking) {
    const fs::path dir = root / (ticking ? "ticking" : "tickless");
    fs::create_directories(dir / "disk");
    parsed.scenario->board.ticking_kernel = ticking == 1;
    scenario::RunSettings settings;
    settings.disk = (dir / "disk").string();
    settings.output_dir = dir.string();
    settings.trace.json_path = (dir / "timeline.json").string();
    settings.trace.vcd_path = (dir / "card.vcd").string();
    const scenario::Outcome outcome = scenario::Run(*parsed.scenario, settings, ProgramMain);
    ASSERT_TRUE(outcome.Passed())
        << outcome.error << (outcome.failure ? scenario::Report(*parsed.scenario, *outcome.failure) : "");
    runs[ticking] = Files(dir);
  }
  fs::remove_all(root);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  EXPECT_GE(runs[0].size(), 14u);  // timeline, waveform, twelve screens, the log
  for (std::size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[0][i].first, runs[1][i].first);
    EXPECT_TRUE(runs[0][i].second == runs[1][i].second) << runs[0][i].first << " differs";
  }
}

}  // namespace
