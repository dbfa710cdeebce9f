// Runs a program as a user runs it: in a pseudo-terminal whose keys the test
// types and whose screen it reads as a terminal shows it, or with no
// terminal at all and its output captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "terminal_screen.h"

namespace pty_run {

constexpr const char* kEnterFullScreen = "\033[?1049h";
constexpr const char* kLeaveFullScreen = "\033[?1049l";

// Exit code, or minus the signal that killed the process.
inline int Decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

using Clock = std::chrono::steady_clock;

// A point in time that waits share, so that several waits in a row add up
// to no more than one bound.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(Clock::now() + limit) {}
  bool Passed() const { return Clock::now() >= end_; }
  // What is left, for poll(); 0 once it has passed.
  int Ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1'000'000));
  }
  Deadline Within(std::chrono::milliseconds limit) const {
    return Deadline(std::min(end_, Clock::now() + limit));
  }

 private:
  explicit Deadline(Clock::time_point end) : end_(end) {}
  Clock::time_point end_;
};

// The child's wait status once it has ended, waiting on its pid file
// descriptor; nothing if it is still running at the deadline.
inline std::optional<int> WaitChild(pid_t pid, const Deadline& deadline) {
  int status = 0;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, deadline.Ms()) < 0 && errno == EINTR) {
    }
    close(fd);
  }
  // Without a pid file descriptor (an old kernel) this polls.
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "process " << pid << " is no child left to wait for";
      return 0;
    }
    if (deadline.Passed()) return std::nullopt;
    usleep(10'000);
  }
}

// Waits for the child as WaitChild does; one still running at the deadline
// is killed, and the test fails saying so.
inline int EndChild(pid_t pid, const Deadline& deadline, const std::string& what) {
  if (std::optional<int> status = WaitChild(pid, deadline)) return Decode(*status);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ADD_FAILURE() << what << " was still running at the deadline and was killed";
  return Decode(status);
}

// Each wait's own bound, and one for all the waits of a session together,
// both well inside CTest's timeout so that a hang fails here, with a message
// and the test's cleanup.
constexpr std::chrono::seconds kStepLimit{10};
constexpr std::chrono::seconds kSessionLimit{120};

// A sharded test run's shard is the test binary's: the program it starts
// would take it as its own and run only part of its files or seeds.
inline void ForgetTestShard() {
  for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"}) unsetenv(name);
}

inline void Exec(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(99);
}

