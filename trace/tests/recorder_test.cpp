// The recorder on small programs, its timeline read back with nlohmann-json.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kernel.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/runtime.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/port_probe.h"
#include "sim/screen.h"
#include "trace/tracer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Half a nanosecond, written in the timeline's microseconds, so times pass as equal only if they
// differ by less than one nanosecond step.
constexpr double kEps = 0.0005;  // µs

// gtest builds a fresh fixture for each test, so each one starts with its own machine and empty
// maps. A tracer refers to machine_, so tests keep it as a local of the test body, which is gone
// before the fixture is destroyed.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Clearing the folder first removes what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("boardctl-trace-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    outputs_.json_path = (dir_ / "t.json").string();
    outputs_.vcd_path = (dir_ / "t.vcd").string();
    outputs_.stats = true;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A recorder on the fixture's machine, its files open.
  std::unique_ptr<trace::Tracer> Attach() {
    auto tracer = std::make_unique<trace::Tracer>(machine_, outputs_);
    std::string error;
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
    // function has to return the tracer.
    EXPECT_TRUE(tracer->Open(&error)) << error;
    return tracer;
  }

  // Ends the recording, then reads the timeline back and indexes its tracks. It has to run before
  // Events, ReadiedBy and Arrow, which look names up in track_. A failed ASSERT here leaves only
  // this function, and the test body carries on.
  void Finish(trace::Tracer& tracer) {
    std::string error;
    ASSERT_TRUE(tracer.Finish(&error)) << error;
    std::ifstream in(outputs_.json_path);
    doc_ = json::parse(in);
    for (const json& e : doc_["traceEvents"]) {
      // Tracks are named by metadata events, phase "M"; the other events carry just the tid. If
      // two tracks had the same name, the later one would win.
      if (e["ph"] == "M" && e["name"] == "thread_name") track_[e["args"]["name"]] = e["tid"];
      if (e["ph"] == "M" && e["name"] == "thread_sort_index")
        sort_[e["tid"]] = e["args"]["sort_index"];
    }
  }
  std::vector<json> Events(const std::string& track, const std::string& ph) const {
    std::vector<json> out;
    // A name without a track throws here, so a misspelt or absent track fails the test instead of
    // passing for one with no events.
    const int tid = track_.at(track);
    for (const json& e : doc_["traceEvents"])
      if (e["ph"] == ph && e.contains("tid") && e["tid"] == tid) out.push_back(e);
    // Tests compare whole sequences of slices, so the order comes from the time stamps and not
    // from the order in the file.
    std::sort(out.begin(), out.end(),
              [](const json& a, const json& b) { return a["ts"] < b["ts"]; });
    return out;
  }
  // Unlike Events, this keeps the order of the file and repeated values. It reads the first
  // argument whatever its key is.
  std::vector<int> Counter(const std::string& name) const {
    std::vector<int> values;
    for (const json& e : doc_["traceEvents"])
      if (e["ph"] == "C" && e["name"] == name) values.push_back(e["args"].begin().value());
    return values;
  }
  // The ready slices of a task, as "by" names.
  std::vector<std::string> ReadiedBy(const std::string& task) const {
    std::vector<std::string> by;
    for (const json& e : Events(task, "X"))
      if (e["name"] == "ready") by.push_back(e["args"]["by"]);
    return by;
  }
  // The words of an object's row in the statistics.
  static std::vector<std::string> Row(const std::string& stats, const std::string& name) {
    // Splits each line at white space and compares the first word, so a name containing a blank
    // can't be found. Rows of two words or fewer, and rows whose second word is "4", are passed
    // over and the search goes on below them. No match gives an empty row.
    std::istringstream lines(stats);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> row;
      for (std::string w; words >> w;) row.push_back(w);
      if (row.size() > 2 && row[0] == name && row[1] != "4") return row;
    }
    return {};
  }
  // How often the statistics saw a kernel situation.
  static int Times(const std::string& stats, const std::string& situation) {
    // The newline in front and the blank behind make the name match only as a whole at the start
    // of a line. The count is the last word of that line. A situation that isn't listed gives -1,
    // which stays distinct from a listed count of 0.
    const std::size_t at = stats.find("\n" + situation + " ");
    if (at == std::string::npos) return -1;
    const std::size_t end = stats.find('\n', at + 1);
    return std::stoi(stats.substr(stats.find_last_of(' ', end) + 1));
  }
  // A flow arrow is a start event "s" and a finish event "f" with the same id. The starts are
  // gathered in a first pass, so it doesn't matter which of the two comes first in the file.
  bool Arrow(const std::string& from, const std::string& to) const {
    std::map<int, int> starts;
    for (const json& e : doc_["traceEvents"])
      if (e["ph"] == "s") starts[e["id"]] = e["tid"];
    for (const json& e : doc_["traceEvents"])
      if (e["ph"] == "f" && e["tid"] == track_.at(to) && starts[e["id"]] == track_.at(from))
        return true;
    return false;
  }

  fs::path dir_;
  trace::Outputs outputs_;
  json doc_;
  // Track name to tid, filled by Finish.
  std::map<std::string, int> track_;
  // Tid to sort index; the lower index is shown first.
  std::map<int, int> sort_;
  sim::Machine machine_;
};

