// Watchers side by side: every hook tells each of its observers, and a
// removal takes only its own, also from inside a notification.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "sim/disk.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/observers.h"
#include "sim/pit8254.h"
#include "sim/port_bus.h"

namespace {

// "a1": who was told of which event. Appended rather than concatenated,
// which g++ 12 at -O3 takes for an overlapping copy (-Wrestrict).
std::string Told(char who, int event) {
  std::string told(1, who);
  told.append(std::to_string(event));
  return told;
}

TEST(Observers, ChangesDuringANotificationTakeEffectWithTheNext) {
  sim::Observers<int> observers;
  std::vector<std::string> log;
  int b = 0, c = 0, d = 0;
  const int a = observers.Add([&](int event) {
    log.push_back(Told('a', event));
    if (event == 1) {
      observers.Remove(a);  // itself, while it runs
      observers.Remove(c);  // one not yet told: not told of this one either
      d = observers.Add([&](int e) { log.push_back(Told('d', e)); });
    }
  });
  b = observers.Add([&](int event) { log.push_back(Told('b', event)); });
  c = observers.Add([&](int event) { log.push_back(Told('c', event)); });
  observers.Notify(1);
  observers.Notify(2);
  observers.Remove(a);  // gone already
  observers.Remove(b);
  observers.Notify(3);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "b2", "d2", "d3"}));
  observers.Remove(d);
  EXPECT_TRUE(observers.Empty());
}

TEST(Observers, AnObserverThatThrowsLeavesTheListWhole) {
  sim::Observers<int> observers;
  int told = 0;
  int first = 0;
  first = observers.Add([&](int) {
    observers.Remove(first);
    throw 7;
  });
  const int second = observers.Add([&](int) { ++told; });
  EXPECT_THROW(observers.Notify(0), int);
  observers.Notify(0);
  EXPECT_EQ(told, 1);
  observers.Remove(second);
  EXPECT_TRUE(observers.Empty());
}

// A board with a memory disk and a PIT of its own, and each hook as a
// registration, its removal and one thing for it to tell.
struct Board {
  sim::Disk disk{sim::Disk::Kind::kMemory};
  sim::Machine machine{{}, &disk};
  sim::Pit8254Model pit{{nullptr, nullptr, nullptr}};
  std::uint8_t switches = 0;
};

struct Hook {
  const char* name;
  std::function<int(Board&, std::function<void()>)> add;
  std::function<void(Board&, int)> remove;
  std::function<void(Board&)> fire;
};

template <typename Event, typename Add>
std::function<int(Board&, std::function<void()>)> Counting(Add add) {
  return [add](Board& b, std::function<void()> told) {
    return add(b, [told](const Event&) { told(); });
  };
}

void WriteAFile(Board& b) {
  FileHandle f = b.disk.Open("a.txt", FileMode::kAppend);
  b.disk.Write(f, "x", 1);
  b.disk.Close(f);
}

const Hook kHooks[] = {
    {"disk writes",
     Counting<sim::DiskWrite>([](Board& b, auto fn) { return b.disk.AddWriteObserver(fn); }),
     [](Board& b, int id) { b.disk.RemoveWriteObserver(id); }, WriteAFile},
    {"disk changes",
     Counting<sim::Disk::Change>([](Board& b, auto fn) { return b.disk.AddChangeObserver(fn); }),
     [](Board& b, int id) { b.disk.RemoveChangeObserver(id); }, WriteAFile},
    {"counts set",
     Counting<sim::CountSet>([](Board& b, auto fn) { return b.pit.AddCountObserver(fn); }),
     [](Board& b, int id) { b.pit.RemoveCountObserver(id); },
     [](Board& b) { b.pit.WriteControl(0x30, 0); }},
    {"card changes",
     Counting<sim::CardChange>([](Board& b, auto fn) { return b.machine.Card().AddObserver(fn); }),
     [](Board& b, int id) { b.machine.Card().RemoveObserver(id); },
     [](Board& b) { b.machine.Card().SetSwitches(++b.switches); }},
    {"keys typed",
     Counting<sim::KeyTyped>([](Board& b, auto fn) { return b.machine.Keyboard().AddObserver(fn); }),
     [](Board& b, int id) { b.machine.Keyboard().RemoveObserver(id); },
     [](Board& b) { b.machine.Keyboard().TypeChar('a'); }},
    {"port accesses",
     Counting<sim::PortAccess>([](Board& b, auto fn) { return b.machine.Ports().AddObserver(fn); }),
     [](Board& b, int id) { b.machine.Ports().RemoveObserver(id); },
     [](Board& b) { b.machine.Ports().Out(sim::IoCard::kLedSwitchPort, 0x0F); }},
};

TEST(Hooks, TwoWatchersAreBothToldAndEachLeavesAlone) {
  for (const Hook& hook : kHooks) {
    SCOPED_TRACE(hook.name);
    Board b;
    int first = 0, second = 0;
    const int first_id = hook.add(b, [&] { ++first; });
    const int second_id = hook.add(b, [&] { ++second; });
    hook.fire(b);
    const int each = second;
    ASSERT_GT(each, 0);
    EXPECT_EQ(first, each);
    hook.remove(b, first_id);
    hook.fire(b);
    EXPECT_EQ(first, each);
    EXPECT_EQ(second, 2 * each);
    hook.remove(b, second_id);
    hook.fire(b);
    EXPECT_EQ(second, 2 * each);
  }
}

}  // namespace
