/*
 * Checks, on real files in the temporary folder, that a read honours its size limit and that a
 * path can be judged writable without touching it. Each test runs a table of cases under a path of
 * its own and removes it at the end.
 */
#include "host/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace host {
namespace {

// Sizes about the limit and past one read's worth.
TEST(ReadRegularFile, WholeUpToTheLimit) {
  // The process id keeps test runs at the same time out of each other's files.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("files-test-" + std::to_string(::getpid()));
  const struct {
    std::size_t size, limit;
    bool read;
  } cases[] = {{0, 0, true}, {1, 0, false}, {10, 10, true}, {11, 10, false},
               {200000, 200000, true}, {200001, 200000, false}, {200000, 1u << 20, true}};
  for (const auto& c : cases) {
    std::string written(c.size, '\0');
    // Neighbouring bytes differ, so a byte lost or doubled between two reads shows in the
    // comparison.
    for (std::size_t i = 0; i < c.size; ++i) written[i] = static_cast<char>(i * 7);
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // it is read.
    std::ofstream(path, std::ios::binary) << written;
    std::string bytes, problem;
    EXPECT_EQ(ReadRegularFile(path.string(), c.limit, &bytes, &problem), c.read) << c.size << " of " << c.limit;
    if (c.read) {
      EXPECT_EQ(bytes, written) << c.size;
    } else {
      EXPECT_EQ(problem, "is larger than " + SizeText(c.limit));
    }
  }
  std::filesystem::remove(path);
}

// Refused before any work, with nothing made: what WriteRegularFile would
// refuse or could not do beside it.
TEST(CanWriteRegularFile, OnlyARegularFileInAFolderThatTakesFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("can-write-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "file") << "x";
  const struct {
    std::string path;
    const char* problem;  // empty: writable
  } cases[] = {
      {(dir / "file").string(), ""},
      {(dir / "new").string(), ""},
      {(dir / "folder").string(), "is a folder, not a file"},
      {"/dev/full", "is not a regular file (a device, FIFO or socket)"},
      {(dir / "none" / "new").string(), "cannot be written: its folder does not exist"},
      {(dir / "file" / "new").string(), "cannot be written: Not a directory"},
  };
  for (const auto& c : cases) {
    std::string problem;
    // An empty problem stands for a writable path, so !*c.problem is the expected result.
    EXPECT_EQ(CanWriteRegularFile(c.path, &problem), !*c.problem) << c.path;
    EXPECT_EQ(problem, c.problem) << c.path;
  }
  // Asking about "new" gave true and still must not have created it.
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace host