// Globals, because the task functions share them. Each test's main function creates the ones it
// uses before it spawns the tasks that need them. Nothing signals g_never, so waiting on it parks
// a task for the rest of the run.
SemaphoreHandle g_lock, g_go, g_never;
MailboxHandle g_box;

void Ticker(void*) {
  for (;;) DelayTicks(1);
}

// Main blocks for good on a semaphore with count 0, which leaves the ticker as the one task that
// keeps changing state.
int TickerMain() {
  KernelInit(3);
  SetTickInterval(10000);
  SpawnTask(Ticker, 4, 0, 0, nullptr, "ticker");
  WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
  return 0;
}

TEST_F(Recording, StartAndStopBoundTheSlicesAndTheStatistics) {
  auto recorder = Attach();
  trace::Tracer& tracer = *recorder;
  // A recorder starts out recording, so it is stopped before the machine starts. Both tasks are
  // then created while it is stopped, and must still show up with their names and states once it
  // starts.
  tracer.Stop();
  machine_.Start(TickerMain);
  machine_.RunUntil(100 * sim::kMillisecond);
  tracer.Start();
  machine_.RunUntil(200 * sim::kMillisecond);
  tracer.Stop();
  EXPECT_FALSE(tracer.Recording());
  machine_.RunUntil(300 * sim::kMillisecond);
  tracer.Start();
  machine_.RunUntil(400 * sim::kMillisecond);
  Finish(tracer);

  // The two recorded stretches in microseconds: 100 to 200 ms and 300 to 400 ms.
  const std::vector<std::pair<double, double>> windows = {{100000, 200000}, {300000, 400000}};
  for (const char* task : {"ticker", "main"}) {
    std::vector<json> slices = Events(task, "X");
    ASSERT_FALSE(slices.empty()) << task;
    for (const auto& [from, to] : windows) {
      std::vector<json> inside;
      for (const json& s : slices) {
        const double begin = s["ts"], end = begin + s["dur"].get<double>();
        // Slices wholly outside the window belong to the other one. The extra microsecond keeps a
        // slice that begins just past the end in the check instead of skipping it.
        if (end <= from || begin >= to + 1) continue;
        EXPECT_GE(begin, from - kEps) << task << " starts before the window";
        EXPECT_LE(end, to + 1) << task << " ends after the window";
        inside.push_back(s);
      }
      ASSERT_FALSE(inside.empty()) << task;
      // The state a task is already in when recording starts must open a slice at that instant,
      // not at the task's next change.
      EXPECT_NEAR(inside.front()["ts"].get<double>(), from, 0.01) << task;
      // Within a window each slice begins where the one before it ended, so a task's time has no
      // gaps or overlaps.
      for (std::size_t i = 1; i < inside.size(); ++i)
        EXPECT_NEAR(inside[i - 1]["ts"].get<double>() + inside[i - 1]["dur"].get<double>(),
                    inside[i]["ts"].get<double>(), kEps);
    }
  }
  // Ten ticks in each window; the first window's first run is one already
  // under way only if the window opened on it.
  EXPECT_NE(tracer.StatisticsText().find("over 0.200 s"), std::string::npos)
      << tracer.StatisticsText();
  std::ifstream vcd(outputs_.vcd_path);
  const std::string dump((std::istreambuf_iterator<char>(vcd)), std::istreambuf_iterator<char>());
  EXPECT_NE(dump.find("$dumpoff"), std::string::npos);
  EXPECT_NE(dump.find("$dumpon"), std::string::npos);
}

