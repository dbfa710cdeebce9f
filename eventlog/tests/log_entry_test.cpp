/*
 * Checks how a log entry gets its text and time stamp, and how it copies and prints them. Tests
 * run inside RunOnMachine, whose clock supplies the stamp of a newly built entry. Most compare
 * Bytes(entry) with a Record, so text and all eight stamp fields are checked together.
 */
#include "eventlog/log_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "log_test_support.h"
#include "platform/kernel.h"

namespace {

using logtest::Bytes;
using logtest::kClock;
using logtest::Parse;
using logtest::Record;
using logtest::RunOnMachine;
using logtest::Text;

TEST(LogEntry, DefaultHasTheEmptyTextAndTheClocksTime) {
  sim::MachineConfig wednesday;
  wednesday.year = 2003;
  wednesday.month = 3;
  wednesday.day = 5;
  wednesday.hour = 9;
  wednesday.minute = 7;
  wednesday.second = 1;
  RunOnMachine(
      [] {
        LogEntry entry;
        // The length counts the terminator, so an empty text has length 1, and CopyText may touch
        // only buffer[0].
        EXPECT_EQ(entry.TextLength(), 1);
        char buffer[3] = {'x', 'x', 'x'};
        EXPECT_EQ(entry.CopyText(buffer), buffer);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(buffer[1], 'x');
        // Stamp order is year, month, day of week, day: the first 3 is March, the second is
        // Wednesday, and 5 is the day.
        EXPECT_EQ(Bytes(entry), Record("", {2003, 3, 3, 5, 9, 7, 1, 0}));
      },
      wednesday);
}

TEST(LogEntry, KeepsItsOwnCopyOfTheSource) {
  RunOnMachine([] {
    char source[] = "Systemet lukkes";
    LogEntry entry(source);
    source[0] = 'X';
    EXPECT_EQ(entry.TextLength(), 16);
    EXPECT_EQ(Text(entry), "Systemet lukkes");
    EXPECT_EQ(Bytes(entry), Record("Systemet lukkes", kClock));
  });
}

TEST(LogEntry, CopiesAreDeepAndKeepTheSourcesStamp) {
  RunOnMachine([] {
    SetTickInterval(10000);
    auto source = std::make_unique<LogEntry>("Process LED startet");
    const std::string original = Bytes(*source);
    DelayTicks(300);
    // Proves that a fresh stamp would differ by now; otherwise a copy that wrongly took the
    // current time would still pass below.
    ASSERT_NE(Bytes(LogEntry("Process LED startet")), original)
        << "the clock did not move";

    LogEntry copied(*source);
    LogEntry assigned("Kommando indtastet: v");
    assigned = *source;
    // Frees the source before the comparisons, so a copy that shared its text would not survive.
    source.reset();
    EXPECT_EQ(Bytes(copied), original);
    EXPECT_EQ(Bytes(assigned), original);
  });
}

TEST(LogEntry, SelfAssignmentChangesNothing) {
  RunOnMachine([] {
    LogEntry entry("Kommando indtastet: v");
    const std::string before = Bytes(entry);
    LogEntry& same = entry;
    entry = same;
    EXPECT_EQ(Bytes(entry), before);
  });
}

TEST(LogEntry, TimeText) {
  struct Case {
    logtest::Stamp stamp;
    const char* text;
  };
  const Case cases[] = {
      {{2003, 3, 3, 5, 9, 7, 1, 0}, "05.03.2003-09:07:01"},
      {{0, 10, 1, 27, 14, 5, 9, 0}, "27.10.0000-14:05:09"},
      // Wider values are printed whole; day of week and milliseconds never.
      {{65535, 65535, 7, 65535, 65535, 65535, 65535, 999},
       "65535.65535.65535-65535:65535:65535"},
  };
  RunOnMachine([&] {
    for (const Case& c : cases) {
      LogEntry entry;
      Parse(Record("x", c.stamp), entry);
      const auto length = static_cast<std::int32_t>(std::strlen(c.text)) + 1;
      EXPECT_EQ(entry.TimeTextLength(), length) << c.text;
      char buffer[40];
      // The fill exposes an overrun: "05.03.2003-09:07:01" has 19 characters, so the length is 20
      // and buffer[20] must still be '#'. The widest case needs 36 of the 40 bytes.
      std::memset(buffer, '#', sizeof buffer);
      EXPECT_EQ(entry.TimeText(buffer), buffer);
      EXPECT_STREQ(buffer, c.text);
      EXPECT_EQ(buffer[length], '#') << "wrote past TimeTextLength()";
    }
  });
}

}  // namespace
