#include <gtest/gtest.h>

#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "journal/journal.h"
#include "journal/review_session.h"
#include "journal/state_folder.h"
#include "wire.h"
#include "platform/runtime.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/screen.h"

namespace {

namespace fs = std::filesystem;
using sim::kMillisecond;
using sim::kSecond;

// A live board that stands still at end.
journal::ReviewSession::LiveBoard LiveAt(sim::Nanos end) {
  journal::ReviewSession::LiveBoard live;
  live.now = [end] { return end; };
  return live;
}

// One step of the script: act is called once the machine has run to the time at, and may give
// several inputs at that instant.
struct Action {
  sim::Nanos at;
  std::function<void(sim::Machine&)> act;
};

// The machine does not run between the characters, so they are recorded as one batch at one
// instant.
void Type(sim::Machine& m, const std::string& text) {
  for (char c : text) m.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
}

// A run at the board with its journal kept, as a live run keeps it: a disk
// with an earlier log, then keys (read in batches and one by one), the
// button, the switches and the signal.
class ReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    disk_ = fs::temp_directory_path() / ("boardctl-review-test-" + std::to_string(::getpid()));
    fs::remove_all(disk_);
    fs::create_directories(disk_);
    fs::current_path(disk_);
    // The log has to be there before Make, so that the live run and the replays start from the
    // same file.
    std::ofstream("logfil.txt") << "";
    std::string error;
    // Made before the run: the copy has to hold the disk as it was at power-on, not with the
    // records the run adds.
    state_ = journal::StateFolder::Make(disk_.string(), &error);
    ASSERT_TRUE(state_) << error;
  }
  void TearDown() override {
    // Leaves the folder before it is removed below.
    fs::current_path(old_);
    state_.reset();
    fs::remove_all(disk_);
  }

  // Runs the script, noting the screen and LEDs at each sample instant; an
  // input due at a sample instant goes first.
  void PlainRun(const std::vector<sim::Nanos>& samples) {
    const std::vector<Action> script = {
        {1 * kSecond, [](sim::Machine& m) { Type(m, "l\r3\r"); }},
        {2 * kSecond, [](sim::Machine& m) { m.Card().PressButton({sim::Bounce::kSeeded, 7}); }},
        {2500 * kMillisecond, [](sim::Machine& m) { m.Keyboard().TypeChar('l'); }},
        {2600 * kMillisecond, [](sim::Machine& m) { m.Keyboard().TypeChar('\r'); }},
        {2700 * kMillisecond, [](sim::Machine& m) { m.Keyboard().TypeChar('5'); }},
        {2800 * kMillisecond, [](sim::Machine& m) { m.Keyboard().TypeChar('\r'); }},
        {4 * kSecond, [](sim::Machine& m) { m.Card().SetSwitches(0x0F); }},
        {5 * kSecond, [](sim::Machine& m) { m.Card().SetSignalHz(2000); }},
        {6 * kSecond, [](sim::Machine& m) { Type(m, "v\r"); }},
    };
    sim::Machine machine(journal_.board);
    journal::Capture capture(machine, journal_);
    machine.Start(ProgramMain);
    std::size_t next = 0;
    for (sim::Nanos t : samples) {
      for (; next < script.size() && script[next].at <= t; ++next) {
        machine.RunUntil(script[next].at);
        script[next].act(machine);
      }
      machine.RunUntil(t);
      ASSERT_FALSE(machine.Ended()) << machine.FatalMessage();
      screens_.push_back(machine.Screen().DumpUtf8());
      leds_.push_back(machine.Card().LitMask());
    }
    std::ifstream log("logfil.txt", std::ios::binary);
    std::ostringstream bytes;
    bytes << log.rdbuf();
    log_at_end_ = bytes.str();
  }

  fs::path old_, disk_;
  std::unique_ptr<journal::StateFolder> state_;
  journal::Journal journal_;
  std::vector<std::string> screens_;
  std::vector<std::uint8_t> leds_;
  std::string log_at_end_;
};

