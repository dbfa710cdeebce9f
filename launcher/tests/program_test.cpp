// The stand-in program run as a user runs it: in a pseudo-terminal, or
// headless.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
    const ::testing::AssertionResult asked = WaitForScreen("Navn:");
    EXPECT_TRUE(asked);
    if (!asked) return -1000;
    Send("Bo\r" + keys);
    return WaitExit();
  }
};

TEST_F(PtyRun, KeysReachTheProgramAndItsEndIsReported) {
  Start({});
  ASSERT_TRUE(WaitForScreen("Navn:"));
  EXPECT_TRUE(screen().Shows("┌ Standin: ──")) << screen();
  EXPECT_TRUE(screen().Shows("Hej æøå ÆØÅ ☺←⌂")) << screen();
  // Bytes as such: the control bytes among the letters reach the terminal
  // as their glyphs only.
  EXPECT_EQ(output().find_first_of(std::string("\x01\x7f", 2)), std::string::npos);
  Send("Bo\r");
  ASSERT_TRUE(WaitForScreen("Goddag Bo"));
  // Up in both cursor-key modes, F1 and F12 as xterm sends them, Alt-x, and
  // ø in UTF-8. F1 belongs to the board panel and never reaches the program.
  Send("\033OA\033[A\033OP\033[24~\033xø");
  ASSERT_TRUE(WaitForScreen("[0 72][0 72][0 134][0 45][155]"));
  Send("q");
  EXPECT_EQ(WaitExit(), 3);
  ExpectRestored();
  // The last screen stays, as text, above the program's last words: the
  // bytes written once the terminal was back.
  EXPECT_THAT(AfterRestore(), HasSubstr("│ Navn: Bo"));
  EXPECT_THAT(AfterRestore(), HasSubstr("│ Farvel"));
  EXPECT_THAT(AfterRestore(), EndsWith("\r\nProgram terminated, exit code: 3\r\n"));
}

TEST_F(PtyRun, CtrlRightBracketPowersOffAtOnce) {
  Start({});
  ASSERT_TRUE(WaitForScreen("Navn:"));
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
  // What is left once the terminal is back, as written.
  EXPECT_THAT(AfterRestore(), HasSubstr("┌ Standin: ──"));
  EXPECT_THAT(AfterRestore(), HasSubstr("│ Navn:"));
  EXPECT_THAT(AfterRestore(), Not(HasSubstr("Program terminated")));
}

TEST_F(PtyRun, StopAtLeavesTheLastScreen) {
  Start({"--stop-at", "300ms"});
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), HasSubstr("│ Navn:"));
}

TEST_F(PtyRun, TerminatingSignalsRestoreTheTerminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Reset();
    Start({});
    ASSERT_TRUE(WaitForScreen("Navn:"));
    kill(pid(), sig);
    EXPECT_EQ(WaitExit(), 128 + sig);
    if (sig != SIGHUP) {
      ExpectRestored();
      EXPECT_THAT(AfterRestore(), HasSubstr("│ Navn:"));
    }
  }
}

TEST_F(PtyRun, ASmallTerminalGetsAMessageAndTheScreenOnceLargeEnough) {
  Start({}, 60, 20);
  ASSERT_TRUE(WaitForScreen("The terminal is 60x20. The board needs at least 80 columns"));
  EXPECT_FALSE(screen().Shows("Standin")) << screen();
  Resize(80, 27);
  ASSERT_TRUE(WaitForScreen("Standin"));
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
}

