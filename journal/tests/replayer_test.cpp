// The kernel's events as a replay counts them on its untraced paths, held
// to what a recorder told every hook makes of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "replayer.h"
#include "journal/journal.h"
#include "platform/runtime.h"
#include "sim/task_table.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/trace_sink.h"

namespace {

namespace fs = std::filesystem;
using sim::kMillisecond;
using sim::kSecond;

// Events as a review names them, made from the trace's hooks alone: each
// kernel call begins one, and so does a tick readying delayed tasks after
// a call. texts[i] names event i + 1.
class TracedEvents final : public sim::TraceSink {
 public:
  std::uint64_t Count() const { return texts.size(); }
  std::vector<std::string> texts;

  void TaskCreated(const void* task, const char* name, int) override { names_.emplace_back(task, name); }
  void TaskPriority(const void*, int, int) override {}
  void TaskStateChanged(const void* task, sim::TaskState state, const sim::Waker& by, const char*, const void*,
                        const char*) override {
    if (state == sim::TaskState::kRunning) {
      running_ = task;
      return;
    }
    if (state == sim::TaskState::kReady && by.kind != sim::Waker::kPreempted) {
      if (by.kind == sim::Waker::kTick && (texts.empty() || call_)) Begin(nullptr, "", nullptr, -1);
      readied_.push_back(task);
      Name();
      return;
    }
    if (task == running_) running_ = nullptr;
  }
  void KernelCall(const char* call, const void*, const char* object_name, long) override {
    Begin(call, object_name, lines_.empty() ? running_ : nullptr, lines_.empty() ? -1 : lines_.back());
  }
  void SemaphoreCreated(const void*, const char*, int, int) override {}
  void SemaphoreCount(const void*, int) override {}
  void SemaphoreFreed(const void*) override {}
  void MailboxCreated(const void*, const char*, unsigned) override {}
  void MailboxFill(const void*, unsigned) override {}
  void InterruptEnter(int line) override { lines_.push_back(line); }
  void InterruptLeave(int) override { lines_.pop_back(); }
  void KeyLost(int) override {}

 private:
  void Begin(const char* call, const char* object, const void* task, int line) {
    call_ = call;
    object_ = object;
    task_ = task;
    line_ = line;
    readied_.clear();
    texts.emplace_back();
    Name();
  }
  void Name() {
    std::string out;
    if (!call_) {
      out = "the tick: ";
    } else {
      out = line_ >= 0 ? "interrupt routine " + std::to_string(line_)
            : task_    ? "task " + NameOf(task_)
                       : std::string("the host");
      out += std::string(" ran: call ") + call_;
      if (*object_) out += std::string(" \"") + object_ + "\"";
      if (!readied_.empty()) out += "; ";
    }
    for (std::size_t i = 0; i < readied_.size(); ++i) out += (i ? ", " : "") + NameOf(readied_[i]);
    if (!readied_.empty()) out += " became ready";
    if (!texts.empty()) texts.back() = out;
  }
  std::string NameOf(const void* task) const {
    for (const auto& [id, name] : names_)
      if (id == task) return name;
    return "?";
  }