TEST_F(ReviewTest, ShowsTheScreensAndLedsThePlainRunShowedAtEachInstant) {
  std::vector<sim::Nanos> samples;
  for (int i = 0; i < 20; ++i) samples.push_back(i * 400 * kMillisecond);
  samples.push_back(2500 * kMillisecond);  // at an input's instant
  std::sort(samples.begin(), samples.end());
  PlainRun(samples);
  ASSERT_EQ(journal_.inputs.size(), 13u);
  ASSERT_EQ(leds_.front(), 0);
  ASSERT_NE(leds_.back() & (1 << 3), 0);  // "l", "3": LED 3 lit on the way

  // From power-on each time, and through checkpoints half a second apart.
  for (sim::Nanos interval : {sim::Nanos{0}, 500 * kMillisecond}) {
    SCOPED_TRACE(interval);
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(samples.back()));
    review.SetCheckpoints(interval, 32);
    std::string error;
    ASSERT_TRUE(review.Seek(0, &error)) << error;
    review.FinishCheckpoints();
    EXPECT_EQ(review.Checkpoints(), interval == 0 ? 0 : 15);
    // Out of order, so that going back is tried too.
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = (i * 8) % order.size();
    for (std::size_t i : order) {
      const journal::BoardView* view = review.Seek(samples[i], &error);
      ASSERT_TRUE(view) << error;
      EXPECT_EQ(view->diverged, "");
      EXPECT_EQ(view->time, samples[i]);
      EXPECT_EQ(view->screen_text, screens_[i]) << "at " << samples[i];
      EXPECT_EQ(view->leds_lit, leds_[i]) << "at " << samples[i];
    }
    const journal::BoardView* end = review.Seek(samples.back(), &error);
    ASSERT_TRUE(end) << error;
    EXPECT_EQ(end->log, log_at_end_);
    EXPECT_NE(end->log, "");
    EXPECT_EQ(end->switches_on, 0x0F);
    EXPECT_EQ(end->signal_hz, 2000u);
    EXPECT_EQ(end->inputs_taken, journal_.inputs.size());
  }
  // The live disk is the live board's: the replays wrote only to scratch.
  std::ifstream log("logfil.txt", std::ios::binary);
  std::ostringstream bytes;
  bytes << log.rdbuf();
  EXPECT_EQ(bytes.str(), log_at_end_);
}

TEST_F(ReviewTest, StepsByInputInstantAndByTime) {
  PlainRun({7 * kSecond});
  journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(7 * kSecond));
  std::string error;
  const struct {
    const char* what;
    std::function<const journal::BoardView*()> step;
    sim::Nanos time;
    std::size_t taken;
  } steps[] = {
      {"back from the end", [&] { return review.StepInputs(-1, &error); }, 6 * kSecond, 13},
      {"back two, past the second key of its instant", [&] { return review.StepInputs(-2, &error); },
       5 * kSecond, 11},
      {"by none", [&] { return review.StepInputs(0, &error); }, 5 * kSecond, 11},
      {"back a second", [&] { return review.StepTime(-kSecond, &error); }, 4 * kSecond, 10},
      {"forward one", [&] { return review.StepInputs(1, &error); }, 5 * kSecond, 11},
      {"back past power-on", [&] { return review.StepInputs(-100, &error); }, 0, 0},
      {"forward one from power-on", [&] { return review.StepInputs(1, &error); }, kSecond, 1},
      {"forward past the end", [&] { return review.StepTime(kSecond * 100, &error); }, 7 * kSecond, 13},
      {"back by the least", [&] { return review.StepTime(INT64_MIN, &error); }, 0, 0},
      {"forward one from power-on again", [&] { return review.StepInputs(1, &error); }, kSecond, 1},
      {"forward by the most", [&] { return review.StepTime(INT64_MAX, &error); }, 7 * kSecond, 13},
  };
  for (const auto& s : steps) {
    const journal::BoardView* view = s.step();
    ASSERT_TRUE(view) << s.what << ": " << error;
    EXPECT_EQ(view->time, s.time) << s.what;
    EXPECT_EQ(view->inputs_taken, s.taken) << s.what;
  }
}