// What the user sees at each size a terminal commonly opens at: the panel
// under the screen, folded into a status line, or left out with F12 to
// show it; rows that do not fit are marked at the right edge. A line at
// start says how to leave, over the board: the keys typed still reach it,
// and the last screen left behind is the board's own.
TEST_F(PtyRun, CommonTerminalSizesShowTheWholeBoardOrABandOfIt) {
  const struct {
    int rows;
    bool panel, status_line, rows_hidden;
  } cases[] = {
      {27, true, false, false},
      {26, false, true, false},
      {25, false, false, false},
      {24, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    Reset();
    Start({}, 80, c.rows);
    ASSERT_TRUE(WaitForScreen("Navn:"));
    EXPECT_TRUE(WaitForScreen(c.panel ? "Ctrl-] power off · Ctrl-C goes to the board · the panel below"
                                      : "Ctrl-] power off · F12 panel · Ctrl-C goes to the board"));
    Send("Bo\r");
    // The first drawing is whole by the time the answer shows.
    ASSERT_TRUE(WaitForScreen("Goddag Bo"));
    SCOPED_TRACE(::testing::PrintToString(screen()));
    EXPECT_TRUE(screen().Shows("Standin"));
    EXPECT_EQ(screen().Shows("flip"), c.panel);
    EXPECT_EQ(screen().Shows("F10/F11 F12"), c.status_line);
    EXPECT_EQ(screen().Shows("▼"), c.rows_hidden);
    EXPECT_FALSE(screen().Shows("Make it larger"));
    Send("\x1d");
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_THAT(AfterRestore(), Not(HasSubstr("Ctrl-] power off")));
  }
}

TEST_F(PtyRun, F12ShowsTheStatusLineOverTheLastRowOfA25RowTerminal) {
  Start({}, 80, 25);
  ASSERT_TRUE(WaitForScreen("Navn:"));
  EXPECT_FALSE(screen().Shows("LEDs")) << screen();
  Send("\033[24~");
  ASSERT_TRUE(WaitForScreen({"▼1", "LEDs"}));
  // F12 is the panel's here: the program never sees it.
  Send("\033[24~Bo\r");
  ASSERT_TRUE(WaitForScreen("Goddag Bo"));
  Send("?");
  ASSERT_TRUE(WaitForScreen("[63]"));
  EXPECT_FALSE(screen().Shows("[0 134]")) << screen();
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
}

// Shift-F12 lays the task table over the screen and takes it away again;
// the program sees neither press, and its keys still reach it meanwhile.
TEST_F(PtyRun, ShiftF12ShowsTheTaskTableOverTheScreenUntilPressedAgain) {
  Start({});
  ASSERT_TRUE(WaitForScreen("Navn:"));
  Send("Bo\r");
  ASSERT_TRUE(WaitForScreen("Goddag Bo"));
  Send("\033[24;2~");
  ASSERT_TRUE(WaitForScreen(
      {"Tasks and kernel objects", "virtual time", "main", "a key (semaphore \"keyboard\")", "tick "}));
  Send("?");
  Send("\033[24;2~");
  ASSERT_TRUE(WaitForScreen({"Navn: Bo", "[63]"}));
  Send("!");
  ASSERT_TRUE(WaitForScreen("[33]"));
  EXPECT_FALSE(screen().Shows("[0 ")) << screen();
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
}

// Keys typed at the message would act on a screen the user cannot see.
TEST_F(PtyRun, KeysTypedAtTheMessageNeverReachTheBoard) {
  Start({}, 80, 9);
  ASSERT_TRUE(WaitForScreen("The terminal is 80x9"));
  Send("Bo\r");
  // Once the next message is up, the keys sent before it have been read.
  Resize(70, 30);
  ASSERT_TRUE(WaitForScreen("The terminal is 70x30"));
  Resize(80, 27);
  ASSERT_TRUE(WaitForScreen("Navn:"));
  Send("Al\r");
  ASSERT_TRUE(WaitForScreen("Goddag Al"));
  EXPECT_FALSE(screen().Shows("Bo")) << screen();
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
}

// Sizes whose rows or columns the screen library keeps in short integers.
TEST_F(PtyRun, ATerminalTooLargeForTheScreenLibraryGetsAMessageAndKeepsRunning) {
  Start({}, 100, 32768);
  ASSERT_TRUE(WaitForScreen("The terminal is 100x32768. The screen library takes at most"));
  Resize(100, 30);
  ASSERT_TRUE(WaitForScreen("Navn:"));
  for (const auto& [cols, rows] : {std::pair{40000, 30}, std::pair{100, 65535}, std::pair{65535, 65535}}) {
    Resize(cols, rows);
    const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    ASSERT_TRUE(WaitForScreen("The terminal is " + size + ". The screen library takes at most")) << size;
    EXPECT_TRUE(screen().Shows("takes at most 1000 rows")) << screen();
  }
  Resize(100, 30);
  ASSERT_TRUE(WaitForScreen("Navn:"));
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
}

TEST_F(PtyRun, TerminalTypesThatCannotShowTheBoardAreRefused) {
  const struct {
    const char* term;
    const char* message;
  } cases[] = {
      {"dumb", "host_standin: the terminal type \"dumb\" cannot move the cursor"},
      {"no-such-terminal", "host_standin: the terminal type \"no-such-terminal\" is not in the terminfo database"},
      {"", "host_standin: TERM is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    Reset();
    UseTerm(c.term);
    Start({});
    EXPECT_EQ(WaitExit(), 2);
    // All it wrote, before any screen: the bytes as such.
    EXPECT_THAT(output(), HasSubstr(c.message));
    EXPECT_THAT(output(), HasSubstr("(or use --headless)"));
    EXPECT_THAT(output(), Not(HasSubstr(pty_run::kEnterFullScreen)));
  }
}

TEST_F(PtyRun, TheWebPanelsAddressIsInTheBoardPanel) {
  for (int rows : {27, 26}) {
    SCOPED_TRACE(rows);
    Reset();
    Start({"--web", "0"}, 80, rows);
    ASSERT_TRUE(WaitForScreen({"Navn:", "http://127.0.0.1:"}));
    Send("\x1d");
    EXPECT_EQ(WaitExit(), 0);
  }
}

TEST_F(PtyRun, ARecordingThatCannotBeWrittenIsRefusedAtStartOrReportedAtTheEnd) {
  Start({"--record", "/tmp"});
  EXPECT_EQ(WaitExit(), 2);
  // Refused before any screen: the bytes as such.
  EXPECT_THAT(output(), HasSubstr("host_standin: cannot write \"/tmp\": Is a directory"));
  EXPECT_THAT(output(), Not(HasSubstr(pty_run::kEnterFullScreen)));
  Reset();
  Start({"--record", "/proc/session.yaml"});
  EXPECT_EQ(WaitExit(), 2);
  EXPECT_THAT(output(), HasSubstr("host_standin: cannot write \"/proc/session.yaml\": "));
  Reset();
  Start({"--record", "/dev/full"});
  ASSERT_TRUE(WaitForScreen("Navn:"));
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 1);
  EXPECT_THAT(AfterRestore(), HasSubstr("host_standin: cannot write \"/dev/full\": No space left on device"));
}

// The recording says what it kept, once the terminal is back, and checks
// the session's end: the exit, the LEDs, the screen.
TEST_F(PtyRun, ARecordingSaysHowManyInputsItKept) {
  ScratchFolder scratch("host_record");
  const std::string file = (scratch.path() / "s.yaml").string();
  Start({"--record", file});
  ASSERT_TRUE(WaitForScreen("Navn:"));
  Send("Bo\r");
  ASSERT_TRUE(WaitForScreen("Goddag Bo"));
  Send("q");
  EXPECT_EQ(WaitExit(), 3);
  EXPECT_THAT(AfterRestore(), EndsWith("host_standin: recorded 4 inputs to " + file + "\r\n"));
  std::ifstream in(file);
  const std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(yaml, HasSubstr("  - expect-exit: {code: 3"));
  EXPECT_THAT(yaml, HasSubstr("  - expect-leds: "));
  EXPECT_THAT(yaml, HasSubstr("Farvel"));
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

// The terminal is the last to attach; what attached before it is closed
// when it cannot open: the timeline and the dump complete, no recording of
// a session that never came, a link named as the recording left alone.
TEST(Headless, AFrontEndThatCannotAttachLeavesTheOnesBeforeItClosed) {
  namespace fs = std::filesystem;
  ScratchFolder scratch("host_attach");
  const fs::path& root = scratch.path();
  std::ofstream(root / "old.yaml") << "kept";
  fs::create_symlink(root / "old.yaml", root / "link.yaml");
  pty_run::Captured c = RunHeadless({"--disk", root.string(), "--trace", (root / "t.json").string(), "--vcd",
                                     (root / "c.vcd").string(), "--record", (root / "s.yaml").string()});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_EQ(c.err, "host_standin: standard input and output must be a terminal (or use --headless)\n");
  std::ifstream timeline(root / "t.json");
  EXPECT_TRUE(nlohmann::json::accept(timeline));
  std::ifstream dump(root / "c.vcd");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(dump), {}), HasSubstr("$enddefinitions"));
  EXPECT_FALSE(fs::exists(root / "s.yaml"));
  c = RunHeadless({"--disk", root.string(), "--record", (root / "link.yaml").string(), "--force"});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_TRUE(fs::is_symlink(root / "link.yaml"));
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
  EXPECT_EQ(c.err,
            "host_standin: running headless, paced to the wall clock, until Ctrl-C or a signal ends it\n"
            "host_standin: every task waits for input, and none can come; stopped at 0.000 s\n");
}