// Low holds the lock while it waits for g_go, so High, at priority 5 against 4, blocks on the lock
// and lends Low its priority.
void Low(void*) {
  WaitSemaphore(g_lock);
  WaitSemaphore(g_go);
  SignalSemaphore(g_lock);  // hands the lock to high, which takes over
  WaitSemaphore(g_never);
}

void High(void*) {
  WaitSemaphore(g_lock);
  SignalSemaphore(g_lock);
  WaitSemaphore(g_never);
}

int LockMain() {
  KernelInit(3);
  g_lock = NewSemaphore(kResourceSemaphore, 1, 0, "lock");
  g_go = NewSemaphore(0, 0, 0, "go");
  g_never = NewSemaphore(0, 0, 0, "never");
  SpawnTask(Low, 4, 0, 0, nullptr, "low");
  SpawnTask(High, 5, 0, 0, nullptr, "high");
  WaitSemaphore(g_never);
  return 0;
}

TEST_F(Recording, WakersPreemptionLocksAndTheHostShowAsTheyHappened) {
  auto recorder = Attach();
  trace::Tracer& tracer = *recorder;
  machine_.Start(LockMain);
  machine_.RunUntil(sim::kMillisecond);
  // By now all three tasks are blocked, so it is the host that readies low. Low then releases the
  // lock, high takes over, and low's third ready slice is "preempted".
  SignalSemaphore(g_go);  // from the host, as a scenario would
  machine_.RunUntil(2 * sim::kMillisecond);
  Finish(tracer);

  EXPECT_EQ(ReadiedBy("low"), (std::vector<std::string>{"main", "host", "preempted"}));
  EXPECT_EQ(ReadiedBy("high"), (std::vector<std::string>{"main", "low"}));
  EXPECT_TRUE(Arrow("low", "high"));
  EXPECT_TRUE(Arrow("main", "low"));
  // The count is 1 at creation and 0 once low takes the lock. Handing it straight to high leaves
  // it at 0, and high's release brings it back to 1.
  EXPECT_EQ(Counter("lock"), (std::vector<int>{1, 0, 1}));
  std::vector<std::string> high_waits;
  for (const json& e : Events("high", "X"))
    if (e["cat"] == "blocked") high_waits.push_back(e["name"]);
  EXPECT_EQ(high_waits, (std::vector<std::string>{"semaphore lock", "semaphore never"}));
  bool host_signal = false;
  for (const json& e : Events("host", "i"))
    host_signal |= e["name"] == "SignalSemaphore" && e["args"]["object"] == "go";
  EXPECT_TRUE(host_signal);
  // The more urgent task gets the lower index: high at 5, low at 4, main at 3.
  EXPECT_LT(sort_[track_["high"]], sort_[track_["low"]]);
  EXPECT_LT(sort_[track_["low"]], sort_[track_["main"]]);

  const std::string stats = tracer.StatisticsText();
  EXPECT_EQ(Row(stats, "lock"), (std::vector<std::string>{"lock", "lock", "1", "1"})) << stats;
  EXPECT_EQ(Times(stats, "resource semaphore contended"), 1) << stats;
  EXPECT_EQ(Times(stats, "priority inherited"), 1) << stats;
  EXPECT_EQ(Times(stats, "mailbox full, a sender waiting"), 0) << stats;
}

