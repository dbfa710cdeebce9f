// Log records holding escape sequences and other control bytes, listed by
// the real program in a pseudo-terminal: the terminal gets their glyphs,
// never the bytes themselves.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Record(const std::string& text) {
  return text + "\r\n2003\r\n10\r\n1\r\n27\r\n14\r\n5\r\n9\r\n0\r\n";
}

class HostileRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "boardctl-glyphs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    disk_ = pattern;
  }
  void TearDown() override {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    std::error_code ignored;
    fs::remove_all(disk_, ignored);
  }

  void Start() {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      execl(BOARDCTL_PATH, BOARDCTL_PATH, "--disk", disk_.c_str(), static_cast<char*>(nullptr));
      _exit(99);
    }
  }
  // Reads until text has come (true), or the terminal closed or ten seconds
  // passed (false).
  bool ReadUntil(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    seen_ = output_.find(text, seen_) + text.size();
    return true;
  }
  void Send(const std::string& keys) {
    ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int WaitExit() {
    ReadUntil("\x01never\x01");  // to the end of the output
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path disk_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t seen_ = 0;
};

TEST_F(HostileRecords, AreShownAsGlyphsAndNeverReachTheTerminalRaw) {
  struct Hostile {
    std::string text;   // as it stands in the log
    std::string shown;  // its glyphs, code page 437 in UTF-8
    std::string raw;    // a sequence of it that ncurses itself never sends
  };
  const Hostile records[] = {
      {"A\x1b[2J\x1b[31mRED", "A←[2J←[31mRED", "\x1b[31mRED"},  // clear, red
      {"B\x1b]0;TITEL\x07", "B←]0;TITEL•", "\x1b]0;"},          // title, bell
      {"C\x0e\x0f\x7f\x9b\x1b(0Z", "C♫☼⌂ø←(0Z", "\x1b(0"},      // SO, SI, DEL, line set
      {"D\x1b" "c\x05\x1b[?1049l", "D←c♣←[?1049l", "\x1b" "c"},  // reset
  };
  std::string log;
  for (const Hostile& r : records) log += Record(r.text);
  std::ofstream(disk_ / "logfil.txt", std::ios::binary) << log;

  Start();
  ASSERT_TRUE(ReadUntil("Indtast kommando:")) << output_;
  const std::size_t before_listing = output_.size();
  Send("v\r");
  for (const Hostile& r : records) ASSERT_TRUE(ReadUntil(r.shown)) << output_;
  Send("x\r");
  EXPECT_EQ(WaitExit(), 0);

  for (const Hostile& r : records) {
    EXPECT_THAT(output_, Not(HasSubstr(r.raw)));
    EXPECT_THAT(output_, Not(HasSubstr(r.text.substr(1))));
  }
  const std::string listing = output_.substr(before_listing);
  for (char raw : {'\x05', '\x07', '\x0e', '\x0f', '\x7f'}) {
    EXPECT_EQ(listing.find(raw), std::string::npos) << "byte " << int{raw};
  }
}

// What the program says on standard error while the board fills the
// terminal waits until the display has closed, below the board's last
// screen, instead of landing in the middle of the picture.
TEST_F(HostileRecords, StandardErrorWaitsForTheDisplayToClose) {
  std::ofstream(disk_ / "logfil.txt", std::ios::binary) << Record("gammel") << std::string(300, '\0');
  fs::create_directory(disk_ / "logfil.bad");

  Start();
  ASSERT_TRUE(ReadUntil("Logfil skadet: logger ikke")) << output_;
  EXPECT_THAT(output_, Not(HasSubstr("damaged after record 1")));
  Send("x\r");
  EXPECT_EQ(WaitExit(), 0);
  const std::size_t screen_at = output_.rfind("Proces Main startet");
  const std::size_t said_at = output_.find("logfil.txt: damaged after record 1");
  ASSERT_NE(said_at, std::string::npos) << output_;
  EXPECT_GT(said_at, screen_at);
}

}  // namespace