TEST(Headless, AMissingDiskFolderIsOneLineAndCodeTwo) {
  pty_run::Captured c = RunHeadless({"--headless", "--disk", "/no/such/folder"});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_EQ(c.err, "host_standin: --disk \"/no/such/folder\": No such file or directory\n");
}

// A path and a file's contents reach standard error escaped.
TEST(Headless, OutsideTextInMessagesIsEscaped) {
  ScratchFolder scratch("host_escaped");
  const std::string csv = (scratch.path() / "w.csv").string();
  std::ofstream(csv) << "\x1B]0;owned\a,1\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--disk", "/no/such\x1B[2J"}, "host_standin: --disk \"/no/such\\e[2J\": No such file or directory\n"},
      {{"--signal-file", csv},
       "host_standin: " + csv + ":1: \"\\e]0;owned\\x07\" is not a time: seconds, or a duration such as 250ms, up to 1000h\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pty_run::Captured run = RunHeadless(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace

namespace {

// Runs the stand-in headless with its standard output on a closed pipe or on
// /dev/full (or a pipe read to the end, if neither): the exit code and what
// it said on standard error.
pty_run::Captured RunWithStdout(std::vector<std::string> args, const char* kind) {
  int err[2], out[2];
  if (pipe(err) != 0 || pipe(out) != 0) return {-1, "", ""};
  const bool closed = std::string(kind) == "closed pipe";
  if (closed) close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    int target = closed ? out[1] : open(kind, O_WRONLY);
    dup2(target, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    pty_run::Exec(HOST_STANDIN_PATH, std::move(args));
  }
  close(err[1]);
  close(out[1]);
  if (!closed) close(out[0]);
  pty_run::Captured c{};
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) c.err.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  c.exit_code = pty_run::Decode(status);
  // Only the program's own lines, not the sanitizers'.
  std::string own;
  std::istringstream lines(c.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("host_standin: ", 0) == 0) own += line + "\n";
  }
  c.err = own;
  return c;
}

}  // namespace