// Keys typed at one instant, the board taking each before the next (as a
// scenario types them), then on to an LED lit later.
TEST_F(ReviewTest, StepsByInputReachTheKeysOfOneInstant) {
  std::vector<std::string> screens;  // after each key, power-on first
  {
    sim::Machine machine(journal_.board);
    journal::Capture capture(machine, journal_);
    machine.Start(ProgramMain);
    machine.RunUntil(kSecond);
    screens.push_back(machine.Screen().DumpUtf8());
    for (char c : std::string("l\r3\r")) {
      machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
      machine.Settle();
      screens.push_back(machine.Screen().DumpUtf8());
    }
    machine.RunUntil(2 * kSecond);
    ASSERT_NE(machine.Card().LitMask() & (1 << 3), 0);
  }
  ASSERT_EQ(journal_.inputs.size(), 4u);
  ASSERT_TRUE(std::all_of(journal_.inputs.begin(), journal_.inputs.end(),
                          [](const journal::Input& i) { return i.time == kSecond && i.after_run; }));
  ASSERT_NE(screens[1], screens[0]);  // "l" echoed before Enter came
  ASSERT_NE(screens[2], screens[1]);

  // A checkpoint at the keys' instant holds them all: it must not serve.
  for (sim::Nanos interval : {sim::Nanos{0}, 500 * kMillisecond}) {
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(2 * kSecond));
    review.SetCheckpoints(interval, 32);
    std::string error;
    ASSERT_TRUE(review.Seek(2 * kSecond, &error)) << error;
    review.FinishCheckpoints();
    const auto at_stop = [&](const journal::BoardView* view, std::size_t taken, const std::string& what) {
      ASSERT_TRUE(view) << what << ": " << error;
      EXPECT_EQ(view->diverged, "") << what;
      EXPECT_EQ(view->inputs_taken, taken) << what;
      EXPECT_EQ(view->time, taken == 0 ? 0 : kSecond) << what;
      if (taken > 0) {
        EXPECT_EQ(view->screen_text, screens[taken]) << what;
      }
    };
    for (std::size_t taken : {4, 3, 2, 1, 0}) {
      at_stop(review.StepInputs(-1, &error), taken, "back to " + std::to_string(taken));
    }
    for (std::size_t taken : {1, 2, 3, 4, 4}) {
      at_stop(review.StepInputs(1, &error), taken, "forward to " + std::to_string(taken));
    }
    at_stop(review.StepInputs(-3, &error), 1, "back three");
    at_stop(review.StepInputs(100, &error), 4, "forward past the last");
    // By time, an instant holds all its inputs.
    at_stop(review.Seek(kSecond, &error), 4, "seek to the keys' instant");
    const journal::BoardView* before = review.StepTime(-1, &error);
    ASSERT_TRUE(before) << error;
    EXPECT_EQ(before->inputs_taken, 0u);
    EXPECT_EQ(before->screen_text, screens[0]);
  }
}

// Keys read together ("l\r3\r" at one second): between them the board has
// not run, and shows what each key's fingerprint says it saw.
TEST_F(ReviewTest, StepsBetweenTheKeysOfABurstShowTheBoardAsEachCame) {
  PlainRun({2 * kSecond});
  ASSERT_FALSE(journal_.inputs[1].after_run);
  journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(2 * kSecond));
  std::string error;
  ASSERT_TRUE(review.Seek(0, &error)) << error;
  for (std::size_t taken = 1; taken < 4; ++taken) {
    const journal::BoardView* view = review.StepInputs(1, &error);
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(std::tie(view->time, view->inputs_taken, view->diverged), std::tie(kSecond, taken, ""));
    sim::Screen screen;
    journal::CopyScreen(*view, screen);
    EXPECT_EQ(journal::ScreenHash(screen), journal_.inputs[taken].before.screen) << taken << " taken";
  }
}