// One program in a pseudo-terminal that is its controlling terminal, in
// the mode a shell leaves it in. Its output goes to an emulated screen of the
// terminal's size, which the waits read; the bytes are kept too, for the
// checks of bytes as such.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Reset(); }

  void Start(const std::string& program, std::vector<std::string> args, int cols = 100,
             int rows = 30) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    termios mode{};
    cfmakeraw(&mode);
    mode.c_lflag |= ICANON | ECHO | ISIG;
    mode.c_iflag |= ICRNL;
    mode.c_oflag |= OPOST | ONLCR;
    shell_mode_ = mode;
    budget_ = Deadline(kSessionLimit);
    screen_ = Screen(cols, rows);
    pid_ = forkpty(&fd_, nullptr, &mode, &size);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("TERM", term_.c_str(), 1);
      Exec(program, std::move(args));
    }
  }
  // The terminal type the next Start gives the program.
  void UseTerm(std::string term) { term_ = std::move(term); }
  // Kills a child still running, closes the terminal, forgets the output
  // and the screen.
  void Reset() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    pid_ = -1;
    fd_ = -1;
    exited_ = false;
    output_.clear();
    screen_ = Screen(1, 1);
  }

  // Reads until holds(screen()) says yes. It fails if the child closes the
  // terminal or the wait's bound passes first, naming what (a text in
  // quotes, say) and showing the screen.
  template <typename Holds>
  ::testing::AssertionResult WaitUntil(const std::string& what, Holds holds) {
    const Deadline deadline = budget_.Within(kStepLimit);
    while (!holds(screen_)) {
      if (deadline.Passed() || !ReadSome(deadline.Ms())) {
        return ::testing::AssertionFailure()
               << (deadline.Passed() ? "within the wait's bound, " : "before the terminal closed, ")
               << "the screen never showed " << what << "; at the end it was\n"
               << screen_;
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Reads until every one of texts is on the screen at once.
  ::testing::AssertionResult WaitForScreen(std::initializer_list<std::string> texts) {
    std::string what;
    for (const std::string& text : texts) what += (what.empty() ? "\"" : " and \"") + text + "\"";
    return WaitUntil(what, [&](const Screen& screen) {
      return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return screen.Shows(t); });
    });
  }
  ::testing::AssertionResult WaitForScreen(const std::string& text) { return WaitForScreen({text}); }
  // Waits for something the terminal gives no word of (a file, say): tries
  // holds() every few milliseconds, reading the terminal meanwhile so that
  // the program never stalls on a terminal full of its drawing. False if
  // limit passes first.
  template <typename Holds>
  bool PollUntil(std::chrono::milliseconds limit, Holds holds) {
    constexpr std::chrono::milliseconds kEvery{5};
    const Deadline deadline(limit);
    for (;;) {
      if (holds()) return true;
      const Deadline next = deadline.Within(kEvery);
      while (!next.Passed()) {
        // At the end of the output there is nothing left to read.
        if (fd_ < 0 || !ReadSome(next.Ms())) {
          usleep(static_cast<useconds_t>(next.Ms()) * 1000);
          break;
        }
      }
      if (deadline.Passed()) return holds();
    }
  }
  // One read; false at the end of the child's output.
  bool ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    screen_.Feed(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Writes all of bytes, reading the child's output meanwhile so that a
  // large paste cannot stall both sides on full buffers.
  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{fd_, POLLOUT | POLLIN, 0};
      ASSERT_GT(poll(&p, 1, budget_.Within(kStepLimit).Ms()), 0) << "the terminal takes no input";
      if (p.revents & POLLIN) {
        ASSERT_TRUE(ReadSome(0));
      }
      if (!(p.revents & POLLOUT)) continue;
      int flags = fcntl(fd_, F_GETFL);
      fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      fcntl(fd_, F_SETFL, flags);
      if (n < 0 && errno == EAGAIN) continue;
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  void Resize(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(fd_, TIOCSWINSZ, &size), 0);
    // As a terminal window does: its own size first, then the program's
    // notice; what the program drew before it saw the notice lands on the
    // new size.
    screen_.Resize(cols, rows);
  }
  // Closes our end of the terminal under the program.
  void HangUp() {
    close(fd_);
    fd_ = -1;
  }
  // Reads to the end and returns the exit code (minus the signal). A child
  // still running at the wait's bound is killed and the test fails.
  int WaitExit() {
    const Deadline deadline = budget_.Within(kStepLimit);
    while (fd_ >= 0 && !deadline.Passed() && ReadSome(deadline.Ms())) {
    }
    exited_ = true;
    return EndChild(pid_, deadline, "the program");
  }
  // Full screen was left after it was entered, and the line discipline is
  // back in the shell's mode.
  void ExpectRestored() {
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
  // The bytes after full screen was left: the last screen as text and what
  // the program said after it.
  std::string AfterRestore() const { return output_.substr(output_.rfind(kLeaveFullScreen)); }

  // How long a wait of the test's own (on the log, say) may take: limit, or
  // what is left of the session's bound.
  std::chrono::milliseconds Bound(std::chrono::milliseconds limit = kStepLimit) const {
    return std::chrono::milliseconds(budget_.Within(limit).Ms());
  }

  pid_t pid() const { return pid_; }
  // Every byte the program wrote to the terminal.
  const std::string& output() const { return output_; }
  const Screen& screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  termios shell_mode_{};
  Deadline budget_{kSessionLimit};
  std::string term_ = "xterm-256color";
  std::string output_;
  Screen screen_{1, 1};
};

// A program running beside the test with no terminal: standard input and
// output on /dev/null, standard error read as it comes. One still running
// when the test ends is killed.
class Background {
 public:
  // env: NAME=value settings for the child alone. With read_output, its
  // standard output is read too (Output()), else it goes to /dev/null.
  Background(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {},
             bool read_output = false) {
    int err[2], out[2] = {-1, -1};
    if (pipe(err) != 0 || (read_output && pipe(out) != 0)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      if (read_output) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
      } else {
        dup2(null, STDOUT_FILENO);
      }
      ForgetTestShard();
      for (std::string& setting : env) putenv(setting.data());
      Exec(program, std::move(args));
    }
    close(err[1]);
    err_ = err[0];
    if (read_output) {
      close(out[1]);
      out_ = out[0];
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      EndChild(pid_, Deadline(kStepLimit), "the program in the background");
    }
    if (err_ >= 0) close(err_);
    if (out_ >= 0) close(out_);
  }

  // Reads standard error (and standard output, if read) until holds says
  // yes of all standard error has said; false at the deadline or the end.
  template <typename Holds>
  bool ReadUntil(const Deadline& deadline, Holds holds) {
    while (!holds(said_)) {
      if (err_ < 0 && out_ < 0) return false;
      pollfd p[2] = {{err_, POLLIN, 0}, {out_, POLLIN, 0}};
      if (poll(p, 2, deadline.Ms()) <= 0) return false;
      // Standard output first: what was printed there before a line on
      // standard error is read with that line.
      Take(p[1], &out_, &output_);
      Take(p[0], &err_, &said_);
    }
    return true;
  }
  const std::string& Said() const { return said_; }
  const std::string& Output() const { return output_; }

  // Sends sig (none: waits for it to end by itself); its exit code, with
  // all it said read.
  int End(const Deadline& deadline, int sig = 0) {
    if (sig) kill(pid_, sig);
    ReadUntil(deadline, [](const std::string&) { return false; });
    const int code = EndChild(pid_, deadline, "the program in the background");
    pid_ = -1;
    return code;
  }

 private:
  // One read of a ready pipe; its end closes it.
  static void Take(const pollfd& p, int* fd, std::string* to) {
    if (*fd < 0 || !p.revents) return;
    char buffer[4096];
    const ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n <= 0) {
      close(*fd);
      *fd = -1;
      return;
    }
    to->append(buffer, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int err_ = -1;
  int out_ = -1;
  std::string said_;
  std::string output_;
};

struct Captured {
  int exit_code;
  std::string out, err;
};

// Runs program with no terminal: standard input from stdin_path, or closed
// if it is empty; stdout and stderr captured, without the sanitizers' lines.
// A run still going after a minute is killed and the test fails.
inline Captured RunHeadless(const std::string& program, std::vector<std::string> args,
                            const std::string& stdin_path = "/dev/null") {
  const Deadline deadline(std::chrono::seconds(60));
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    close(STDIN_FILENO);
    if (!stdin_path.empty()) {
      int in = open(stdin_path.c_str(), O_RDONLY);
      if (in != STDIN_FILENO) dup2(in, STDIN_FILENO);
    }
    ForgetTestShard();
    Exec(program, std::move(args));
  }
  close(out[1]);
  close(err[1]);
  Captured c{};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0 && poll(fds, 2, deadline.Ms()) > 0) {
    for (pollfd& p : fds) {
      if (p.fd < 0 || !p.revents) continue;
      char buffer[4096];
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
        continue;
      }
      (p.fd == out[0] ? c.out : c.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  const int code = EndChild(pid, deadline, program);
  c.exit_code = code >= 0 ? code : -1;
  // The sanitizers' own lines: "==PID==..." and LeakSanitizer's table of
  // suppressions used, between two rules and followed by a blank line.
  std::istringstream lines(c.err);
  c.err.clear();
  const std::string rule(53, '-');
  bool in_table = false, after_table = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == rule) {
      in_table = !in_table;
      after_table = !in_table;
      continue;
    }
    if (in_table || line.rfind("==", 0) == 0 || (after_table && line.empty())) continue;
    after_table = false;
    c.err += line + "\n";
  }
  return c;
}

}  // namespace pty_run
