// A signal a run loop watches leaves the run's scratch folders to its way
// out; one nobody watches removes them as the process dies of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/scratch_folders.h"
#include "host/signals.h"

namespace {

namespace fs = std::filesystem;

enum class Watch { kNone, kBeforeTheFolders, kAfterTheFolders };

// Runs in a child: registers folder, sends itself SIGTERM and says by its
// exit code what it saw.
[[noreturn]] void SignalWithFolder(const std::string& folder, Watch watch) {
  std::optional<host::SignalWatcher> watcher;
  if (watch == Watch::kBeforeTheFolders) watcher.emplace(std::initializer_list<int>{SIGTERM});
  host::AddScratchFolder(folder);
  if (watch == Watch::kAfterTheFolders) watcher.emplace(std::initializer_list<int>{SIGTERM});
  ::kill(::getpid(), SIGTERM);
  if (!fs::exists(fs::path(folder) / "file")) ::_exit(10);  // gone under the run
  if (watcher->Take() != std::vector<int>{SIGTERM}) ::_exit(11);
  watcher.reset();
  std::exit(0);  // the way out takes the folder
}

TEST(Signals, AWatchedSignalLeavesTheScratchFoldersToTheWayOutAndAnUnwatchedOneRemovesThem) {
  for (Watch watch : {Watch::kNone, Watch::kBeforeTheFolders, Watch::kAfterTheFolders}) {
    SCOPED_TRACE(static_cast<int>(watch));
    std::string folder = (fs::temp_directory_path() / "signals-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    std::ofstream(fs::path(folder) / "file") << "x";
    const pid_t pid = ::fork();
    if (pid == 0) SignalWithFolder(folder, watch);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (watch == Watch::kNone) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_FALSE(fs::exists(folder));
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

}  // namespace
