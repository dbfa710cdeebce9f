// The stand-in program run as a user runs it: in a pseudo-terminal, or
// headless.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_run.h"
#include "scratch_folder.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class PtyRun : public ::testing::Test, protected pty_run::Session {
 protected:
  void Start(std::vector<std::string> args, int cols = 100, int rows = 30) {
    Session::Start(HOST_STANDIN_PATH, std::move(args), cols, rows);
  }
  // Starts, answers the name prompt, types keys, and waits for the end.
  int AnswerAndType(const std::string& keys) {
    Start({});
    if (!ReadUntil("Navn:")) return -1000;
    Send("Bo\r" + keys);
    return WaitExit();
  }
};

TEST_F(PtyRun, KeysReachTheProgramAndItsEndIsReported) {
  Start({});
  ASSERT_TRUE(ReadUntil("Navn:")) << output();
  EXPECT_THAT(output(), HasSubstr("┌ Standin: ──"));
  EXPECT_THAT(output(), HasSubstr("Hej æøå ÆØÅ ☺←⌂"));
  EXPECT_EQ(output().find_first_of(std::string("\x01\x7f", 2)), std::string::npos);
  Send("Bo\r");
  ASSERT_TRUE(ReadUntil("Goddag Bo"));
  // Up in both cursor-key modes, F1 and F12 as xterm sends them, Alt-x, and
  // ø in UTF-8. F1 belongs to the board panel and never reaches the program.
  Send("\033OA\033[A\033OP\033[24~\033xø");
  ASSERT_TRUE(ReadUntil("[0 72][0 72][0 134][0 45][155]")) << output();
  Send("q");
  EXPECT_EQ(WaitExit(), 3);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), EndsWith("\r\nProgram terminated, exit code: 3\r\n"));
}

TEST_F(PtyRun, CtrlRightBracketPowersOffAtOnce) {
  Start({});
  ASSERT_TRUE(ReadUntil("Navn:"));
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), Not(HasSubstr("Program terminated")));
}

TEST_F(PtyRun, TerminatingSignalsRestoreTheTerminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Reset();
    Start({});
    ASSERT_TRUE(ReadUntil("Navn:"));
    kill(pid(), sig);
    EXPECT_EQ(WaitExit(), 128 + sig);
    if (sig != SIGHUP) ExpectRestored();
  }
}

TEST_F(PtyRun, ASmallTerminalGetsAMessageAndTheScreenOnceLargeEnough) {
  Start({}, 60, 20);
  ASSERT_TRUE(ReadUntil("The terminal is 60x20; the board's screen needs 80x27")) << output();
  EXPECT_THAT(output(), Not(HasSubstr("Standin")));
  Resize(80, 27);
  ASSERT_TRUE(ReadUntil("Standin")) << output();
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
}

TEST_F(PtyRun, AFatalErrorGoesToStderrOnceTheTerminalIsBack) {
  EXPECT_EQ(AnswerAndType("f"), 1);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), HasSubstr("TextWindows: Window buffer too small"));
  EXPECT_THAT(AfterRestore(), EndsWith("\r\nProgram terminated, exit code: 1\r\n"));
}

#ifndef BOARDCTL_SANITIZED  // AddressSanitizer takes stack overflows itself
TEST_F(PtyRun, AStackOverflowRestoresTheTerminal) {
  EXPECT_EQ(AnswerAndType("s"), 1);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), HasSubstr("Proc_Dyb"));
}
#endif

pty_run::Captured RunHeadless(std::vector<std::string> args) {
  return pty_run::RunHeadless(HOST_STANDIN_PATH, std::move(args));
}

TEST(Headless, NotATerminalWithoutHeadlessIsRefused) {
  pty_run::Captured c = RunHeadless({});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_EQ(c.err, "host_standin: standard input and output must be a terminal (or use --headless)\n");
}

TEST(Headless, StopAtEndsTheRunAndTheScreenIsDumpedWhereItWasAskedFor) {
  namespace fs = std::filesystem;
  ScratchFolder scratch("host_headless");
  const fs::path& root = scratch.path();
  fs::create_directories(root / "board");
  fs::path start = fs::current_path();
  fs::current_path(root);
  // The dump's name is relative to where the run started, not to the disk.
  pty_run::Captured c = RunHeadless({"--headless", "--stop-at", "90min", "--disk", "board",
                            "--screen-dump", "screen.txt"});
  fs::current_path(start);
  EXPECT_EQ(c.exit_code, 0) << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
  EXPECT_FALSE(fs::exists(root / "board" / "screen.txt"));
  std::ifstream dump(root / "screen.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(dump, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_THAT(lines[2], HasSubstr("┌ Standin: ──"));
  EXPECT_THAT(lines[4], HasSubstr("│ Navn:"));
}

TEST(Headless, WaitingForKeysThatCannotComeStopsWithAnExplanation) {
  pty_run::Captured c = RunHeadless({"--headless"});
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_EQ(c.err, "host_standin: every task waits for input, and none can come; stopped at 0.000 s\n");
}

TEST(Headless, AMissingDiskFolderIsOneLineAndCodeTwo) {
  pty_run::Captured c = RunHeadless({"--headless", "--disk", "/no/such/folder"});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_EQ(c.err, "host_standin: --disk \"/no/such/folder\": No such file or directory\n");
}

}  // namespace