TEST_F(ReviewTest, AJournalEditedByHandDivergesAndSaysWhereAndWhat) {
  PlainRun({7 * kSecond});
  const std::string text = journal_.Text();
  const struct {
    const char* what;
    std::string line, to;  // what replaces the characters after line
    std::string expected;
  } cases[] = {
      // The fingerprint of the button press: the LED 3 line is lit.
      {"a screen hash", "button 2000000000 0x0 run ", "deadbeef",
       "the replay diverged at 2.000000000 s: the screen differed as press-button came (input 5)"},
      // 'l' typed as 'h': the next key finds another screen.
      {"a key", "char 2500000000 0x", "68",
       "the replay diverged at 2.600000000 s: the screen differed as key 0x0D came (input 7)"},
      {"an LED hash", "switches 4000000000 0xF run ", "12345678 deadbeef",
       "the replay diverged at 4.000000000 s: the screen and the LEDs differed as set-switches "
       "11110000 came (input 10)"},
  };
  for (const auto& c : cases) {
    std::string edited = text;
    const std::size_t at = edited.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << text;
    edited.replace(at + c.line.size(), c.to.size(), c.to);
    std::string error;
    std::optional<journal::Journal> j = journal::Journal::Parse(edited, "edited", &error);
    ASSERT_TRUE(j) << c.what << ": " << error;
    journal::ReviewSession review(*j, state_->PowerOnDisk(), ProgramMain, LiveAt(7 * kSecond));
    const journal::BoardView* view = review.Seek(7 * kSecond, &error);
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(view->diverged, c.expected) << c.what;
    EXPECT_LT(view->time, 7 * kSecond) << c.what;
  }
}

}  // namespace

namespace {

// A live run whose journal holds, for the switches set at 2 s, the
// fingerprint of a board that differs from the live one in one place only:
// the replay finds the board as it really was, and says so.
TEST_F(ReviewTest, AFingerprintThatDiffersInOnePlaceOnlyIsADivergence) {
  using Undo = std::function<void()>;
  const struct {
    const char* what;
    std::function<Undo(sim::Machine&)> alter;
    std::string expected;
  } cases[] = {
      {"nothing", [](sim::Machine&) { return Undo([] {}); }, ""},
      {"the 8255's port C",
       [](sim::Machine& m) {
         const std::uint8_t old = m.Card().Ppi().Latch(2);
         m.Ports().Out(sim::IoCard::kPpiBase + 2, static_cast<std::uint8_t>(old ^ 0x80));
         return Undo([&m, old] { m.Ports().Out(sim::IoCard::kPpiBase + 2, old); });
       },
       "the replay diverged at 2.000000000 s: the card's ports differed as set-switches 10100000 came (input 3)"},
      {"the bottom row's last cell",
       [](sim::Machine& m) {
         const sim::Cell old = m.Screen().At(sim::Screen::kColumns - 1, sim::Screen::kRows - 1);
         m.Screen().Set(sim::Screen::kColumns - 1, sim::Screen::kRows - 1,
                           sim::Cell{old.ch, static_cast<std::uint8_t>(old.attr ^ 0x01)});
         return Undo([&m, old] { m.Screen().Set(sim::Screen::kColumns - 1, sim::Screen::kRows - 1, old); });
       },
       "the replay diverged at 2.000000000 s: the screen differed as set-switches 10100000 came (input 3)"},
  };
  for (const auto& c : cases) {
    journal::Journal j;
    std::ofstream("logfil.txt") << "";
    {
      sim::Machine live(j.board);
      journal::Capture capture(live, j);
      capture.AddInputObserver([&](const journal::Input& input) {
        if (input.kind != journal::Input::kSwitches) return;
        const Undo undo = c.alter(live);
        j.inputs.back().before = journal::FingerprintOf(live);
        undo();
      });
      live.Start(ProgramMain);
      live.RunUntil(kSecond);
      Type(live, "l\r");
      live.RunUntil(2 * kSecond);
      live.Card().SetSwitches(0x05);
      live.RunUntil(3 * kSecond);
      ASSERT_FALSE(live.Ended()) << live.FatalMessage();
    }
    ASSERT_EQ(j.inputs.size(), 3u) << c.what;
    std::ofstream("logfil.txt") << "";
    sim::Machine replay(j.board);
    std::size_t taken = 0;
    EXPECT_EQ(journal::ReplayInto(replay, j, ProgramMain, 3 * kSecond, &taken), c.expected) << c.what;
    EXPECT_EQ(taken, 3u) << c.what;
  }
}

TEST_F(ReviewTest, StepsByKernelEventAndBackToTheSameBoard) {
  PlainRun({7 * kSecond});
  for (sim::Nanos interval : {sim::Nanos{0}, 500 * kMillisecond}) {
    SCOPED_TRACE(interval);
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(7 * kSecond));
    review.SetCheckpoints(interval, 32);
    std::string error;
    const journal::BoardView* start = review.Seek(2500 * kMillisecond, &error);
    ASSERT_TRUE(start) << error;
    review.FinishCheckpoints();
    const journal::BoardView before = *start;
    ASSERT_GT(before.event_index, 0u);
    EXPECT_NE(before.event, "");
    // One at a time, then all at once, to the same board.
    std::vector<std::string> events;
    sim::Nanos last = before.time;
    for (int k = 1; k <= 6; ++k) {
      const journal::BoardView* view = review.StepEvents(1, &error);
      ASSERT_TRUE(view) << error;
      EXPECT_EQ(view->event_index, before.event_index + k);
      EXPECT_GE(view->time, last);
      last = view->time;
      events.push_back(view->event);
    }
    const journal::BoardView after = *review.Shown();
    const journal::BoardView* back = review.StepEvents(-6, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->event_index, before.event_index);
    EXPECT_EQ(back->time, before.time);
    EXPECT_EQ(back->event, before.event);
    EXPECT_EQ(back->screen_text, before.screen_text);
    EXPECT_EQ(sim::TaskTable(back->kernel, back->time), sim::TaskTable(before.kernel, before.time));
    const journal::BoardView* again = review.StepEvents(6, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->event, events.back());
    EXPECT_EQ(again->screen_text, after.screen_text);
    EXPECT_EQ(again->time, after.time);
    // The key 'l' at 2.5 s reaches the operator through the keyboard's routine.
    std::string all;
    for (const std::string& e : events) all += e + "\n";
    EXPECT_NE(all.find("interrupt routine 1 ran: call SignalSemaphore \"keyboard\"; Proc_Operator became ready\n"),
              std::string::npos)
        << all;
    // Past either end: power-on, and the last instant.
    const journal::BoardView* first = review.StepEvents(-1000000, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->event_index, 0u);
    EXPECT_EQ(first->time, 0);
    const journal::BoardView* end = review.StepEvents(1000000, &error);
    ASSERT_TRUE(end) << error;
    EXPECT_EQ(end->time, 7 * kSecond);
    EXPECT_EQ(end->event_index, review.Seek(7 * kSecond, &error)->event_index);
  }
}

