// boardctl when the host around it misbehaves: the terminal resized, closed
// or signalled under it, no terminal at all, a disk folder it cannot use.
// Whatever happens, the log keeps every record written and the terminal is
// given back as it was.
#include <pty.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_records.h"
#include "pty_run.h"
#include "read_only_folder.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using reliability::StartThen;
using ::testing::HasSubstr;

std::string Cmd(char c) { return std::string("Kommando indtastet: ") + c; }

// A fresh disk folder for each test, named after it.
class Disk {
 public:
  std::string Dir() const { return folder_.path().string(); }
  std::string Log() const { return (folder_ / "logfil.txt").string(); }

 private:
  static std::string TestName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
  }
  ScratchFolder folder_{"boardctl-faults-" + TestName()};
};

class Faults : public ::testing::Test, protected pty_run::Session {
 protected:
  void StartBoard(int cols = 100, int rows = 30) {
    Start(BOARDCTL_PATH, {"--disk", disk_.Dir()}, cols, rows);
  }
  // The program has come up: its start records are in the log.
  void WaitStarted() { ASSERT_EQ(WaitFor(4).size(), 4u) << screen(); }
  std::vector<std::string> WaitFor(std::size_t n) {
    std::vector<std::string> texts;
    PollUntil(Bound(), [&] { return (texts = reliability::ReadLog(disk_.Log()).texts).size() >= n; });
    return texts;
  }
  // The log is whole records, exactly these.
  void ExpectLog(const std::vector<std::string>& texts) {
    reliability::LogRead log = reliability::ReadLog(disk_.Log());
    EXPECT_EQ(log.damage, "");
    EXPECT_EQ(log.texts, texts);
  }
  Disk disk_;
};

TEST_F(Faults, ResizedManyTimesWhileTypedAtItLosesNoKey) {
  StartBoard();
  WaitStarted();
  // Sizes too small for the screen among them, and one far too large.
  const int sizes[][2] = {{100, 30}, {60, 20}, {80, 27}, {79, 27}, {80, 26},
                          {300, 100}, {20, 5}, {132, 43}, {1, 1}, {81, 28}};
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    Resize(sizes[i % 10][0], sizes[i % 10][1]);
    ASSERT_TRUE(ReadSome(0));
    if (i % 20 == 19) {
      // One command at a time, so no more keys wait than the board keeps.
      Send(std::string("l\r") + static_cast<char>('0' + i / 20 % 8) + "\r");
      expected.push_back(Cmd('l'));
      ASSERT_EQ(WaitFor(4 + expected.size()).size(), 4 + expected.size());
    }
  }
  Resize(100, 30);
  Send("v\r");
  expected.push_back(Cmd('v'));
  WaitFor(4 + expected.size());
  Send("x\r");
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
  expected.push_back(Cmd('x'));
  expected.push_back("Systemet lukkes");
  ExpectLog(StartThen(expected));
}

// Each signal stops the run at once: no stop record, but every record
// written so far is whole.
TEST_F(Faults, TerminatingSignalsStopCleanlyAndKeepTheLog) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Reset();
    fs::remove(disk_.Log());
    StartBoard();
    WaitStarted();
    Send("l\r3\r");
    WaitFor(5);
    kill(pid(), sig);
    EXPECT_EQ(WaitExit(), 128 + sig);
    ExpectRestored();
    ExpectLog(StartThen({Cmd('l')}));
  }
}

// Ctrl-C is byte 3 to the board, as its keyboard gives it: an invalid
// command, not a stop.
TEST_F(Faults, CtrlCIsAKeyForTheBoard) {
  StartBoard();
  WaitStarted();
  Send("\x03\r");
  Send("x\r");
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
  ExpectLog(StartThen({Cmd('x'), "Systemet lukkes"}));
}

TEST_F(Faults, TheTerminalClosedUnderTheProgramStopsItAsAHangUp) {
  StartBoard();
  WaitStarted();
  Send("v\r");
  WaitFor(5);
  HangUp();
  EXPECT_EQ(WaitExit(), 128 + SIGHUP);
  ExpectLog(StartThen({Cmd('v')}));
}

// The same, on a terminal that is not the program's controlling one, so no
// SIGHUP comes: standard input just ends.
TEST(DetachedTerminal, ItsHangUpStopsTheProgramToo) {
  Disk disk;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    for (int fd : {0, 1, 2}) dup2(slave, fd);
    close(master);
    close(slave);
    setenv("TERM", "xterm-256color", 1);
    pty_run::Exec(BOARDCTL_PATH, {"--disk", disk.Dir()});
  }
  close(slave);
  ASSERT_EQ(reliability::WaitForRecords(disk.Log(), 4).size(), 4u);
  close(master);
  EXPECT_EQ(pty_run::EndChild(pid, pty_run::Deadline(pty_run::kStepLimit),
                              "the program with its terminal closed"),
            128 + SIGHUP);
}

struct NoTerminalCase {
  const char* name;
  std::vector<std::string> args;
  std::string stdin_path;  // empty: closed
  int exit_code;
  std::string err;
};

TEST(NoTerminal, EachCaseGivesOneClearLineOrAPlainRun) {
  Disk disk;
  const std::string not_a_terminal =
      "boardctl: standard input and output must be a terminal (or use --headless)\n";
  fs::path file = fs::path(disk.Dir()) / "plain-file";
  { std::ofstream(file) << "x"; }
  const NoTerminalCase cases[] = {
      {"stdin at its end", {"--disk", disk.Dir()}, "/dev/null", 2, not_a_terminal},
      {"stdin closed", {"--disk", disk.Dir()}, "", 2, not_a_terminal},
      {"stdin a file", {"--disk", disk.Dir()}, file.string(), 2, not_a_terminal},
      {"headless, stdin at its end", {"--headless", "--stop-at", "1min", "--disk", disk.Dir()},
       "/dev/null", 0, ""},
      {"headless, stdin closed", {"--headless", "--stop-at", "1min", "--disk", disk.Dir()}, "",
       0, ""},
      {"missing disk", {"--headless", "--stop-at", "1s", "--disk", "/no/such/folder"}, "/dev/null", 2,
       "boardctl: --disk \"/no/such/folder\": No such file or directory\n"},
      {"disk a file", {"--headless", "--stop-at", "1s", "--disk", file.string()}, "/dev/null", 2,
       "boardctl: --disk \"" + file.string() + "\": not a folder\n"},
      // Holds no new files, for root too.
      {"disk /proc", {"--headless", "--stop-at", "1s", "--disk", "/proc"}, "/dev/null", 2,
       "boardctl: --disk \"/proc\": the folder is not writable\n"},
  };
  for (const NoTerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(disk.Log());
    pty_run::Captured run = pty_run::RunHeadless(BOARDCTL_PATH, c.args, c.stdin_path);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    if (c.exit_code == 0) {
      EXPECT_EQ(reliability::ReadLog(disk.Log()).texts, reliability::kStartRecords);
    } else {
      EXPECT_FALSE(fs::exists(disk.Log()));
    }
  }
}

TEST(NoTerminal, AFolderWithoutWriteRightsIsRefused) {
  Disk disk;
  fs::path locked = fs::path(disk.Dir()) / "locked";
  fs::create_directory(locked);
  ReadOnlyFolder readOnly(locked);
  if (!readOnly.Holds()) GTEST_SKIP() << "no folder here is closed to this user";
  pty_run::Captured run = pty_run::RunHeadless(BOARDCTL_PATH, {"--headless", "--stop-at", "1s", "--disk", locked.string()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("the folder is not writable"));
}

}  // namespace
