/*
 * Runs small programs of kernel calls on a simulated machine and checks scheduling, locks,
 * mailboxes, delays, interrupts, misuse, teardown and deadlock reports. A test hands a main
 * routine to Machine::Start; that routine calls KernelInit and creates semaphores and tasks. The
 * test then moves virtual time with RunUntil, Settle or Step, and between those steps may signal a
 * semaphore or raise an interrupt from outside. Results come back through g_log, other statics,
 * the exit code, the fatal message or the printed tables. A higher number is a more urgent
 * priority, so the expected logs depend on the exact order of spawns, signals and waits.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "platform/ports.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/trace_sink.h"
#include "sim/screen.h"
#include "sim/task_state.h"
#include "sim/task_table.h"

namespace {

// Each test's tasks write what they do here, in the order they do it.
std::vector<std::string> g_log;
void Log(std::string s) { g_log.push_back(std::move(s)); }

// A task body made of a lambda, so that cases read top to bottom.
struct Body {
  // Runs on the task's own stack. The kernel is given the address of the Body, not the Body
  // itself, so it has to outlive the task; the tests keep theirs static or at namespace scope.
  std::function<void()> fn;
};
void RunBody(void* p) { static_cast<Body*>(p)->fn(); }

// If priority is above the caller's, the new task runs inside this call until it blocks or ends,
// so the order of Spawn calls is part of what a test sets up.
TaskHandle Spawn(Body* body, int priority, const char* name) {
  return SpawnTask(RunBody, priority, 0, 0, body, name);
}

// The machine is a member, so it lives on after Run returns: a test can signal from outside, run
// further and read the exit code. It is destroyed after the test body, when tasks still blocked
// unwind, which is another reason for their bodies and handles to be static.
class KernelTest : public ::testing::Test {
 protected:
  // g_log is shared by all tests in the process, so lines left by an earlier one would break the
  // comparisons.
  void SetUp() override { g_log.clear(); }
  // Runs main as the main routine for a virtual second.
  void Run(std::function<int()> main) {
    machine.Start(std::move(main));
    // RunUntil takes an instant on the virtual clock, not a length of time. It also returns when
    // the program has ended or when its tasks are all blocked, so a test may go on from either
    // state.
    machine.RunUntil(sim::kSecond);
  }
  sim::Machine machine;
};

TEST_F(KernelTest, SpawnedTaskOfHigherPriorityRunsAtOnce) {
  static Body b{[] { Log("child"); }};
  Run([] {
    KernelInit(3);
    Log("spawn");
    // The child's 4 beats main's 3, so "child" is logged before this call returns. Were the new
    // task merely queued, "after spawn" would come second.
    Spawn(&b, 4, "child");
    Log("after spawn");
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"spawn", "child", "after spawn"}));
  EXPECT_TRUE(machine.Ended());
  EXPECT_EQ(machine.ExitCode(), 0);
}

// The state of each task as the kernel shows it, by name.
std::map<std::string, sim::TaskState> States() {
  std::map<std::string, sim::TaskState> out;
  // Keyed by name, so of two tasks with the same name the later one in the list would win; a test
  // that uses this gives its tasks different names.
  for (const auto& t : sim::Machine::Current().Kernel().Tasks()) out[t.name] = t.state;
  return out;
}

TEST_F(KernelTest, EqualPriorityRunsOnlyWhenTheRunningTaskBlocks) {
  static SemaphoreHandle s, never;
  static std::map<std::string, sim::TaskState> seen;
  static Body a{[] {
    Log("a signals");
    SignalSemaphore(s);
    // Taken in the one moment that matters: b has been readied by the signal, yet a still has the
    // CPU. Once the run is over both tasks are blocked on never and the difference can no longer
    // be seen.
    seen = States();
    Log("a goes on");
    WaitSemaphore(never);
  }};
  static Body b{[] {
    WaitSemaphore(s);
    Log("b woke");
    WaitSemaphore(never);
  }};
  Run([] {
    KernelInit(3);
    s = NewSemaphore(0, 0, 0, "s");
    never = NewSemaphore(0, 0, 0, "never");
    // b goes first so that it is already blocked on s when a signals. Both are at 4: the signal
    // readies b without a switch, and b gets the CPU when a waits on never.
    Spawn(&b, 4, "b");
    Spawn(&a, 4, "a");
    WaitSemaphore(never);
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"a signals", "a goes on", "b woke"}));
  EXPECT_FALSE(machine.Ended());
  // What the kernel shows, which Release builds do not check themselves.
  EXPECT_EQ(seen["a"], sim::TaskState::kRunning);
  EXPECT_EQ(seen["b"], sim::TaskState::kReady);
}

TEST_F(KernelTest, TasksReadiedAtEqualPriorityRunFirstInFirstOut) {
  static SemaphoreHandle go[4], never;
  static Body waiter[4];
  for (int i = 0; i < 4; ++i)
    waiter[i].fn = [i] {
      WaitSemaphore(go[i]);
      Log(std::string(1, static_cast<char>('0' + i)));
      WaitSemaphore(never);
    };
  Run([] {
    KernelInit(3);
    never = NewSemaphore(0, 0, 0, "never");
    for (int i = 0; i < 4; ++i) {
      go[i] = NewSemaphore(0, 0, 0, "go");
      Spawn(&waiter[i], 4, "waiter");
    }
    WaitSemaphore(never);
    return 0;
  });
  // Readied together, as by interrupt routines, in an order that is neither
  // the order of their creation nor its reverse.
  for (int i : {2, 0, 3, 1}) SignalSemaphore(go[i]);
  // The signals above came from outside any task, so they only made the waiters ready. They run in
  // here, all at priority 4, in the order 2, 0, 3, 1 in which they joined the ready queue.
  machine.Settle();
  EXPECT_EQ(g_log, (std::vector<std::string>{"2", "0", "3", "1"}));
}

TEST_F(KernelTest, SignalToMoreUrgentTaskSwitchesInsideTheCall) {
  static SemaphoreHandle s, never;
  static Body high{[] {
    WaitSemaphore(s);
    Log("high woke");
    WaitSemaphore(never);
  }};
  Run([] {
    KernelInit(3);
    s = NewSemaphore(0, 0, 0, "s");
    never = NewSemaphore(0, 0, 0, "never");
    Spawn(&high, 5, "high");
    Log("signal");
    // high, at 5, takes the CPU from main, at 3, before this call returns. It then blocks on
    // never, which lets main go on to log "back".
    SignalSemaphore(s);
    Log("back");
    WaitSemaphore(never);
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"signal", "high woke", "back"}));
}

TEST_F(KernelTest, WaitersQueueByPriorityThenArrival) {
  static SemaphoreHandle s, never;
  static Body w1{[] { WaitSemaphore(s); Log("w1/4"); WaitSemaphore(never); }};
  static Body w2{[] { WaitSemaphore(s); Log("w2/6"); WaitSemaphore(never); }};
  static Body w3{[] { WaitSemaphore(s); Log("w3/4"); WaitSemaphore(never); }};
  Run([] {
    // At 10 the main task outranks the waiters at 4 and 6, so neither a spawn nor a signal
    // switches away from it. Tasks get the CPU only while main sits in DelayTicks.
    KernelInit(10);
    s = NewSemaphore(0, 0, 0, "s");
    never = NewSemaphore(0, 0, 0, "never");
    Spawn(&w1, 4, "w1");
    Spawn(&w2, 6, "w2");
    Spawn(&w3, 4, "w3");
    // Nothing has run yet: the main task is the most urgent. Let them queue.
    DelayTicks(1);
    // All three signals are given before a waiter can run. w2 goes first by its 6 although it was
    // spawned second; w1 and w3 share 4 and keep their order of arrival.
    for (int i = 0; i < 3; ++i) SignalSemaphore(s);
    DelayTicks(1);
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"w2/6", "w1/4", "w3/4"}));
}

TEST_F(KernelTest, MailboxIsFifoAndBlocksPutWhileFull) {
  static MailboxHandle mb;
  static Body consumer{[] {
    for (;;) {
      char c;
      // Taking "a" frees a slot and lets the producer become ready, but at equal priority the
      // consumer keeps the CPU and takes b, c and d as well. It blocks on the empty ring; then the
      // producer puts e and finishes, and "got e" comes last.
      MailboxGet(mb, &c);
      Log(std::string("got ") + c);
    }
  }};
  static Body producer{[] {
    for (char c : std::string("abcde")) {
      MailboxPut(mb, &c);
      Log(std::string("put ") + c);
    }
    Log("producer done");
  }};
  Run([] {
    KernelInit(3);
    mb = NewMailbox(1, 4, "mb");
    Spawn(&consumer, 4, "consumer");
    Spawn(&producer, 4, "producer");
    return 0;
  });
  // The consumer was woken by "a" but has not taken it, so four fill the
  // ring and the fifth waits until the consumer (equal priority) has run.
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "put a", "put b", "put c", "put d", "got a", "got b",
                       "got c", "got d", "put e", "producer done", "got e"}));
}

TEST_F(KernelTest, ResourceOwnerBorrowsTheUrgencyOfItsWaiter) {
  static SemaphoreHandle lock, go_low, go_medium, never;
  static Body low{[] {
    WaitSemaphore(lock);
    Log("low holds");
    WaitSemaphore(go_low);
    Log("low releases");
    // The switch happens inside this call: the lock passes to high, low falls from 6 back to 2,
    // and high runs. The next line is reached only after high and then medium have blocked, which
    // is why "low after release" ends the log.
    SignalSemaphore(lock);
    Log("low after release");
    WaitSemaphore(never);
  }};
  static Body medium{[] {
    WaitSemaphore(go_medium);
    Log("medium runs");
    WaitSemaphore(never);
  }};
  static Body high{[] {
    WaitSemaphore(lock);
    Log("high holds");
    SignalSemaphore(lock);
    WaitSemaphore(never);
  }};
  Run([] {
    KernelInit(1);
    // Kind 1 with initial value 1 is a lock that starts out free and has an owner, which is what
    // lets urgency be lent. The semaphores of kind 0 below have no owner, so waiting on them
    // raises nobody.
    lock = NewSemaphore(1, 1, 0, "lock");
    go_low = NewSemaphore(0, 0, 0, "go_low");
    go_medium = NewSemaphore(0, 0, 0, "go_medium");
    never = NewSemaphore(0, 0, 0, "never");
    // low is spawned first so that it holds the lock before high asks for it. Main, at 1, is less
    // urgent than the three tasks, so each runs up to its first blocking wait inside its own
    // Spawn.
    Spawn(&low, 2, "low");
    Spawn(&medium, 4, "medium");
    Spawn(&high, 6, "high");  // waits for the lock: low now runs at 6
    WaitSemaphore(never);
    return 0;
  });
  // Both ready at once, as from an interrupt: low, lending high's 6, goes
  // before medium's 4, and drops back to 2 as it releases.
  SignalSemaphore(go_low);
  SignalSemaphore(go_medium);
  machine.Settle();
  EXPECT_EQ(g_log, (std::vector<std::string>{"low holds", "low releases",
                                             "high holds", "medium runs",
                                             "low after release"}));
}

TEST_F(KernelTest, TicksFallOnFixedInstantsAndSetTickIntervalWaitsForOne) {
  static std::vector<sim::Nanos> times;
  // A static vector outlives the test, so a repeated run in the same process would otherwise find
  // the earlier instants in it.
  times.clear();
  static sim::Machine* m;
  // The main routine captures nothing, so it reaches the fixture's machine through a static
  // pointer.
  m = &machine;
  machine.Start([] {
    KernelInit(3);
    SetTickInterval(10000);
    times.push_back(m->Now());  // one tick after the call
    // A delay of zero ticks returns in the same instant, so the second entry is 10 ms again.
    DelayTicks(0);
    times.push_back(m->Now());
    DelayTicks(2);
    times.push_back(m->Now());
    return 0;
  });
  // At 15 ms the program is still inside DelayTicks(2), which began at 10 ms and ends at 30 ms.
  // Had the delay been cut short, main would have returned and the machine would have ended.
  machine.RunUntil(15 * sim::kMillisecond);
  EXPECT_FALSE(machine.Ended());
  machine.RunUntil(sim::kSecond);
  EXPECT_EQ(times, (std::vector<sim::Nanos>{10 * sim::kMillisecond,
                                            10 * sim::kMillisecond,
                                            30 * sim::kMillisecond}));
}

TEST_F(KernelTest, FirstTickOfADelayIsPartial) {
  static sim::Machine* m;
  m = &machine;
  static std::vector<sim::Nanos> woke;
  woke.clear();
  static SemaphoreHandle kick;
  static Body late{[] {
    WaitSemaphore(kick);  // signalled at 15 ms, between two ticks
    // The call comes at 15 ms with ticks at multiples of 10 ms, so one tick lasts only 5 ms and
    // ends at 20 ms. The next delay starts on a tick and so gets its full 30 ms, ending at 50 ms.
    DelayTicks(1);
    woke.push_back(m->Now());
    DelayTicks(3);
    woke.push_back(m->Now());
  }};
  machine.Start([] {
    KernelInit(3);
    SetTickInterval(10000);
    kick = NewSemaphore(0, 0, 0, "kick");
    Spawn(&late, 4, "late");
    WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
    return 0;
  });
  machine.RunUntil(15 * sim::kMillisecond);
  SignalSemaphore(kick);  // as an interrupt routine would
  machine.RunUntil(sim::kSecond);
  EXPECT_EQ(woke, (std::vector<sim::Nanos>{20 * sim::kMillisecond,
                                           50 * sim::kMillisecond}));
}

// Two delays that end on the same tick make both tasks ready together, so
// the more urgent one runs first whichever delayed first. Each task starts
// its delay when the main task, the least urgent, lets it go.
class SameTickTest : public KernelTest,
                     public ::testing::WithParamInterface<std::pair<int, int>> {};

// Runs once with priorities 2 then 6 and once with 6 then 2. The log must be the same both times,
// so the order on the shared tick cannot come from the order in which the delays began.
TEST_P(SameTickTest, MoreUrgentTaskRunsFirst) {
  static SemaphoreHandle go[2];
  static Body delayer[2];
  static int priority[2];
  static sim::Machine* m;
  m = &machine;
  std::tie(priority[0], priority[1]) = GetParam();
  static std::vector<sim::Nanos> started;
  started.clear();
  for (int i = 0; i < 2; ++i)
    delayer[i].fn = [i] {
      WaitSemaphore(go[i]);
      started.push_back(m->Now());
      DelayTicks(1);
      Log("priority " + std::to_string(priority[i]));
    };
  Run([] {
    KernelInit(1);
    for (int i = 0; i < 2; ++i) {
      go[i] = NewSemaphore(0, 0, 0, "go");
      Spawn(&delayer[i], priority[i], "delayer");
    }
    // Main is at 1, so each signal switches at once to its delayer, which notes the time and
    // starts its delay before main gives the next signal. That fixes go[0]'s task as the first to
    // delay.
    SignalSemaphore(go[0]);
    SignalSemaphore(go[1]);
    WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
    return 0;
  });
  ASSERT_EQ(started.size(), 2u);
  // Guards the premise: only delays of one tick begun at the same instant are sure to end on the
  // same tick. Without it the log could come out right merely because the tasks woke at different
  // times.
  EXPECT_EQ(started[0], started[1]);
  EXPECT_EQ(g_log, (std::vector<std::string>{"priority 6", "priority 2"}));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, SameTickTest,
                         ::testing::Values(std::pair{2, 6}, std::pair{6, 2}));

// A delay that nothing can come before ends inside the task's own call when
// the host runs ahead: it must leave the board as the round through the host
// and the event queue does, taken one event at a time. The tick interval
// changes while a delay is pending, and delays of one to three ticks meet the
// other task's on some ticks and not on others.
namespace delays {
// Points at the vector of the run in progress. It has to be set before Machine::Start, because the
// tasks write through it without a check.
std::vector<std::string>* log;
// With the kernel's events as a review counts them: a delay's end is one.
void Note(const char* who) {
  sim::Machine& m = *sim::Machine::CurrentOrNull();
  // Read straight after the delay returns, while the event that ended it is still the latest. The
  // names it readied are logged in their order, so a way of running that wakes the same tasks in
  // another order shows up as a difference.
  const sim::Kernel::EventInfo last = m.Kernel().LastEvent();
  std::string readied;
  for (const std::string& name : last.readied) readied += " " + name;
  log->push_back(std::string(who) + " " + std::to_string(m.Now()) + " tick " +
                 std::to_string(m.Kernel().TickCount()) + " event " +
                 std::to_string(m.Kernel().EventCount()) + (last.tick ? " tick" : " call ") +
                 last.call + readied);
}
void Quick(void*) {
  for (int i = 0; i < 40; ++i) {
    // The lengths go 1, 2, 3, 1 and so on: thirteen rounds of 6 ticks and a last delay of 1, 79
    // ticks in all.
    DelayTicks(1 + i % 3);
    Note("quick");
  }
}
int Main() {
  KernelInit(3);
  SetTickInterval(10000);
  SpawnTask(Quick, 5, 0, 0, nullptr, "quick");
  for (int i = 0; i < 8; ++i) {
    DelayTicks(7);
    Note("main");
    // After three delays of 7 ticks from tick 1, main is here at tick 22. quick also woke on tick
    // 22, ran first by its priority, and has just begun a 3-tick delay to tick 25, so the change
    // of interval falls in the middle of that delay.
    if (i == 2) SetTickInterval(4000);
  }
  WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
  return 0;
}
}  // namespace delays

// Told every hook, which takes every call its traced way.
struct SilentSink final : sim::TraceSink {
  void TaskCreated(const void*, const char*, int) override {}
  void TaskPriority(const void*, int, int) override {}
  void TaskStateChanged(const void*, sim::TaskState, const sim::Waker&, const char*, const void*,
                        const char*) override {}
  void KernelCall(const char*, const void*, const char*, long) override {}
  void SemaphoreCreated(const void*, const char*, int, int) override {}
  void SemaphoreCount(const void*, int) override {}
  void SemaphoreFreed(const void*) override {}
  void MailboxCreated(const void*, const char*, unsigned) override {}
  void MailboxFill(const void*, unsigned) override {}
  void InterruptEnter(int) override {}
  void InterruptLeave(int) override {}
  void KeyLost(int) override {}
};

// Runs the same program in three ways and compares whole logs: in one RunUntil, one event at a
// time, and with a trace sink attached. A note holds the time, tick count, event count and last
// event, so a shortcut that skips or adds an event fails even when the tasks wake at the right
// times.
TEST(KernelDelays, EndingInTheCallLeavesTheBoardAsTheRoundThroughTheHost) {
  constexpr sim::Nanos kEnd = 600 * sim::kMillisecond;
  enum Way { kAhead, kEventByEvent, kTraced };
  auto run = [&](Way way) {
    std::vector<std::string> log;
    delays::log = &log;
    sim::Machine machine;
    SilentSink sink;
    // Attached before Start, so that the creation of the first tasks and semaphores is traced too.
    if (way == kTraced) machine.Kernel().AddTraceSink(&sink);
    machine.Start(delays::Main);
    // Taking events singly keeps the host from running ahead. The loop stops when the next event
    // lies beyond kEnd, so the RunUntil below has no event left to take and just brings the clock
    // to kEnd, where the task tables are compared.
    if (way == kEventByEvent) {
      while (machine.NextEventTime() <= kEnd) machine.Step();
    }
    machine.RunUntil(kEnd);
    log.push_back(sim::TaskTable(machine.Kernel(), machine.Now()));
    return log;
  };
  const std::vector<std::string> ahead = run(kAhead);
  // 40 notes from quick, 8 from main and the closing task table. Without this check, runs that all
  // stopped early in the same way would still compare equal.
  ASSERT_EQ(ahead.size(), 40u + 8u + 1u);
  EXPECT_EQ(ahead, run(kEventByEvent));
  EXPECT_EQ(ahead, run(kTraced));
}

// Programs whose delays end inside their own call, each held to the ticking
// kernel on the same program and host inputs, and to what it must log.
namespace shortcut {
std::vector<std::string>* log;
// Made anew by Start for each machine. It wakes a program from outside where a case asks for that,
// and otherwise parks the tasks so that the program does not end.
SemaphoreHandle kick;
// The instant in ms, the tick count and how long the caller has been in its
// state, as the task table's "for" column counts it.
void Note(const char* what) {
  sim::Machine& m = *sim::Machine::CurrentOrNull();
  // The caller is the running task, so the loop below finds its entry. A task that has just woken
  // has a since equal to Now, which gives the "for 0" in the expected lines.
  sim::Nanos since = -1;
  for (const auto& t : m.Kernel().Tasks())
    if (t.state == sim::TaskState::kRunning) since = t.since;
  log->push_back(std::string(what) + " at " + std::to_string(m.Now() / sim::kMillisecond) +
                 " tick " + std::to_string(m.Kernel().TickCount()) + " for " +
                 std::to_string((m.Now() - since) / sim::kMillisecond));
}
int Start() {
  KernelInit(3);
  // Returns on the first tick, so the programs begin their real work at 10 ms with a tick count of
  // 1.
  SetTickInterval(10000);
  kick = NewSemaphore(kCountingSemaphore, 0, 0, "kick");
  return 0;
}
int ZeroDelayBetweenTicks() {
  Start();
  WaitSemaphore(kick);  // signalled at 23 ms
  // At 23 ms the last tick was number 2, at 20 ms. A zero delay must leave both the clock and the
  // count alone; the delay of one tick after it ends at 30 ms, on tick 3.
  DelayTicks(0);
  Note("zero");
  DelayTicks(1);
  Note("one");
  // Parks main for good: returning would end the program before the host has read the tick counts.
  WaitSemaphore(kick);
  return 0;
}
int OneTickLoop() {
  Start();
  Note("start");
  for (int i = 0; i < 4; ++i) {
    DelayTicks(1);
    Note("woke");
  }
  WaitSemaphore(kick);
  return 0;
}
void TwoTicks(void* name) {
  for (int i = 0; i < 3; ++i) {
    DelayTicks(2);
    Note(static_cast<const char*>(name));
  }
  WaitSemaphore(kick);
}
// Both tasks delay from tick 1 and wake together on ticks 3, 5 and 7. They are equally urgent, so
// a, which began each delay first, must also wake first each time.
int EqualPairs() {
  Start();
  SpawnTask(TwoTicks, 4, 0, 0, const_cast<char*>("a"), "a");
  SpawnTask(TwoTicks, 4, 0, 0, const_cast<char*>("b"), "b");
  WaitSemaphore(kick);
  return 0;
}
}  // namespace shortcut

struct ShortcutCase {
  const char* what;
  int (*main)();
  sim::Nanos kick_at;  // 0: none
  // When the host reads the tick count, in ms: first one period after the
  // last tick the board worked out.
  std::vector<int> look_at;
  // The notes of the tasks, followed by one "tick N" line for each entry of look_at.
  std::vector<std::string> expected;
};

class DelayShortcutTest : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(DelayShortcutTest, AsTheTickingKernel) {
  const ShortcutCase& c = GetParam();
  auto run = [&](bool ticking) {
    std::vector<std::string> log;
    shortcut::log = &log;
    // The program and host inputs stay the same between the two runs; this flag alone chooses the
    // kernel.
    sim::MachineConfig config;
    config.ticking_kernel = ticking;
    sim::Machine machine(config);
    machine.Start(c.main);
    if (c.kick_at) {
      machine.RunUntil(c.kick_at);
      SignalSemaphore(shortcut::kick);  // as an interrupt routine would
    }
    // The instants are absolute and must ascend. The count is read from the host while the tasks
    // are parked, so it has to be right although no task woke to bring it up to date: at 105 ms,
    // with 10 ms ticks, it is 10.
    for (int ms : c.look_at) {
      machine.RunUntil(ms * sim::kMillisecond);
      log.push_back("tick " + std::to_string(machine.Kernel().TickCount()));
    }
    return log;
  };
  const std::vector<std::string> tickless = run(false);
  // Held to the written list as well as to the ticking kernel, since two kernels wrong in the same
  // way would still agree with each other.
  EXPECT_EQ(tickless, c.expected);
  EXPECT_EQ(tickless, run(true));
}

// The first look_at of each case is worked out from its last wake. In the first case main last
// wakes at 30 ms on tick 3, so the host looks at 40 ms and must see tick 4.
INSTANTIATE_TEST_SUITE_P(
    Programs, DelayShortcutTest,
    ::testing::Values(
        ShortcutCase{"zero_delay_between_ticks", shortcut::ZeroDelayBetweenTicks,
                     23 * sim::kMillisecond, {40, 105},
                     {"zero at 23 tick 2 for 0", "one at 30 tick 3 for 0", "tick 4", "tick 10"}},
        ShortcutCase{"one_tick_loop", shortcut::OneTickLoop, 0, {60, 105},
                     {"start at 10 tick 1 for 0", "woke at 20 tick 2 for 0",
                      "woke at 30 tick 3 for 0", "woke at 40 tick 4 for 0",
                      "woke at 50 tick 5 for 0", "tick 6", "tick 10"}},
        ShortcutCase{"equal_pair_of_two_tick_loops", shortcut::EqualPairs, 0, {80, 105},
                     {"a at 30 tick 3 for 0", "b at 30 tick 3 for 0", "a at 50 tick 5 for 0",
                      "b at 50 tick 5 for 0", "a at 70 tick 7 for 0", "b at 70 tick 7 for 0",
                      "tick 8", "tick 10"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(KernelTest, EventsDueByTheEndOfADelayGoFirst) {
  static sim::Machine* m;
  m = &machine;
  for (sim::Nanos at : {15 * sim::kMillisecond, 30 * sim::kMillisecond})
    machine.Events().At(at, [at] { Log("event " + std::to_string(at / sim::kMillisecond)); });
  // The delays end at 20, 30 and 40 ms. The event at 15 ms lies inside the first delay, and the
  // one at 30 ms falls on the very instant the second ends; it must still run before the task
  // does.
  Run([] {
    KernelInit(3);
    SetTickInterval(10000);
    for (int i = 0; i < 3; ++i) {
      DelayTicks(1);
      Log("task " + std::to_string(m->Now() / sim::kMillisecond));
    }
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"event 15", "task 20", "event 30", "task 30",
                                             "task 40"}));
}

TEST_F(KernelTest, FreeSemaphoreNullsTheVariable) {
  static SemaphoreHandle s;
  Run([] {
    KernelInit(3);
    s = NewSemaphore(0, 0, 0, "s");
    FreeSemaphore(&s);
    // The exit code carries the result out of the main routine: 0 if the variable was nulled, 1 if
    // not.
    return s == nullptr ? 0 : 1;
  });
  EXPECT_EQ(machine.ExitCode(), 0);
}

// The FPU's control words belong to the context, as its registers do.
TEST_F(KernelTest, EachTaskKeepsItsOwnRoundingMode) {
  static SemaphoreHandle s, never;
  static Body upward{[] {
    std::fesetround(FE_UPWARD);
    WaitSemaphore(s);
    Log(std::fegetround() == FE_UPWARD ? "upward kept" : "upward lost");
  }};
  static Body other{[] {
    // This task starts while the upward task is blocked with its mode still set, so it shows
    // whether a switch leaks that mode into a new task.
    Log(std::fegetround() == FE_TONEAREST ? "to nearest" : "upward leaked");
    SignalSemaphore(s);  // the upward task is more urgent and runs now
  }};
  Run([] {
    KernelInit(3);
    s = NewSemaphore(0, 0, 0, "s");
    never = NewSemaphore(0, 0, 0, "never");
    Spawn(&upward, 5, "upward");
    Spawn(&other, 4, "other");
    WaitSemaphore(never);
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"to nearest", "upward kept"}));
  // The upward task never restores its mode, so the test's own thread must also come back
  // unchanged, or later tests would round differently.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(KernelTest, MainReturnEndsTheProgramWithItsCode) {
  static Body forever{[] {
    for (;;) {
      DelayTicks(1);
      Log("tick");
    }
  }};
  Run([] {
    KernelInit(3);
    SetTickInterval(10000);
    Spawn(&forever, 4, "forever");
    // forever has already run, up to its first DelayTicks. Main returns before that delay is over,
    // so "tick" must never be logged.
    return 7;
  });
  EXPECT_TRUE(machine.Ended());
  EXPECT_EQ(machine.ExitCode(), 7);
  EXPECT_TRUE(g_log.empty());
  machine.RunUntil(sim::kSecond);
  EXPECT_TRUE(g_log.empty()) << "no task runs once the main routine returned";
  EXPECT_NE(machine.Screen().DumpUtf8().find("Program terminated, exit code: 7"),
            std::string::npos);
}

// ---------------------------------------------------------------- faults

struct FatalCase {
  const char* what;
  std::function<void()> misuse;  // runs in task "culprit"
  const char* message;
};

// Created by the main routine of each case before the culprit is spawned, so a misuse finds it
// free and with no owner.
SemaphoreHandle g_lock;
// p points at a std::function that must stay alive while the task runs. The "priority" case passes
// a null pointer, which is never used, because that SpawnTask is refused before a task exists.
void Culprit(void* p) { (*static_cast<std::function<void()>*>(p))(); }

class KernelFatalTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(KernelFatalTest, EndsWithCodeOneNamingTheTask) {
  const FatalCase& c = GetParam();
  sim::Machine machine;
  // Static because the main routine below captures nothing and passes its address on to the task.
  static std::function<void()> misuse;
  misuse = c.misuse;
  machine.Start([] {
    KernelInit(3);
    g_lock = NewSemaphore(1, 1, 0, "logObjSem");
    // The culprit outranks main, so the misuse happens inside this call. Should the kernel let it
    // pass, main would go on to return 0, and the check for exit code 1 would fail.
    SpawnTask(Culprit, 4, 0, 0, &misuse, "culprit");
    return 0;
  });
  machine.Settle();
  ASSERT_TRUE(machine.Ended());
  EXPECT_EQ(machine.ExitCode(), 1);
  EXPECT_NE(machine.FatalMessage().find("task \"culprit\""), std::string::npos)
      << machine.FatalMessage();
  EXPECT_NE(machine.FatalMessage().find(c.message), std::string::npos)
      << machine.FatalMessage();
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, KernelFatalTest,
    ::testing::Values(
        FatalCase{"priority", [] { SpawnTask(Culprit, 65, 0, 0, nullptr, "x"); },
                  "priority 65 outside 1 to 64"},
        FatalCase{"kind", [] { NewSemaphore(2, 0, 0, "k"); }, "bad kind 2"},
        FatalCase{"initial", [] { NewSemaphore(1, 0, 0, "k"); },
                  "bad initial value 0"},
        FatalCase{"handle",
                  [] {
                    SemaphoreHandle s = NewSemaphore(0, 0, 0, "s");
                    // FreeSemaphore nulls the variable it is given, so a copy is needed to have a
                    // handle that is stale rather than null.
                    SemaphoreHandle copy = s;
                    FreeSemaphore(&s);
                    SignalSemaphore(copy);
                  },
                  "bad semaphore handle"},
        FatalCase{"non-owner", [] { SignalSemaphore(g_lock); },
                  "released by a non-owner"},
        FatalCase{"owner again",
                  [] {
                    WaitSemaphore(g_lock);
                    WaitSemaphore(g_lock);
                  },
                  "awaited again by its owner"},
        FatalCase{"bad mailbox",
                  [] {
                    // The address of a local char stands in for a pointer that never came from
                    // NewMailbox.
                    char c = 0;
                    MailboxPut(reinterpret_cast<MailboxHandle>(&c), &c);
                  },
                  "bad mailbox handle"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in the name of a parameterised
      // test, so "non-owner" becomes "non_owner". The cast below is needed because isalnum is
      // undefined for negative char values.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// KernelInit's priority: the ends of the range run, one past either end is
// fatal and names the main routine.
class KernelInitPriority : public ::testing::TestWithParam<int> {};

TEST_P(KernelInitPriority, InsideTheRangeOnly) {
  static int priority;
  priority = GetParam();
  sim::Machine machine;
  machine.Start([] {
    KernelInit(priority);
    // Differs from the 1 of a fatal error and from a plain 0, so it proves that the routine got
    // past KernelInit.
    return 5;
  });
  machine.Settle();
  ASSERT_TRUE(machine.Ended());
  if (priority >= 1 && priority <= 64) {
    EXPECT_EQ(machine.ExitCode(), 5) << machine.FatalMessage();
    return;
  }
  EXPECT_EQ(machine.ExitCode(), 1);
  EXPECT_NE(machine.FatalMessage().find("main routine"), std::string::npos)
      << machine.FatalMessage();
  EXPECT_NE(machine.FatalMessage().find("KernelInit: priority " + std::to_string(priority) +
                                        " outside 1 to 64"),
            std::string::npos)
      << machine.FatalMessage();
}

INSTANTIATE_TEST_SUITE_P(EndsOfTheRange, KernelInitPriority, ::testing::Values(0, 1, 64, 65),
                         [](const auto& info) { return "Priority" + std::to_string(info.param); });

// ------------------------------------------------------------ interrupts

SemaphoreHandle g_irq_sem;
// EndOfInterrupt(5) clears the line's in-service mark at the interrupt controller. Until that is
// done, the controller holds back further interrupts of the same or lower priority.
void SignalingRoutine() {
  EnableInterrupts();
  SignalSemaphore(g_irq_sem);
  EndOfInterrupt(5);
}
// Has no EndOfInterrupt, because the wait is fatal and control does not get past it.
void WaitingRoutine() { WaitSemaphore(g_irq_sem); }

TEST_F(KernelTest, InterruptRoutineWakesATaskWhileTheCpuIdles) {
  static Body waiter{[] {
    for (;;) {
      WaitSemaphore(g_irq_sem);
      Log("woken");
    }
  }};
  Run([] {
    KernelInit(3);
    EnablePreemption();
    g_irq_sem = NewSemaphore(0, 0, 0, "knapSwitch");
    HookIrq(5, SignalingRoutine);
    UnmaskIrq(5);
    Spawn(&waiter, 4, "waiter");
    WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
    return 0;
  });
  // Raised while both tasks are blocked, so the signal has to start the waiter from an idle CPU.
  // The waiter loops, so an interrupt delivered twice would log "woken" twice.
  machine.RaiseInterrupt(5);
  machine.Settle();
  EXPECT_EQ(g_log, (std::vector<std::string>{"woken"}));
  EXPECT_FALSE(machine.Pic().InService(5));
  EXPECT_TRUE(machine.InterruptsEnabled());
}

TEST_F(KernelTest, PendingLineUnmaskedInATaskRunsAtOnceAndSwitchesOnReturn) {
  static Body waiter{[] {
    WaitSemaphore(g_irq_sem);
    Log("waiter woke");
    WaitSemaphore(g_irq_sem);
  }};
  static sim::Machine* m;
  m = &machine;
  Run([] {
    KernelInit(3);
    EnablePreemption();
    g_irq_sem = NewSemaphore(0, 0, 0, "knapSwitch");
    HookIrq(5, SignalingRoutine);
    Spawn(&waiter, 4, "waiter");
    m->RaiseInterrupt(5);  // held: the line is masked
    Log("unmask");
    // Delivers the interrupt that was held. Its signal readies the waiter, at 4, which runs before
    // main, at 3, gets back from this call, so "waiter woke" comes before "after unmask".
    UnmaskIrq(5);
    Log("after unmask");
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"unmask", "waiter woke", "after unmask"}));
}

TEST_F(KernelTest, WaitInAnInterruptRoutineIsFatal) {
  Run([] {
    KernelInit(3);
    g_irq_sem = NewSemaphore(0, 0, 0, "knapSwitch");
    HookIrq(5, WaitingRoutine);
    UnmaskIrq(5);
    WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
    return 0;
  });
  machine.RaiseInterrupt(5);
  machine.Settle();
  EXPECT_EQ(machine.ExitCode(), 1);
  EXPECT_NE(machine.FatalMessage().find("interrupt routine of IRQ 5"), std::string::npos)
      << machine.FatalMessage();
  EXPECT_NE(machine.FatalMessage().find("WaitSemaphore in an interrupt routine"),
            std::string::npos);
}

// The same misuses from a routine that interrupted a running task, whose
// context the checks must not take for the routine's own.
namespace interrupted {
SemaphoreHandle held;  // a lock the interrupted task holds
MailboxHandle full;    // one slot, filled by the interrupted task
void (*misuse)();
// Sets up the state in which a mix-up would show: this task owns the lock and has filled the
// mailbox when the routine interrupts it. A check that took the routine for this task would let it
// release the lock. The closing Log is reached only if the routine returns, and the test expects
// an empty log.
void Culprit(void*) {
  WaitSemaphore(held);
  char c = 1;
  MailboxPut(full, &c);
  HookIrq(5, misuse);
  UnmaskIrq(5);
  sim::Machine::Current().RaiseInterrupt(5);  // taken at once
  Log("returned to the task");
}
}  // namespace interrupted

struct RoutineMisuse {
  const char* what;
  void (*routine)();
  const char* message;
};

class InterruptedTaskMisuseTest : public ::testing::TestWithParam<RoutineMisuse> {};

TEST_P(InterruptedTaskMisuseTest, IsFatalNamingTheRoutine) {
  // This suite does not use the KernelTest fixture, so it has to clear the shared log itself.
  g_log.clear();
  interrupted::misuse = GetParam().routine;
  sim::Machine machine;
  machine.Start([] {
    KernelInit(3);
    interrupted::held = NewSemaphore(kResourceSemaphore, 1, 0, "held");
    interrupted::full = NewMailbox(1, 1, "full");
    SpawnTask(interrupted::Culprit, 4, 0, 0, nullptr, "culprit");
    return 0;
  });
  machine.Settle();
  ASSERT_TRUE(machine.Ended());
  EXPECT_EQ(machine.ExitCode(), 1);
  EXPECT_EQ(g_log, std::vector<std::string>{});
  EXPECT_NE(machine.FatalMessage().find("interrupt routine of IRQ 5"), std::string::npos)
      << machine.FatalMessage();
  EXPECT_NE(machine.FatalMessage().find(GetParam().message), std::string::npos)
      << machine.FatalMessage();
}

// The get case is fatal although the mailbox holds an item and the call would not have to block,
// whereas the message for a put speaks of a full mailbox. The wait case must be blamed on the
// routine, not reported as a lock awaited again by its owner.
INSTANTIATE_TEST_SUITE_P(
    Routines, InterruptedTaskMisuseTest,
    ::testing::Values(
        RoutineMisuse{"wait", [] { WaitSemaphore(interrupted::held); },
                      "WaitSemaphore in an interrupt routine"},
        RoutineMisuse{"get",
                      [] {
                        char c;
                        MailboxGet(interrupted::full, &c);
                      },
                      "MailboxGet in an interrupt routine"},
        RoutineMisuse{"put_on_full",
                      [] {
                        char c = 2;
                        MailboxPut(interrupted::full, &c);
                      },
                      "MailboxPut on a full mailbox in an interrupt routine"},
        RoutineMisuse{"release_the_tasks_lock", [] { SignalSemaphore(interrupted::held); },
                      "lock \"held\" released by a non-owner"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

namespace {

#ifndef BOARDCTL_SANITIZED  // AddressSanitizer reports overruns itself
int Deep(int depth) {
  // volatile keeps the compiler from dropping the array, so each level uses at least 256 bytes.
  // The depth limit of 100000 allows more than 25 MB of stack before the recursion gives up, and
  // the addition after the inner call keeps it from becoming a loop.
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth > 100000) return frame[0];
  return Deep(depth + 1) + frame[0];  // not a tail call
}
void DeepTask(void*) { Deep(0); }

// An overrun ends the whole process with code 1 instead of just ending the machine, so the machine
// is built and run inside EXPECT_EXIT, in a child process whose error output is matched.
TEST(KernelStack, OverrunIsCaughtAndNamesTheTask) {
  EXPECT_EXIT(
      {
        sim::Machine m;
        m.Start([] {
          KernelInit(3);
          SpawnTask(DeepTask, 4, 0, 0, nullptr, "Proc_Deep");
          return 0;
        });
        m.Settle();
      },
      ::testing::ExitedWithCode(1),
      "Fatal error in task \"Proc_Deep\": stack overflow");
}
#endif

}  // namespace

namespace {

// A task frame whose destructor calls the platform as the machine goes.
bool g_released, g_late_ran;
// The flag is set after the kernel call, so it proves both that the frame was unwound and that
// SignalSemaphore returned during teardown.
struct Releases {
  ~Releases() {
    SignalSemaphore(g_irq_sem);
    g_released = true;
  }
};
void HoldsAnObject(void*) {
  Releases r;
  WaitSemaphore(g_irq_sem);
}
void RunsLate(void*) { g_late_ran = true; }

// holder, at 4, runs at once and blocks with a live object in its frame; late, at 2, is below main
// and never gets the CPU. Ending the program leaves holder's frame as it is, so g_released is
// still false after Settle. Leaving the inner block destroys the machine, and that is what unwinds
// it.
TEST(KernelTeardown, BlockedTasksUnwindAndUnstartedOnesNeverRun) {
  g_released = g_late_ran = false;
  {
    sim::Machine m;
    m.Start([] {
      KernelInit(3);
      g_irq_sem = NewSemaphore(0, 0, 0, "s");
      SpawnTask(HoldsAnObject, 4, 0, 0, nullptr, "holder");
      SpawnTask(RunsLate, 2, 0, 0, nullptr, "late");
      return 0;  // the end of the program, before "late" ever runs
    });
    m.Settle();
    ASSERT_TRUE(m.Ended());
    EXPECT_FALSE(g_released);
  }
  EXPECT_TRUE(g_released);
  EXPECT_FALSE(g_late_ran);
}

// On Linux /proc/self/maps has one line for each memory mapping of the process, so a stack that is
// mapped on its own and not given back raises the count.
std::size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

// Each task runs at once and ends: its stack must go as it does, not with
// the machine.
void EndsAtOnce(void*) {}

TEST(KernelTeardown, EndedTasksGiveTheirStacksBack) {
  constexpr int kTasks = 400;
  static std::size_t before, after;
  sim::Machine m;
  m.Start([] {
    KernelInit(3);
    // Runs one task before the first count, so that whatever is mapped on first use is not
    // mistaken for a leak.
    SpawnTask(EndsAtOnce, 4, 0, 0, nullptr, "first");
    before = MappingCount();
    for (int i = 0; i < kTasks; ++i)
      SpawnTask(EndsAtOnce, 4, 0, 0, nullptr, "short");
    after = MappingCount();
    return 0;
  });
  m.Settle();
  ASSERT_TRUE(m.Ended());
  // Some slack is left for mappings made for other reasons: up to 99 more are allowed, while 400
  // stacks kept as separate mappings would go far past that.
  EXPECT_LT(after, before + kTasks / 4);
}

}  // namespace

// ------------------------------------------------- task table and deadlocks

#include "sim/task_table.h"
#include "platform/keyboard.h"

namespace {

// Two tasks take two locks in opposite order, each pausing a tick between.
SemaphoreHandle g_first, g_second, g_never;
Body g_forward{[] {
  WaitSemaphore(g_first);
  // Lets backward take its first lock. Without the pause forward would take both locks and finish
  // before the equally urgent backward had run, and no cycle would form.
  DelayTicks(1);
  WaitSemaphore(g_second);
}};
Body g_backward{[] {
  WaitSemaphore(g_second);
  DelayTicks(1);
  WaitSemaphore(g_first);
}};

int CrossedLocks() {
  KernelInit(3);
  g_first = NewSemaphore(kResourceSemaphore, 1, 0, "first");
  g_second = NewSemaphore(kResourceSemaphore, 1, 0, "second");
  g_never = NewSemaphore(kCountingSemaphore, 0, 0, "never");
  Spawn(&g_forward, 5, "forward");
  Spawn(&g_backward, 5, "backward");
  // Keeps the program from ending, and gives the report a blocked task that is not part of the
  // cycle.
  WaitSemaphore(g_never);
  return 0;
}

}  // namespace

TEST_F(KernelTest, CrossedLocksAreADeadlockNamingTheCycle) {
  Run(CrossedLocks);
  // No event is due any more, so the board has come to rest and both tasks are past their delays
  // and in their second wait.
  ASSERT_EQ(machine.NextEventTime(), sim::kNever);
  // The false says the board is not known to be idle. A cycle of locks is reported all the same,
  // since each lock can be released only by an owner that is itself blocked in the cycle.
  const std::string report = sim::DeadlockReport(machine.Kernel(), false);
  EXPECT_NE(report.find("cycle of locks: \"forward\" waits for lock \"second\" held by "
                        "\"backward\"; \"backward\" waits for lock \"first\" held by "
                        "\"forward\"\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  \"main\" waits for semaphore \"never\"\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  \"backward\" waits for lock \"first\" held by \"forward\", which waits "
                        "for lock \"second\" held by \"backward\" (a cycle)\n"),
            std::string::npos)
      << report;

  const std::string table = sim::TaskTable(machine.Kernel(), machine.Now());
  EXPECT_NE(table.find("  2  forward        5/5     blocked"), std::string::npos) << table;
  EXPECT_NE(table.find("  1  main           3/3     blocked"), std::string::npos) << table;
  const std::string objects = sim::KernelObjectsTable(machine.Kernel());
  EXPECT_NE(objects.find("first            lock            0  \"forward\"        \"backward\""),
            std::string::npos)
      << objects;
}

TEST_F(KernelTest, ABoardStuckOnlyWithoutKeysToWaitForIsADeadlockWhenIdle) {
  // Every task blocked on a semaphore that nothing will signal.
  Run([] {
    KernelInit(3);
    g_never = NewSemaphore(kCountingSemaphore, 0, 0, "never");
    WaitSemaphore(g_never);
    return 0;
  });
  // With true the board counts as idle, and a wait that nothing can end is a deadlock.
  EXPECT_NE(sim::DeadlockReport(machine.Kernel(), true), "");
  // While something may still fire, a counting semaphore may yet be signalled.
  EXPECT_EQ(sim::DeadlockReport(machine.Kernel(), false), "");
}

// An idle board is stuck only if nothing can free a blocked task: no key it
// waits for, and no interrupt routine (other than the keyboard driver's) on
// a line that reaches the CPU, since any routine may signal any semaphore.
namespace idle {
void Ends(void*) {}
// None of the idle boards raises an interrupt, so this never runs there. What counts is that it is
// hooked, and whether its line can reach the CPU.
void SignalsTheButton() {
  SignalSemaphore(g_irq_sem);
  EndOfInterrupt(5);
}
int Start() {
  KernelInit(3);
  g_never = NewSemaphore(kCountingSemaphore, 0, 0, "never");
  g_irq_sem = NewSemaphore(kCountingSemaphore, 0, 0, "knapSwitch");
  return 0;
}
int Stuck() {
  Start();
  WaitSemaphore(g_never);
  return 0;
}
// A task that has ended must not be taken for one that could still signal.
int StuckAfterATaskEnded() {
  Start();
  SpawnTask(Ends, 4, 0, 0, nullptr, "ends");
  WaitSemaphore(g_never);
  return 0;
}
int StuckWithTheKeyboardOnly() {
  Start();
  KeyboardInit();
  WaitSemaphore(g_never);
  return 0;
}
int WaitsForTheButton() {
  Start();
  HookIrq(5, SignalsTheButton);
  UnmaskIrq(5);
  WaitSemaphore(g_irq_sem);
  return 0;
}
// IRQ 5 has a routine but is never unmasked, so it cannot interrupt the CPU and the wait is
// hopeless.
int ButtonMasked() {
  Start();
  HookIrq(5, SignalsTheButton);
  WaitSemaphore(g_irq_sem);
  return 0;
}
int SlaveLineBehindAMaskedCascade() {
  Start();
  HookIrq(10, SignalsTheButton);
  UnmaskIrq(10);
  MaskIrq(2);
  WaitSemaphore(g_irq_sem);
  return 0;
}
int SlaveLineThroughTheCascade() {
  Start();
  HookIrq(10, SignalsTheButton);
  UnmaskIrq(10);
  UnmaskIrq(2);
  WaitSemaphore(g_irq_sem);
  return 0;
}
}  // namespace idle

struct IdleCase {
  const char* what;
  int (*main)();
  bool stuck;
};

class IdleBoardTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleBoardTest, IsStuckOnlyIfNothingCanWakeIt) {
  sim::Machine machine;
  machine.Start(GetParam().main);
  machine.RunUntil(sim::kSecond);
  // The verdict for an idle board makes sense only once no event is due, so this is asserted
  // before the report is read.
  ASSERT_EQ(machine.NextEventTime(), sim::kNever);
  const std::string report = sim::DeadlockReport(machine.Kernel(), true);
  EXPECT_EQ(report.empty(), !GetParam().stuck) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, IdleBoardTest,
    ::testing::Values(IdleCase{"stuck", idle::Stuck, true},
                      IdleCase{"stuck_after_a_task_ended", idle::StuckAfterATaskEnded, true},
                      IdleCase{"stuck_with_the_keyboard_only", idle::StuckWithTheKeyboardOnly, true},
                      IdleCase{"waits_for_the_button", idle::WaitsForTheButton, false},
                      IdleCase{"button_masked", idle::ButtonMasked, true},
                      IdleCase{"slave_line_behind_a_masked_cascade",
                               idle::SlaveLineBehindAMaskedCascade, true},
                      IdleCase{"slave_line_through_the_cascade", idle::SlaveLineThroughTheCascade,
                               false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(KernelTest, WaitingForAKeyIsNoDeadlock) {
  // A single blocked task that a key can wake is enough to clear the whole board, although main
  // waits on a semaphore nobody signals.
  static Body reader{[] { KeyboardGetKey(); }};
  Run([] {
    KernelInit(3);
    KeyboardInit();
    g_never = NewSemaphore(kCountingSemaphore, 0, 0, "never");
    Spawn(&reader, 4, "reader");
    SetTickInterval(10000);
    DelayTicks(5);
    WaitSemaphore(g_never);
    return 0;
  });
  EXPECT_EQ(sim::DeadlockReport(machine.Kernel(), true), "");
  const std::string table = sim::TaskTable(machine.Kernel(), machine.Now());
  // reader was spawned before the first tick and has been blocked since time 0, hence a full
  // second at the end of the run.
  EXPECT_NE(table.find("reader         4/4     blocked     1.000000 s  a key (semaphore "
                       "\"keyboard\")"),
            std::string::npos)
      << table;
}

TEST_F(KernelTest, TheTableTellsADelaysWakeAndHowLongItHasWaited) {
  machine.Start([] {
    KernelInit(3);
    SetTickInterval(10000);  // 10 ms
    DelayTicks(100);
    return 0;
  });
  machine.RunUntil(300 * sim::kMillisecond);
  const std::string table = sim::TaskTable(machine.Kernel(), machine.Now());
  EXPECT_NE(table.find("virtual time 0.300000 s\n"), std::string::npos) << table;
  // SetTickInterval returns at 10 ms, so 100 ticks of 10 ms end at 1.010 s, and at 300 ms the task
  // has been delayed for 290 ms.
  EXPECT_NE(table.find("main           3/3     delayed     0.290000 s  delay until 1.010000 s"),
            std::string::npos)
      << table;
}

namespace {
// Logs whether the deadlock check's quick answer sees a task on a held lock.
void LookForLockWaiters(const char* who) {
  // The answer covers the whole kernel, not just the calling task or one lock.
  const bool any = sim::Machine::Current().Kernel().AnyWaitsOnHeldLock();
  Log(std::string(who) + (any ? " sees a waiter" : " sees none"));
}
}  // namespace

// That answer follows a lock handed from waiter to waiter, the most urgent
// first, until the last waiter takes it.
TEST_F(KernelTest, WaitingOnAHeldLockIsSeenUntilTheLastWaiterTakesIt) {
  static SemaphoreHandle lock;
  static Body low{[] {
    WaitSemaphore(lock);
    LookForLockWaiters("low");
    SignalSemaphore(lock);
  }};
  static Body high{[] {
    WaitSemaphore(lock);
    LookForLockWaiters("high");
    SignalSemaphore(lock);
  }};
  Run([] {
    KernelInit(3);
    lock = NewSemaphore(kResourceSemaphore, 1, 0, "lock");
    WaitSemaphore(lock);
    LookForLockWaiters("main");
    Spawn(&low, 4, "low");
    Spawn(&high, 5, "high");
    LookForLockWaiters("main");
    // Everything else happens inside this call. The lock goes to high, at 5, while low still
    // waits, so high sees a waiter; high's release passes it to low, which sees none. Main looks
    // again only when both tasks have ended.
    SignalSemaphore(lock);
    LookForLockWaiters("main");
    return 0;
  });
  EXPECT_EQ(g_log, (std::vector<std::string>{"main sees none", "main sees a waiter",
                                             "high sees a waiter", "low sees none",
                                             "main sees none"}));
  EXPECT_TRUE(machine.Ended());
}