// Five puts into four slots: the putter outranks main, so four go in before main gets to run, and
// the fifth has to wait.
void Putter(void*) {
  const char message = 'm';
  for (int i = 0; i < 5; ++i) MailboxPut(g_box, &message);
  WaitSemaphore(g_never);
}

int MailboxMain() {
  KernelInit(3);
  g_never = NewSemaphore(0, 0, 0, "never");
  g_box = NewMailbox(1, 4, "box");
  SpawnTask(Putter, 4, 0, 0, nullptr, "putter");
  char message;
  MailboxGet(g_box, &message);
  WaitSemaphore(g_never);
  return 0;
}

TEST_F(Recording, AFullMailboxShowsItsFillAndItsWaitingPutter) {
  auto recorder = Attach();
  trace::Tracer& tracer = *recorder;
  machine_.Start(MailboxMain);
  machine_.RunUntil(sim::kMillisecond);
  Finish(tracer);

  // Empty at creation, then 1 to 4 as the puts go in. Main's one get takes it to 3, and the
  // waiting fifth put fills it to 4 again.
  EXPECT_EQ(Counter("box"), (std::vector<int>{0, 1, 2, 3, 4, 3, 4}));
  std::vector<std::string> putter;
  for (const json& e : Events("putter", "X")) putter.push_back(e["name"]);
  EXPECT_EQ(putter, (std::vector<std::string>{"ready", "running", "mailbox box", "ready",
                                               "running", "semaphore never"}));
  const std::string stats = tracer.StatisticsText();
  EXPECT_EQ(Row(stats, "box"), (std::vector<std::string>{"box", "mailbox", "4", "of", "4", "1"}))
      << stats;
  EXPECT_EQ(Times(stats, "mailbox full, a sender waiting"), 1) << stats;
  EXPECT_EQ(Times(stats, "resource semaphore contended"), 0) << stats;
}

SemaphoreHandle g_presses;

// The end of interrupt clears the line's in-service state, so that the next press can interrupt
// again.
void PressRoutine() {
  SignalSemaphore(g_presses);
  EndOfInterrupt(5);
}

// Takes neither keys nor presses: both pile up.
int DeafMain() {
  KernelInit(3);
  KeyboardInit();
  g_presses = NewSemaphore(0, 0, 0, "presses");
  // The routine is hooked before the line is unmasked, so that no request can arrive without it.
  HookIrq(5, PressRoutine);
  UnmaskIrq(5);
  WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
  return 0;
}

TEST_F(Recording, QueuedPressesAndLostKeysAreCounted) {
  auto recorder = Attach();
  trace::Tracer& tracer = *recorder;
  machine_.Start(DeafMain);
  machine_.RunUntil(sim::kMillisecond);
  // Running 1 ms after each press lets its interrupt be served before the next. The count goes 1,
  // 2, 3, and the last two reach 2 or more, hence the 2 expected below.
  for (int i = 0; i < 3; ++i) {
    machine_.Card().PressButton();
    machine_.RunUntil(machine_.Now() + sim::kMillisecond);
  }
  for (char c : std::string("abcdefghijklmnopqr")) machine_.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
  machine_.Keyboard().TypeScan(0x48);  // a two-byte key: neither byte goes in
  machine_.RunUntil(machine_.Now() + 10 * sim::kMillisecond);
  Finish(tracer);
  const std::string stats = tracer.StatisticsText();
  EXPECT_EQ(Times(stats, "button presses queued (count 2+)"), 2) << stats;
  EXPECT_EQ(Times(stats, "key lost, keyboard buffer full"), 3) << stats;
}