  const char* call_ = nullptr;
  const char* object_ = "";
  const void* task_ = nullptr;
  int line_ = -1;
  const void* running_ = nullptr;
  std::vector<const void*> readied_;
  std::vector<int> lines_;
  std::vector<std::pair<const void*, const char*>> names_;
};

// A journal of keys, the button (bounced), the switches and the signal,
// each replay on a disk as it was at power-on.
class ReplayerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    disk_ = fs::temp_directory_path() / ("boardctl-replayer-test-" + std::to_string(::getpid()));
    fs::remove_all(disk_);
    fs::create_directories(disk_);
    fs::current_path(disk_);
    PowerOnDisk();
    sim::Machine machine(journal_.board);
    journal::Capture capture(machine, journal_);
    machine.Start(ProgramMain);
    auto type = [&](const char* text) {
      for (const char* c = text; *c; ++c) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(*c));
    };
    machine.RunUntil(1 * kSecond);
    type("l\r3\r");
    machine.RunUntil(2 * kSecond);
    machine.Card().PressButton({sim::Bounce::kSeeded, 7});
    machine.RunUntil(3 * kSecond);
    machine.Card().SetSwitches(0x0F);
    machine.Card().SetSignalHz(2000);
    machine.RunUntil(4 * kSecond);
    type("v\r");
    machine.RunUntil(kEnd);
    PowerOnDisk();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(disk_);
  }
  void PowerOnDisk() {
    for (const auto& entry : fs::directory_iterator(disk_)) fs::remove_all(entry.path());
    std::ofstream("logfil.txt") << "";
  }

  static constexpr sim::Nanos kEnd = 5 * kSecond;
  static constexpr sim::Nanos kStep = 7 * kMillisecond;
  fs::path old_, disk_;
  journal::Journal journal_;
};

using Samples = std::vector<std::pair<std::uint64_t, std::string>>;

// The journal replayed by the machine's own run, with the sinks told from
// power-on, sampled at each step: the kernel's count and its newest event.
Samples RunReplay(const journal::Journal& journal, std::vector<sim::TraceSink*> sinks, sim::Nanos step,
                  sim::Nanos end) {
  sim::Machine machine(journal.board);
  std::vector<int> ids;
  for (sim::TraceSink* sink : sinks) ids.push_back(machine.Kernel().AddTraceSink(sink));
  machine.Start(ProgramMain);
  Samples samples;
  std::size_t next = 0;
  for (sim::Nanos t = step; t <= end; t += step) {
    for (; next < journal.inputs.size() && journal.inputs[next].time <= t; ++next) {
      if (journal.inputs[next].after_run) machine.RunUntil(journal.inputs[next].time);
      journal::Apply(journal.inputs[next], machine);
    }
    machine.RunUntil(t);
    samples.emplace_back(machine.Kernel().EventCount(), journal::DescribeEvent(machine.Kernel()));
  }
  for (int id : ids) machine.Kernel().RemoveTraceSink(id);
  return samples;
}

// Untraced, a delay alone on the board ends inside its call, and the
// replayer's own steps take no such way: both are held to the traced run.
TEST_F(ReplayerEvents, UntracedCountsAndNamesMatchTheTracedAtEveryInstant) {
  const Samples untraced = RunReplay(journal_, {}, kStep, kEnd);
  PowerOnDisk();
  TracedEvents traced;
  const Samples slow = RunReplay(journal_, {&traced}, kStep, kEnd);
  PowerOnDisk();
  Samples stepped;
  {
    journal::Replayer replay(journal_, ProgramMain);
    for (sim::Nanos t = kStep; t <= kEnd; t += kStep) {
      ASSERT_TRUE(replay.RunTo(t));
      stepped.emplace_back(replay.Events(), journal::DescribeEvent(replay.Machine().Kernel()));
    }
  }
  ASSERT_EQ(untraced.size(), slow.size());
  for (std::size_t i = 0; i < slow.size(); ++i) {
    const sim::Nanos t = static_cast<sim::Nanos>(i + 1) * kStep;
    ASSERT_EQ(untraced[i], slow[i]) << "at " << t;
    ASSERT_EQ(stepped[i], slow[i]) << "at " << t;
  }
  EXPECT_EQ(slow.back().first, traced.Count());
  EXPECT_EQ(slow.back().second, traced.texts.back());
  EXPECT_GT(traced.Count(), 100u);
}