// Every output the run writes, to a device that takes no byte or a reader
// that has gone: a message that names it, and exit code 1.
TEST(Headless, AnOutputThatCannotBeWrittenIsReportedWithCodeOne) {
  const std::string full = "host_standin: cannot write \"/dev/full\": No space left on device\n";
  const struct {
    std::vector<std::string> args;
    const char* stdout_kind;
    std::string err;
  } cases[] = {
      {{"--screen-dump", "/dev/full"}, "/dev/null", full},
      {{"--trace", "/dev/full"}, "/dev/null", full},
      {{"--vcd", "/dev/full"}, "/dev/null", full},
      {{"--stats"}, "/dev/full", "host_standin: cannot write standard output: No space left on device\n"},
      {{"--stats"}, "closed pipe", "host_standin: cannot write standard output: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--headless", "--stop-at", "1s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back() + " to " + c.stdout_kind);
    pty_run::Captured run = RunWithStdout(args, c.stdout_kind);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

// A scenario run's scratch folder goes whichever way the run is stopped. A
// screenshot with no --out needs one; the board's disk alone is in memory.
TEST(Scenario, TheScratchDiskGoesOnEverySignalThatCanBeCaught) {
  namespace fs = std::filesystem;
  const ScratchFolder scratch("host_scratch");
  const fs::path& tmp = scratch.path();
  const fs::path file = tmp / "long.yaml";
  std::ofstream(file) << "name: long\nsteps:\n  - wait: 1h\n  - screenshot: end.png\n";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
    SCOPED_TRACE(sig);
    pty_run::Background run(HOST_STANDIN_PATH, {"--scenario", file.string(), "--speed", "realtime"},
                            {"TMPDIR=" + tmp.string()});
    auto scratch_disks = [&] {
      int n = 0;
      for (const auto& entry : fs::directory_iterator(tmp)) n += entry.is_directory();
      return n;
    };
    for (int i = 0; i < 1000 && scratch_disks() == 0; ++i) usleep(5'000);
    const bool started = scratch_disks() == 1;
    EXPECT_TRUE(started) << "no scratch disk within 5 s";
    if (started) usleep(50'000);  // its start records written
    const int code = run.End(pty_run::Deadline(pty_run::kStepLimit), started ? sig : SIGKILL);
    if (!started) break;
    EXPECT_EQ(code, -sig);
    EXPECT_EQ(scratch_disks(), 0);
  }
}

// A list of files splits between shards as a test runner sets them, or as
// --shard says over it; the runner's status file is touched.
TEST(Scenario, ShardsShareOutTheFilesAndTellTheRunner) {
  namespace fs = std::filesystem;
  const ScratchFolder scratch("host_shards");
  const fs::path& tmp = scratch.path();
  std::vector<std::string> args = {"--scenario"};
  for (int k = 0; k < 5; ++k) {
    std::string name = "f";
    name.append(std::to_string(k)).append(".yaml");
    const fs::path file = tmp / name;
    std::ofstream(file) << "name: f" << k << "\nsteps:\n  - wait: 10ms\n";
    args.push_back(file.string());
  }
  args.insert(args.end(), {"--junit", (tmp / "junit.xml").string()});
  const std::string status = (tmp / "status").string();
  const std::vector<std::string> env = {"GTEST_SHARD_INDEX=1", "GTEST_TOTAL_SHARDS=2",
                                        "GTEST_SHARD_STATUS_FILE=" + status};
  const struct {
    std::vector<std::string> more;
    std::vector<int> ran;
  } cases[] = {{{}, {1, 3}}, {{"--shard", "0/2"}, {0, 2, 4}}};
  for (const auto& c : cases) {
    fs::remove(status);
    std::vector<std::string> all = args;
    all.insert(all.end(), c.more.begin(), c.more.end());
    pty_run::Background run(HOST_STANDIN_PATH, all, env, true);
    EXPECT_EQ(run.End(pty_run::Deadline(pty_run::kStepLimit)), 0) << run.Said();
    std::string ran;
    std::istringstream lines(run.Output());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("ok    ", 0) == 0) ran += line.substr(6, 2) + " ";
    }
    std::string want;
    for (int k : c.ran) want.append("f").append(std::to_string(k)).append(" ");
    EXPECT_EQ(ran, want) << run.Output();
    EXPECT_TRUE(fs::exists(status));
    std::ifstream junit(tmp / "junit.xml");
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(junit), {}),
                HasSubstr("tests=\"" + std::to_string(c.ran.size()) + "\""));
  }
}

