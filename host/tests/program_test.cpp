// The stand-in program run as a user runs it: in a pseudo-terminal, or
// headless.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kEnterFullScreen = "\033[?1049h";
constexpr const char* kLeaveFullScreen = "\033[?1049l";

class PtyRun : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args, int cols = 100, int rows = 30) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    termios mode{};
    // Starting from zeroed flags and adding the usual line-mode ones gives a known state, whatever
    // terminal the tests run in. ExpectRestored compares with this copy.
    cfmakeraw(&mode);
    mode.c_lflag |= ICANON | ECHO | ISIG;
    mode.c_iflag |= ICRNL;
    mode.c_oflag |= OPOST | ONLCR;
    shell_mode_ = mode;
    pid_ = forkpty(&fd_, nullptr, &mode, &size);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      std::vector<char*> argv = {const_cast<char*>(HOST_STANDIN_PATH)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and buffered output copied from
      // the test process.
      _exit(99);
    }
  }
  void TearDown() override {
    // A child that WaitExit has reaped must not be signalled, since its process id may belong to
    // another process by then.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads until text has appeared in the output (true), or the child closed
  // the terminal or ten seconds passed (false).
  bool ReadUntil(const std::string& text) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The search starts after the previous match, so waiting twice for the same text needs two
    // occurrences. Searching from there again after each read also finds text that was split
    // between two reads.
    std::size_t from = seen_;
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (!ReadSome(100)) return false;
    }
    seen_ = output_.find(text, from) + text.size();
    return true;
  }
  // One read; false at the end of the child's output.
  bool ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout counts as true, meaning the output has not ended. The callers keep their own
    // ten-second limit.
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    // On Linux, reading this end after the child has closed its side fails with EIO instead of
    // returning 0, so an error also means the end.
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads to the end and returns the exit status.
  int WaitExit() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Draining comes before waitpid because a child blocked on a full terminal buffer could not
    // exit.
    while (std::chrono::steady_clock::now() < give_up && ReadSome(100)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // Death by a signal comes back negative, for example -9 for SIGKILL, so it can't be mistaken
    // for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  void ExpectRestored() {
    // The last switch of each kind is compared, so the run must finish outside the full screen
    // however often it entered it.
    std::size_t enter = output_.rfind(kEnterFullScreen);
    std::size_t leave = output_.rfind(kLeaveFullScreen);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_GT(leave, enter);
    termios now{};
    ASSERT_EQ(tcgetattr(fd_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), shell_mode_.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(now.c_iflag & ICRNL, ICRNL);
  }
  // Starts, answers the name prompt, types keys, and waits for the end.
  int AnswerAndType(const std::string& keys) {
    Start({});
    // -1000 is neither an exit status nor a negated signal number, so a missing prompt can't pass
    // for an ending.
    if (!ReadUntil("Navn:")) return -1000;
    Send("Bo\r" + keys);
    return WaitExit();
  }
  // The leave sequence must be in output_: without it rfind gives npos and substr throws.
  std::string AfterRestore() const { return output_.substr(output_.rfind(kLeaveFullScreen)); }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  termios shell_mode_{};
  std::string output_;
  std::size_t seen_ = 0;
};

TEST_F(PtyRun, KeysReachTheProgramAndItsEndIsReported) {
  Start({});
  ASSERT_TRUE(ReadUntil("Navn:")) << output_;
  EXPECT_THAT(output_, HasSubstr("┌ Standin: ──"));
  EXPECT_THAT(output_, HasSubstr("Hej æøå ÆØÅ ☺←⌂"));
  // In the DOS code pages, bytes 1 and 127 display as ☺ and ⌂. They must arrive as UTF-8, since a
  // raw copy would be a control character to the terminal.
  EXPECT_EQ(output_.find_first_of(std::string("\x01\x7f", 2)), std::string::npos);
  Send("Bo\r");
  ASSERT_TRUE(ReadUntil("Goddag Bo"));
  // Up in both cursor-key modes, F1 and F12 as xterm sends them, Alt-x, and
  // ø in UTF-8. F1 belongs to the board panel and never reaches the program.
  Send("\033OA\033[A\033OP\033[24~\033xø");
  // Extended keys arrive as 0 and a scan code: 72 twice for the two forms of Up, 134 for F12 and
  // 45 for Alt-x. Nothing stands between 72 and 134, which shows that F1 was held back. The ø
  // arrives as the single byte 155.
  ASSERT_TRUE(ReadUntil("[0 72][0 72][0 134][0 45][155]")) << output_;
  Send("q");
  EXPECT_EQ(WaitExit(), 3);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), EndsWith("\r\nProgram terminated, exit code: 3\r\n"));
}

TEST_F(PtyRun, CtrlRightBracketPowersOffAtOnce) {
  Start({});
  ASSERT_TRUE(ReadUntil("Navn:"));
  // Ctrl-] sends byte 0x1d. The run then ends with code 0 and without the program's own end
  // message.
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), Not(HasSubstr("Program terminated")));
}

