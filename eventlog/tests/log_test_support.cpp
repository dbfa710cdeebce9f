/*
 * Builds record bytes, takes log entries apart for comparison, and supplies the surroundings that
 * log tests run in. Bodies run as the main routine of a simulated machine, so the time they see is
 * virtual. InTempDir moves the whole process into a new folder and back again around a test.
 */
#include "log_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "eventlog/record_format.h"
#include "platform/kernel.h"

namespace logtest {

std::string Record(const std::string& text, const Stamp& stamp) {
  std::string bytes = text + "\r\n";
  for (std::uint16_t field : stamp) bytes += std::to_string(field) + "\r\n";
  return bytes;
}

std::string Bytes(const LogEntry& entry) {
  std::ostringstream out(std::ios::binary);
  out << entry;
  return out.str();
}

std::string Text(const LogEntry& entry) {
  // TextLength counts the closing NUL: for "abc" it is 4, so four bytes are copied, the last is
  // checked and then dropped.
  std::string text(static_cast<std::size_t>(entry.TextLength()), 'x');
  entry.CopyText(text.data());
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  return text;
}

void Parse(const std::string& record, LogEntry& entry) {
  std::istringstream in(record, std::ios::binary);
  in >> entry;
  EXPECT_TRUE(in.good()) << record;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void RunOnMachine(const std::function<void()>& body,
                  const sim::MachineConfig& config) {
  sim::Machine machine(config);
  machine.Start([&] {
    KernelInit(3);
    body();
    return 0;
  });
  // Ten virtual minutes bound a body that never returns, which then fails the Ended check.
  machine.RunUntil(machine.Now() + 600 * sim::kSecond);
  ASSERT_TRUE(machine.Ended()) << "the main routine did not return";
  EXPECT_EQ(machine.ExitCode(), 0) << machine.FatalMessage();
}

void InTempDir::SetUp() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "eventlog-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
}

void InTempDir::TearDown() {
  // Leave the folder before deleting it; the error code keeps remove_all from throwing.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace logtest