TEST_F(Recording, AnUnwritableFileIsReportedByName) {
  // The folder "missing" is never created, so the file can't be opened. The tracer is built by
  // hand because Attach expects Open to succeed.
  outputs_.json_path = (dir_ / "missing" / "t.json").string();
  trace::Tracer tracer(machine_, outputs_);
  std::string error;
  EXPECT_FALSE(tracer.Open(&error));
  EXPECT_NE(error.find(outputs_.json_path), std::string::npos) << error;
}

// The recorder only watches: the same keys give the same screen and port
// writes with and without it.
TEST_F(Recording, RecordingLeavesTheRunAsItWas) {
  // Each run has its own machine and its own working folder, so files the program leaves in one
  // can't affect the other. The working folder belongs to the whole process, so the old one is put
  // back at the end.
  auto run = [&](bool traced) {
    const fs::path disk = dir_ / (traced ? "traced" : "plain");
    fs::create_directories(disk);
    const fs::path old = fs::current_path();
    fs::current_path(disk);
    sim::Machine m;
    // Set up before the program starts, so that its first port writes are seen too.
    sim::PortProbe writes(m.Ports());
    std::unique_ptr<trace::Tracer> tracer;
    if (traced) {
      tracer = std::make_unique<trace::Tracer>(m, outputs_);
      std::string error;
      EXPECT_TRUE(tracer->Open(&error)) << error;
    }
    m.Start(ProgramMain);
    m.RunUntil(sim::kSecond);
    for (char c : std::string("l\r3\rl\r5\r")) {
      m.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
      // The gap between keys is virtual time, so both runs get each key at the same instant
      // however slow the host is.
      m.RunUntil(m.Now() + 20 * sim::kMillisecond);
    }
    m.RunUntil(2 * sim::kSecond);
    if (tracer) tracer->Finish(nullptr);
    fs::current_path(old);
    return std::make_pair(m.Screen().DumpUtf8(), writes.Writes(0x300));
  };
  const auto plain = run(false);
  const auto traced = run(true);
  EXPECT_EQ(plain.first, traced.first);
  EXPECT_EQ(plain.second, traced.second);
}

}  // namespace

// Spins for 20 ms of this thread's CPU time, which takes no virtual time.
void Busy(void*) {
  timespec start{}, now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  // Polls the thread's CPU clock and not a wall clock, so time in which the host runs something
  // else doesn't count towards the 20 ms.
  do {
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec) <
           20'000'000L);
  WaitSemaphore(g_never);
}

TEST_F(Recording, StatisticsGiveEachTasksHostCpuTime) {
  auto recorder = Attach();
  trace::Tracer& tracer = *recorder;
  // Busy outranks main, so it spins while main is still inside SpawnTask. Its 20 ms must be
  // charged to busy and not to main, which is why main's figure is checked as well.
  machine_.Start([] {
    KernelInit(3);
    g_never = NewSemaphore(0, 0, 0, "never");
    SpawnTask(Busy, 5, 0, 0, nullptr, "busy");
    WaitSemaphore(g_never);
    return 0;
  });
  machine_.RunUntil(sim::kMillisecond);
  Finish(tracer);
  const std::string stats = tracer.StatisticsText();
  const std::vector<std::string> busy = Row(stats, "busy");
  const std::vector<std::string> main = Row(stats, "main");
  // These must stop the test, since the third word, the CPU milliseconds, is read next and an
  // absent row comes back empty.
  ASSERT_GE(busy.size(), 3u) << stats;
  ASSERT_GE(main.size(), 3u) << stats;
  EXPECT_GE(std::stod(busy[2]), 20.0) << stats;
  EXPECT_LT(std::stod(main[2]), 20.0) << stats;
  EXPECT_NE(stats.find("cpu ms"), std::string::npos) << stats;
}