TEST_F(ReviewTest, TheCheckpointProcessesAndTheirFoldersGoWithTheReview) {
  PlainRun({7 * kSecond});
  std::vector<int> pids;
  fs::path folder;  // the review's, where each checkpoint keeps its disk
  {
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(7 * kSecond));
    review.SetCheckpoints(kSecond, 3);
    std::string error;
    ASSERT_TRUE(review.Seek(6 * kSecond, &error)) << error;
    review.FinishCheckpoints();
    ASSERT_TRUE(review.StepEvents(-3, &error)) << error;
    EXPECT_EQ(review.Checkpoints(), 3);  // at most
    pids = review.Processes();
    ASSERT_EQ(pids.size(), 4u);
    for (int pid : pids) EXPECT_EQ(::kill(pid, 0), 0) << pid;
    EXPECT_GT(review.ProcessBytes(), 0u);
    folder = fs::read_symlink("/proc/" + std::to_string(pids.back()) + "/cwd").parent_path();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  }
  for (int pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid;
  EXPECT_FALSE(fs::exists(folder)) << folder;
}

// A process's state letter and group, from /proc; none once it has gone.
struct ProcStat {
  char state = 0;
  int group = 0;
};
std::optional<ProcStat> ReadStat(const fs::path& proc) {
  std::ifstream in(proc / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  ProcStat out;
  int parent = 0;
  if (!(fields >> out.state >> parent >> out.group)) return std::nullopt;
  return out;
}

// Whether the process has gone (a zombie has), within a generous deadline.
bool GoesWithin(int pid, std::chrono::seconds within = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    const std::optional<ProcStat> stat = ReadStat("/proc/" + std::to_string(pid));
    if (!stat || stat->state == 'Z') return true;
    ::poll(nullptr, 0, 10);
  }
  return false;
}