TEST_F(PtyRun, TerminatingSignalsRestoreTheTerminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Each signal needs a fresh child. TearDown has to come before exited_ and fd_ are reset,
    // because it uses them to decide what to kill and close. On the first pass it finds nothing to
    // do.
    TearDown();
    output_.clear();
    seen_ = 0;
    exited_ = false;
    fd_ = -1;
    Start({});
    ASSERT_TRUE(ReadUntil("Navn:"));
    kill(pid_, sig);
    // The child catches the signal and exits by itself with the shell's convention, so SIGINT
    // gives 130 and not -2.
    EXPECT_EQ(WaitExit(), 128 + sig);
    if (sig != SIGHUP) ExpectRestored();
  }
}

TEST_F(PtyRun, ASmallTerminalGetsAMessageAndTheScreenOnceLargeEnough) {
  Start({}, 60, 20);
  ASSERT_TRUE(ReadUntil("The terminal is 60x20; the board's screen needs 80x27")) << output_;
  EXPECT_THAT(output_, Not(HasSubstr("Standin")));
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 27;
  // Setting the size from this end makes the kernel send SIGWINCH to the terminal's foreground
  // process group, as when a user resizes a window.
  ASSERT_EQ(ioctl(fd_, TIOCSWINSZ, &size), 0);
  ASSERT_TRUE(ReadUntil("Standin")) << output_;
  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
}

// The message must follow the leave sequence, since text written to the full screen disappears
// with it.
TEST_F(PtyRun, AFatalErrorGoesToStderrOnceTheTerminalIsBack) {
  EXPECT_EQ(AnswerAndType("f"), 1);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), HasSubstr("TextWindows: Window buffer too small"));
  EXPECT_THAT(AfterRestore(), EndsWith("\r\nProgram terminated, exit code: 1\r\n"));
}

#ifndef BOARDCTL_SANITIZED  // AddressSanitizer takes stack overflows itself
TEST_F(PtyRun, AStackOverflowRestoresTheTerminal) {
  // Status 1 means the overflow was handled inside the process. Plain death by SIGSEGV would give
  // -11 here.
  EXPECT_EQ(AnswerAndType("s"), 1);
  ExpectRestored();
  EXPECT_THAT(AfterRestore(), HasSubstr("Proc_Dyb"));
}
#endif

// An exit_code of -1 means that the pipes could not be made or that a signal ended the child.
struct Captured {
  int exit_code;
  std::string out, err;
};

// Runs the stand-in with no terminal at all: standard input empty.
Captured RunHeadless(std::vector<std::string> args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    std::vector<char*> argv = {const_cast<char*>(HOST_STANDIN_PATH)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(99);
  }
  // The parent must drop its copies of the write ends, or the pipes would never report end of file
  // after the child exits.
  close(out[1]);
  close(err[1]);
  Captured c{};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  // Both pipes are served together, because a child blocked on a full one would never finish the
  // other. Ten seconds without output also ends the loop.
  while (open_fds > 0 && poll(fds, 2, 10'000) > 0) {
    for (pollfd& p : fds) {
      if (p.fd < 0 || !p.revents) continue;
      char buffer[4096];
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        // poll skips negative descriptors, so a finished pipe stays in the array without being
        // reported again.
        p.fd = -1;
        --open_fds;
        continue;
      }
      (p.fd == out[0] ? c.out : c.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The sanitizer build's own warnings are not the program's.
  std::istringstream lines(c.err);
  c.err.clear();
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("==", 0) != 0) c.err += line + "\n";
  }
  return c;
}

TEST(Headless, NotATerminalWithoutHeadlessIsRefused) {
  Captured c = RunHeadless({});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_EQ(c.err, "host_standin: standard input and output must be a terminal (or use --headless)\n");
}

TEST(Headless, StopAtEndsTheRunAndTheScreenIsDumpedWhereItWasAskedFor) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("host_headless_" + std::to_string(getpid()));
  fs::create_directories(root / "board");
  fs::path start = fs::current_path();
  // The child inherits the working directory, so it is changed before the fork and put back before
  // the first check.
  fs::current_path(root);
  // The dump's name is relative to where the run started, not to the disk.
  Captured c = RunHeadless({"--headless", "--stop-at", "90min", "--disk", "board",
                            "--screen-dump", "screen.txt"});
  fs::current_path(start);
  EXPECT_EQ(c.exit_code, 0) << c.err;
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
  EXPECT_FALSE(fs::exists(root / "board" / "screen.txt"));
  std::ifstream dump(root / "screen.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(dump, line);) lines.push_back(line);
  fs::remove_all(root);
  // Fatal on purpose: the checks below index into lines.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_THAT(lines[2], HasSubstr("┌ Standin: ──"));
  EXPECT_THAT(lines[4], HasSubstr("│ Navn:"));
}

TEST(Headless, WaitingForKeysThatCannotComeStopsWithAnExplanation) {
  Captured c = RunHeadless({"--headless"});
  EXPECT_EQ(c.exit_code, 0);
  // The time is 0.000 s because the prompt blocks before any virtual time has passed.
  EXPECT_EQ(c.err, "host_standin: every task waits for input, and none can come; stopped at 0.000 s\n");
}

TEST(Headless, AMissingDiskFolderIsOneLineAndCodeTwo) {
  Captured c = RunHeadless({"--headless", "--disk", "/no/such/folder"});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_EQ(c.err, "host_standin: --disk \"/no/such/folder\": No such file or directory\n");
}

}  // namespace