// A stop at an event, untraced until the event after it begins: the board
// there and the event's name as when every hook is traced.
TEST_F(ReplayerEvents, AStopAtAnEventSeesWhatTheTracedStopSees) {
  TracedEvents names;
  RunReplay(journal_, {&names}, kEnd, kEnd);
  for (std::uint64_t goal : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{37}, names.Count() / 2,
                             names.Count() - 1}) {
    std::vector<journal::BoardView> views;
    for (bool traced : {false, true}) {
      PowerOnDisk();
      journal::Replayer replay(journal_, ProgramMain);
      TracedEvents sink;
      const int id = traced ? replay.Machine().Kernel().AddTraceSink(&sink) : 0;
      replay.StopAtEvent(goal);
      EXPECT_FALSE(replay.RunTo(kEnd));
      views.push_back(replay.View());
      if (traced) replay.Machine().Kernel().RemoveTraceSink(id);
    }
    EXPECT_EQ(views[0].event_index, goal);
    EXPECT_EQ(views[0].event, goal > 0 ? names.texts[goal - 1] : "");
    EXPECT_EQ(views[0].event, views[1].event);
    EXPECT_EQ(views[0].time, views[1].time) << "goal " << goal;
    EXPECT_EQ(views[0].screen_text, views[1].screen_text) << "goal " << goal;
    EXPECT_EQ(sim::TaskTable(views[0].kernel, views[0].time), sim::TaskTable(views[1].kernel, views[1].time))
        << "goal " << goal;
    EXPECT_EQ(sim::KernelObjectsTable(views[0].kernel), sim::KernelObjectsTable(views[1].kernel)) << "goal " << goal;
  }
}

// A goal the run never reaches leaves its way as it is: as many rounds
// through the host as without one, since the lone delays still end inside
// their calls, and the same count of events.
TEST_F(ReplayerEvents, AGoalPastTheEndRunsAsTheRunWithoutOne) {
  std::uint64_t settles[2], events[2];
  for (int goal = 0; goal < 2; ++goal) {
    PowerOnDisk();
    journal::Replayer replay(journal_, ProgramMain);
    if (goal) replay.StopAtEvent(1'000'000);
    EXPECT_TRUE(replay.RunTo(kEnd));
    settles[goal] = replay.Machine().Settles();
    events[goal] = replay.Events();
  }
  EXPECT_EQ(settles[1], settles[0]);
  EXPECT_EQ(events[1], events[0]);
}

// Two recorders at once each see every event; one removed, the other goes on.
TEST_F(ReplayerEvents, TwoSinksSeeEveryEventAndOneLeavingLeavesTheOther) {
  sim::Machine machine(journal_.board);
  sim::Kernel& kernel = machine.Kernel();
  TracedEvents first, second;
  const int a = kernel.AddTraceSink(&first);
  const int b = kernel.AddTraceSink(&second);
  machine.Start(ProgramMain);
  machine.RunUntil(kSecond);
  EXPECT_EQ(first.texts, second.texts);
  EXPECT_EQ(first.Count(), kernel.EventCount());
  kernel.RemoveTraceSink(a);
  const std::uint64_t left_at = first.Count();
  machine.RunUntil(2 * kSecond);
  EXPECT_EQ(first.Count(), left_at);
  EXPECT_EQ(second.Count(), kernel.EventCount());
  EXPECT_GT(second.Count(), left_at);
  EXPECT_EQ(second.texts.back(), journal::DescribeEvent(kernel));
  kernel.RemoveTraceSink(b);
  EXPECT_EQ(kernel.GetTraceSink(), nullptr);
}

// The replay writes to a copy in memory of the power-on files: its view's
// log goes on from the earlier one, and the folder's file stays as it was.
TEST_F(ReplayerEvents, TheReplaysDiskIsACopyOfThePowerOnFiles) {
  const std::string earlier = "Process LED startet\r\n2003\r\n10\r\n0\r\n26\r\n9\r\n0\r\n0\r\n0\r\n";
  std::ofstream("logfil.txt", std::ios::binary) << earlier;
  const journal::BoardView view = journal::ReviewSession::Replay(journal_, ProgramMain, kEnd);
  ASSERT_EQ(view.diverged, "");
  EXPECT_EQ(view.log.substr(0, earlier.size()), earlier);
  EXPECT_GT(view.log.size(), earlier.size() + 100);
  std::ifstream file("logfil.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), earlier);
}

}  // namespace