// A journal asked to be kept is kept however the run is ended, in the
// default state home when none is set.
TEST(Headless, AKeptJournalIsKeptOnEverySignal) {
  namespace fs = std::filesystem;
  const ScratchFolder scratch("host_kept");
  const fs::path& home = scratch.path();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pty_run::Background run(HOST_STANDIN_PATH, {"--headless", "--web", "0", "--disk", home.string()},
                            {"HOME=" + home.string(), "XDG_STATE_HOME=", "TMPDIR=" + home.string(),
                             "BOARDCTL_KEEP_JOURNAL=1"});
    ASSERT_TRUE(run.ReadUntil(pty_run::Deadline(pty_run::kStepLimit), [](const std::string& said) {
      return said.find("front panel at") != std::string::npos;
    })) << run.Said();
    EXPECT_EQ(run.End(pty_run::Deadline(pty_run::kStepLimit), sig), 128 + sig);
    EXPECT_THAT(run.Said(), Not(HasSubstr("cannot")));
    const std::string said = "journal kept in ";
    const std::size_t at = run.Said().find(said);
    ASSERT_NE(at, std::string::npos) << run.Said();
    const std::string folder = run.Said().substr(at + said.size(), run.Said().find('\n', at) - at - said.size());
    EXPECT_THAT(folder, ::testing::StartsWith((home / ".local/state/boardctl/journal-").string()));
    EXPECT_TRUE(fs::exists(fs::path(folder) / "journal.txt")) << folder;
  }
}

// Virtual time stands still while the process is stopped: the key typed after
// a 3 s stop arrives at the virtual instant its wall time gives less the stop.
TEST_F(PtyRun, AStopDoesNotMoveVirtualTime) {
  const auto begin = std::chrono::steady_clock::now();
  Start({"--stats"});
  ASSERT_TRUE(WaitForScreen("Navn:"));
  kill(pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kill(pid(), SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Send("Bo\rq");
  EXPECT_EQ(WaitExit(), 3);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The figures written after the end, as bytes.
  const std::size_t at = output().find("Tasks, over ");
  ASSERT_NE(at, std::string::npos) << output();
  const double virtual_seconds = std::stod(output().substr(at + 12));
  // Wall time less the stop, with room for start-up and the pty's delays.
  EXPECT_LT(virtual_seconds, wall - 3.0 + 0.1) << "wall " << wall;
  EXPECT_GT(virtual_seconds, 0.15) << "wall " << wall;
}
