// 10 kB pasted into boardctl's terminal at once. The board keeps at most 16
// unread keys and drops the rest, so what survives depends on how the host
// happens to read the paste; these pastes are chosen so that the log they
// leave does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "log_records.h"
#include "pty_run.h"
#include "scratch_folder.h"

namespace {

constexpr std::size_t kPaste = 10 * 1024;
constexpr const char* kF9 = "\033[20~";
const std::string kRefresh = "Switch bliver opdateret";

class PasteStorm : public ::testing::Test, protected pty_run::Session {
 protected:
  void SetUp() override {
    Start(BOARDCTL_PATH, {"--disk", disk_.path().string()});
    ASSERT_EQ(WaitForLog([](const auto& texts) { return texts.size() >= 4; }).size(), 4u) << screen();
  }

  // The log's records once done says yes of them, or at the bound.
  template <typename Done>
  std::vector<std::string> WaitForLog(Done done, std::chrono::milliseconds limit = pty_run::kStepLimit) {
    std::vector<std::string> texts;
    PollUntil(Bound(limit), [&] { return done(texts = reliability::ReadLog(log_).texts); });
    return texts;
  }

  // The paste, then F9: the panel presses the push-button, which no full
  // key buffer can swallow. Once its record is in, the host has read and
  // handed on every key before it, so the next key finds none waiting.
  void Paste(const std::string& bytes) {
    const std::size_t before = reliability::ReadLog(log_).texts.size();
    ASSERT_NO_FATAL_FAILURE(Send(bytes + kF9));
    auto pressed = [before](const std::vector<std::string>& texts) {
      return texts.size() > before &&
             std::find(texts.begin() + static_cast<long>(before), texts.end(), kRefresh) !=
                 texts.end();
    };
    const std::vector<std::string> texts = WaitForLog(pressed, std::chrono::seconds(60));
    ASSERT_TRUE(pressed(texts)) << "the push-button's record did not come within a minute; "
                                << texts.size() << " records in the log";
  }
  void StopAndExpectRestored() {
    Send("x\r");
    EXPECT_EQ(WaitExit(), 0);
    ExpectRestored();
  }

  ScratchFolder disk_{"boardctl-paste"};
  std::string log_ = (disk_ / "logfil.txt").string();
};

// "v", then letters, digits, punctuation and æøå, but no Enter: the line
// keeps the first key only, however many of the others reach it.
TEST_F(PasteStorm, TenKilobytesOfTextIntoOneLineLeaveItsFirstKey) {
  std::string paste = "v";
  for (std::size_t i = 0; paste.size() < kPaste; ++i) {
    paste += i % 97 == 96 ? std::string("æøå") : std::string(1, static_cast<char>(' ' + i % 95));
  }
  ASSERT_NO_FATAL_FAILURE(Paste(paste));
  Send("\r");
  ASSERT_EQ(WaitForLog([](const auto& texts) { return texts.size() >= 6; }).size(), 6u);
  StopAndExpectRestored();
  reliability::LogRead log = reliability::ReadLog(log_);
  EXPECT_EQ(log.damage, "");
  EXPECT_EQ(log.texts, reliability::StartThen({kRefresh, "Kommando indtastet: v",
                                                "Kommando indtastet: x", "Systemet lukkes"}));
}

// 5120 "v" commands: each one that survives is logged before it is sent,
// and eight in one read fill the viewer's mailbox twice over.
TEST_F(PasteStorm, TenKilobytesOfCommandsLogOnlyWholeCommandRecords) {
  std::string paste;
  while (paste.size() < kPaste) paste += "v\r";
  ASSERT_NO_FATAL_FAILURE(Paste(paste));
  StopAndExpectRestored();
  reliability::LogRead log = reliability::ReadLog(log_);
  EXPECT_EQ(log.damage, "");
  ASSERT_GE(log.texts.size(), 8u);
  std::vector<std::string> start(log.texts.begin(), log.texts.begin() + 4);
  EXPECT_EQ(start, reliability::kStartRecords);
  auto count = [&](const std::string& text) {
    return static_cast<std::size_t>(std::count(log.texts.begin(), log.texts.end(), text));
  };
  std::size_t vs = count("Kommando indtastet: v");
  EXPECT_GE(vs, 1u);
  EXPECT_LE(vs, kPaste / 2);
  EXPECT_EQ(count(kRefresh), 1u);
  EXPECT_EQ(vs + 7, log.texts.size()) << "nothing but v records and the press";
  EXPECT_EQ(log.texts[log.texts.size() - 2], "Kommando indtastet: x");
  EXPECT_EQ(log.texts.back(), "Systemet lukkes");
}

}  // namespace