// A checkpoint stopped, or killed, is replaced: the seek goes from the one
// before it and shows what it showed before, and the board goes live.
TEST_F(ReviewTest, ACheckpointStoppedOrKilledIsReplacedAndTheSeekStillAnswers) {
  PlainRun({7 * kSecond});
  for (int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig);
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(7 * kSecond));
    review.SetCheckpoints(kSecond, 6);
    std::string error;
    ASSERT_TRUE(review.Seek(6500 * kMillisecond, &error)) << error;
    review.FinishCheckpoints();
    const journal::BoardView* first = review.Seek(6500 * kMillisecond, &error);
    ASSERT_TRUE(first) << error;
    const std::string screen = first->screen_text, log = first->log;
    const std::vector<int> pids = review.Processes();
    ASSERT_EQ(pids.size(), 7u);
    const int latest = pids.back();  // at 6 s, where the seek goes from
    ASSERT_EQ(::kill(latest, sig), 0);
    // Another stopped goes with the first found: it would cost a later
    // seek the bound again.
    const int earlier = pids[2];
    if (sig == SIGSTOP) {
      ASSERT_EQ(::kill(earlier, sig), 0);
    }
    const journal::BoardView* again = review.Seek(6500 * kMillisecond, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->screen_text, screen);
    EXPECT_EQ(again->log, log);
    const std::vector<int> now = review.Processes();
    EXPECT_EQ(std::find(now.begin(), now.end(), latest), now.end());
    EXPECT_TRUE(GoesWithin(latest)) << latest;
    if (sig == SIGSTOP) {
      EXPECT_EQ(std::find(now.begin(), now.end(), earlier), now.end());
      EXPECT_TRUE(GoesWithin(earlier)) << earlier;
    }
    EXPECT_TRUE(review.GoLive());
  }
}

// The review's first process stopped, then killed: the review starts again
// from power-on, and the checkpoints it leaves go with it.
TEST_F(ReviewTest, TheFirstProcessStoppedOrKilledIsStartedAgainAndItsCheckpointsGo) {
  PlainRun({7 * kSecond});
  for (int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig);
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(7 * kSecond));
    review.SetCheckpoints(kSecond, 3);
    std::string error;
    ASSERT_TRUE(review.Seek(500 * kMillisecond, &error)) << error;
    review.FinishCheckpoints();
    const std::string screen = review.Seek(500 * kMillisecond, &error)->screen_text;
    const std::vector<int> pids = review.Processes();
    ASSERT_EQ(pids.size(), 4u);
    ASSERT_EQ(::kill(pids.front(), sig), 0);
    const journal::BoardView* again = review.Seek(500 * kMillisecond, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->screen_text, screen);
    for (int pid : pids) EXPECT_TRUE(GoesWithin(pid)) << pid;
    ASSERT_FALSE(review.Processes().empty());
    EXPECT_EQ(std::find(pids.begin(), pids.end(), review.Processes().front()), pids.end());
  }
}

// A review ended while one of its processes is stopped ends all the same,
// and leaves none of them behind.
TEST_F(ReviewTest, AReviewEndedWhileACheckpointIsStoppedLeavesNoProcess) {
  PlainRun({7 * kSecond});
  std::vector<int> pids;
  fs::path folder;
  {
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(7 * kSecond));
    review.SetCheckpoints(kSecond, 3);
    std::string error;
    ASSERT_TRUE(review.Seek(6 * kSecond, &error)) << error;
    review.FinishCheckpoints();
    pids = review.Processes();
    ASSERT_EQ(pids.size(), 4u);
    folder = fs::read_symlink("/proc/" + std::to_string(pids.back()) + "/cwd").parent_path();
    ASSERT_EQ(::kill(pids[2], SIGSTOP), 0);
  }
  for (int pid : pids) EXPECT_TRUE(GoesWithin(pid)) << pid;
  EXPECT_FALSE(fs::exists(folder)) << folder;
}

