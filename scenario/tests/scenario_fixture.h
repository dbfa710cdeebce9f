// Runs scenario texts on the stand-in program, with a folder of its own for
// the files a test writes and the screenshots.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "scenario/runner.h"
#include "scenario/scenario.h"
#include "standin_program.h"

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name is "Hold/type": one folder, not a folder in
    // another that the clean-up would leave behind. create_directory makes
    // no parents, so a name that nests fails here.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() / ("scenario-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    settings_.output_dir = dir_.string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  scenario::Scenario Parse(const std::string& yaml) {
    scenario::ParseResult parsed = scenario::ParseText(yaml, Path("t.yaml"));
    EXPECT_TRUE(parsed.scenario) << parsed.error;
    return parsed.scenario ? *parsed.scenario : scenario::Scenario{};
  }
  // The report of the failure, or empty when every expectation held.
  std::string Run(const std::string& yaml) {
    scenario::Scenario s = Parse(yaml);
    scenario::Outcome outcome = scenario::Run(s, settings_, StandinProgramMain);
    if (!outcome.error.empty()) return "error: " + outcome.error;
    return outcome.failure ? scenario::Report(s, *outcome.failure) : "";
  }

  std::filesystem::path dir_;
  scenario::RunSettings settings_;
};
