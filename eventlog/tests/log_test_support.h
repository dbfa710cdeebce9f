// Running log code on a simulated PC in a fresh folder, and building and
// inspecting record bytes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "eventlog/log_entry.h"
#include "sim/machine.h"

namespace logtest {

using Stamp = std::array<std::uint16_t, 8>;

// The simulated clock's default: Monday 27 October 2003, 14:05:09.
constexpr Stamp kClock = {2003, 10, 1, 27, 14, 5, 9, 0};

// One record as the writer lays it out.
std::string Record(const std::string& text, const Stamp& stamp);
std::string Bytes(const LogEntry& entry);
std::string Text(const LogEntry& entry);
// An entry read from the bytes of one record; the stream must stay good.
void Parse(const std::string& record, LogEntry& entry);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Runs body as the main routine (after KernelInit(3)) until it returns.
void RunOnMachine(const std::function<void()>& body,
                  const sim::MachineConfig& config = {});

// Each test in a fresh, empty current folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

}  // namespace logtest