// Bound 3 is three checkpoint processes and three folders, whenever it
// was set and however far the live board went on.
TEST_F(ReviewTest, ABoundOfThreeKeepsThreeCheckpointsAndThreeFoldersNeverFour) {
  std::vector<sim::Nanos> samples;
  for (int i = 1; i <= 14; ++i) samples.push_back(i * 500 * kMillisecond);
  PlainRun(samples);
  for (bool set_late : {false, true}) {
    SCOPED_TRACE(set_late);
    sim::Nanos live_at = 3500 * kMillisecond;
    journal::ReviewSession::LiveBoard live;
    live.now = [&] { return live_at; };
    journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, live);
    if (!set_late) review.SetCheckpoints(kSecond, 3);
    std::string error;
    for (sim::Nanos end : {3500 * kMillisecond, 4500 * kMillisecond, 7 * kSecond}) {
      SCOPED_TRACE(end);
      live_at = end;
      ASSERT_TRUE(review.Seek(0, &error)) << error;
      review.FinishCheckpoints();
      if (set_late) review.SetCheckpoints(kSecond, 3);
      ASSERT_TRUE(review.Seek(end, &error)) << error;
      review.FinishCheckpoints();
      const std::vector<int> pids = review.Processes();
      EXPECT_EQ(pids.size(), 4u);  // the first and three checkpoints
      const fs::path folder = fs::read_symlink("/proc/" + std::to_string(pids.back()) + "/cwd").parent_path();
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
      int processes = 0;  // the review's group, zombies aside
      for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<ProcStat> stat = ReadStat(entry.path());
        if (stat && stat->group == pids.front() && stat->state != 'Z') ++processes;
      }
      EXPECT_EQ(processes, 4);
      ASSERT_TRUE(review.GoLive());
    }
  }
}

// A day at the board, a key every ten minutes: a seek late in it goes from
// the checkpoint before it and shows what the run showed there.
TEST_F(ReviewTest, ASeekIntoADayGoesFromACheckpointAndShowsWhatTheRunShowed) {
  constexpr sim::Nanos kDay = 24 * 3600 * kSecond;
  const sim::Nanos samples[] = {kDay - 7 * 60 * kSecond, kDay - 90 * kSecond};
  std::vector<std::string> screens;
  {
    static const char kKeys[] = {'l', '\r', '3', '\r', 'v', '\r'};
    sim::Machine machine(journal_.board);
    journal::Capture capture(machine, journal_);
    machine.Start(ProgramMain);
    std::size_t next = 0;
    for (int k = 1; k <= 24 * 6; ++k) {
      const sim::Nanos at = k * 600 * kSecond - 10 * kSecond;
      for (; next < std::size(samples) && samples[next] < at; ++next) {
        machine.RunUntil(samples[next]);
        screens.push_back(machine.Screen().DumpUtf8());
      }
      machine.RunUntil(at);
      machine.Keyboard().TypeChar(static_cast<std::uint8_t>(kKeys[k % 6]));
    }
    machine.RunUntil(kDay);
    ASSERT_FALSE(machine.Ended()) << machine.FatalMessage();
  }
  ASSERT_EQ(screens.size(), std::size(samples));
  journal::ReviewSession review(journal_, state_->PowerOnDisk(), ProgramMain, LiveAt(kDay));
  review.SetCheckpoints(3600 * kSecond, 32);
  std::string error;
  ASSERT_TRUE(review.Seek(0, &error)) << error;
  review.FinishCheckpoints();
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    const journal::BoardView* view = review.Seek(samples[i], &error);
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(view->diverged, "");
    EXPECT_EQ(view->screen_text, screens[i]) << "at " << samples[i];
    EXPECT_EQ(review.Checkpoints(), 23);
  }
}

}  // namespace

namespace {

// The live board goes on after a review: the checkpoints made stay, and the
// journal's new inputs reach the replays that go on from them.
TEST_F(ReviewTest, CheckpointsStayForTheStretchTheyCoverAsTheJournalGrows) {
  std::vector<sim::Nanos> samples;
  for (int i = 1; i <= 14; ++i) samples.push_back(i * 500 * kMillisecond);
  PlainRun(samples);
  journal::Journal growing{journal_.board, {}};
  auto grow_to = [&](sim::Nanos end) {
    while (growing.inputs.size() < journal_.inputs.size() && journal_.inputs[growing.inputs.size()].time < end) {
      growing.inputs.push_back(journal_.inputs[growing.inputs.size()]);
    }
  };
  grow_to(3 * kSecond);
  sim::Nanos live_at = 3 * kSecond - 1;
  journal::ReviewSession::LiveBoard live;
  live.now = [&] { return live_at; };
  journal::ReviewSession review(growing, state_->PowerOnDisk(), ProgramMain, live);
  review.SetCheckpoints(kSecond, 4);
  std::string error;
  ASSERT_TRUE(review.Seek(0, &error)) << error;
  review.FinishCheckpoints();
  const std::vector<int> first = review.Processes();
  EXPECT_EQ(review.Checkpoints(), 2);  // at 1 s and 2 s

  // Live again, then paused at 7 s.
  ASSERT_TRUE(review.GoLive());
  grow_to(7 * kSecond + 1);
  live_at = 7 * kSecond;
  ASSERT_TRUE(review.Seek(0, &error)) << error;
  review.FinishCheckpoints();
  // Four at most: 2 s apart now, the one at 2 s kept.
  EXPECT_EQ(review.Checkpoints(), 3);
  EXPECT_NE(std::find(first.begin(), first.end(), review.Processes()[1]), first.end());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const journal::BoardView* view = review.Seek(samples[i], &error);
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(view->diverged, "");
    EXPECT_EQ(view->screen_text, screens_[i]) << "at " << samples[i];
  }
  EXPECT_EQ(review.Shown()->log, log_at_end_);
}

}  // namespace

