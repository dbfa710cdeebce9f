/*
 * Runs the whole program on a simulated machine and checks it from outside, by its windows,
 * screen, exit code and log file. Each test calls Start itself, after SetUp has made an empty
 * folder current, so the log begins without old records. Input goes in through the simulated
 * keyboard or card, and the machine must then run or settle before results are read.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "eventlog/log_entry.h"
#include "sim/io_card.h"
#include "sim/kernel.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/screen.h"
#include "sim/text_windows.h"

namespace {

namespace fs = std::filesystem;

// A fresh disk folder as the current directory, as the runtime gives it.
class Spine : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The process id keeps test processes that run side by side out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("boardctl-spine-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // An unknown title gives an empty vector, so a caller that indexes a line needs the window to
  // exist.
  std::vector<std::string> Lines(const char* title) {
    const TextWindow* w = m.Windows().Find(title);
    return w ? m.Windows().AreaLines(*w) : std::vector<std::string>{};
  }
  void Type(const std::string& keys) {
    for (char c : keys) {
      m.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
      m.Settle();
    }
  }
  fs::path old_, dir_;
  sim::Machine m;
};

TEST_F(Spine, WindowsComeUpInTaskOrderAndXStopsWithCodeZero) {
  m.Start(ProgramMain);
  m.RunUntil(sim::kSecond);
  ASSERT_FALSE(m.Ended()) << m.FatalMessage();
  std::vector<std::string> titles;
  for (const auto& w : m.Windows().All()) titles.push_back(w->title);
  EXPECT_EQ(titles, (std::vector<std::string>{" Main: ", " LOG: ", " LEDs: ",
                                              " Operator: ", " SWITCH: ",
                                              " Frekvens: "}));
  EXPECT_EQ(Lines(" Main: ")[0], "Proces Main startet");

  Type("x\r");
  // RunUntil takes an instant, not a duration: this is one more second.
  m.RunUntil(2 * sim::kSecond);
  ASSERT_TRUE(m.Ended());
  EXPECT_EQ(m.ExitCode(), 0);
  EXPECT_EQ(Lines(" Main: ")[1], "Stop modtaget");
  EXPECT_NE(m.Screen().DumpUtf8().find("Program terminated, exit code: 0"),
            std::string::npos);
}

TEST_F(Spine, EveryRefreshRecordCarriesTheSwitchTaskStartStamp) {
  m.Start(ProgramMain);  // the clock starts at 27.10.2003 14:05:09
  m.RunUntil(5 * sim::kSecond);
  m.Card().PressButton();
  // The presses come at 14:05:14 and 14:06:19, so a stamp taken per refresh would differ from the
  // expected one.
  m.RunUntil(70 * sim::kSecond);
  m.Card().PressButton();
  m.Settle();

  std::ifstream file("logfil.txt", std::ios::binary);
  std::vector<std::string> refreshes;
  for (LogEntry entry; file >> entry;) {
    // TextLength counts the terminating NUL, so the buffer holds a complete C string.
    std::vector<char> text(entry.TextLength());
    entry.CopyText(text.data());
    if (std::string(text.data()) != "Switch bliver opdateret") continue;
    std::vector<char> stamp(entry.TimeTextLength());
    refreshes.push_back(entry.TimeText(stamp.data()));
  }
  EXPECT_EQ(refreshes, (std::vector<std::string>{"27.10.2003-14:05:09",
                                                 "27.10.2003-14:05:09"}));
}

}  // namespace