namespace {

// The view crosses between the review's processes whole, and a message cut
// short or run on is refused rather than read.
// In the fixture's disk folder, where the program keeps its log.
TEST_F(ReviewTest, ABoardViewCrossesTheWireWholeAndAShortOrLongOneIsRefused) {
  sim::Machine machine;
  machine.Start(ProgramMain);
  machine.RunUntil(500 * kMillisecond);
  for (char c : std::string("l\r3\r")) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
  machine.RunUntil(600 * kMillisecond);
  machine.Card().SetSwitch(1, true);
  machine.RunUntil(700 * kMillisecond);
  journal::BoardView view;
  view.time = machine.Now();
  view.inputs_taken = 5;
  for (int i = 0; i < sim::Screen::kColumns * sim::Screen::kRows; ++i) {
    view.cells[static_cast<std::size_t>(i)] = machine.Screen().At(i % sim::Screen::kColumns, i / sim::Screen::kColumns);
  }
  view.cursor_x = machine.Screen().CursorX();
  view.cursor_y = -1;
  view.cursor_visible = true;
  view.screen_text = machine.Screen().DumpUtf8();
  view.leds_lit = machine.Card().LitMask();
  view.switches_on = machine.Card().Switches();
  view.signal_hz = machine.Card().SignalHz();
  view.kernel = sim::ReadKernelTables(machine.Kernel());
  view.log = std::string("a\0b", 3);
  view.ended = true;
  view.diverged = "the replay diverged";
  view.event_index = 1234;
  view.event = "task Proc_Led ran";
  ASSERT_NE(view.leds_lit, 0);
  ASSERT_FALSE(view.kernel.semaphores.empty());
  ASSERT_FALSE(view.kernel.mailboxes.empty());

  const std::string bytes = journal::wire::Encode(view);
  const std::optional<journal::BoardView> back = journal::wire::Decode<journal::BoardView>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::memcmp(back->cells.data(), view.cells.data(), sizeof view.cells), 0);
  EXPECT_EQ(std::tie(back->time, back->inputs_taken, back->cursor_x, back->cursor_y, back->cursor_visible,
                     back->screen_text, back->leds_lit, back->switches_on, back->signal_hz, back->log, back->ended,
                     back->diverged, back->event_index, back->event),
            std::tie(view.time, view.inputs_taken, view.cursor_x, view.cursor_y, view.cursor_visible,
                     view.screen_text, view.leds_lit, view.switches_on, view.signal_hz, view.log, view.ended,
                     view.diverged, view.event_index, view.event));
  // The tables print every field of the kernel's.
  EXPECT_EQ(sim::TaskTable(back->kernel, view.time), sim::TaskTable(machine.Kernel(), view.time));
  EXPECT_EQ(sim::KernelObjectsTable(back->kernel), sim::KernelObjectsTable(machine.Kernel()));
  EXPECT_EQ(journal::wire::Encode(*back), bytes);

  for (std::size_t size = 0; size < bytes.size(); size += 61) {
    EXPECT_FALSE(journal::wire::Decode<journal::BoardView>(bytes.substr(0, size))) << size;
  }
  EXPECT_FALSE(journal::wire::Decode<journal::BoardView>(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(journal::wire::Decode<journal::BoardView>(bytes + '\0'));
}

}  // namespace
