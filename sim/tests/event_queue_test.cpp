// The event queue on its own: the order events fire in, whichever way they
// were scheduled, and cancelling from anywhere in the heap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/event_queue.h"

namespace {

class EventQueueTest : public ::testing::Test {
 protected:
  // Fires everything, moving the clock from event to event.
  void RunAll() {
    while (queue.NextTime() != sim::kNever) {
      queue.AdvanceTo(queue.NextTime());
      while (queue.FireOneDue()) {
      }
    }
  }
  // A plain callback that logs its tag with the instant.
  struct Tag {
    EventQueueTest* test;
    std::string name;
  };
  static void Log(void* arg) {
    auto* tag = static_cast<Tag*>(arg);
    tag->test->fired.push_back(tag->name + "@" + std::to_string(tag->test->queue.Now()));
  }
  sim::EventQueue::Id Plain(sim::Nanos t, Tag& tag) { return queue.At(t, Log, &tag); }
  sim::EventQueue::Id Held(sim::Nanos t, const std::string& name) {
    return queue.At(t, [this, name] { fired.push_back(name + "@" + std::to_string(queue.Now())); });
  }

  sim::EventQueue queue;
  std::vector<std::string> fired;
};

TEST_F(EventQueueTest, EqualInstantsFireInTheOrderScheduledWhicheverKind) {
  Tag a{this, "a"}, c{this, "c"}, e{this, "e"};
  Held(20, "x");
  Plain(10, a);
  Held(10, "b");
  Plain(10, c);
  Held(5, "early");
  Held(10, "d");
  Plain(10, e);
  RunAll();
  EXPECT_EQ(fired, (std::vector<std::string>{"early@5", "a@10", "b@10", "c@10", "d@10",
                                             "e@10", "x@20"}));
}

TEST_F(EventQueueTest, CancelRemovesOnlyThatEventFromAnywhereInTheHeap) {
  // Enough events that the cancelled ones sit at the top, inside and at the
  // bottom of the heap.
  std::vector<Tag> tags;
  tags.reserve(12);
  std::vector<sim::EventQueue::Id> ids;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    tags.push_back({this, std::string("p").append(n)});
    ids.push_back(i % 2 ? Plain(100 - 5 * i, tags.back()) : Held(100 - 5 * i, std::string("h").append(n)));
  }
  queue.Cancel(ids[11]);  // the earliest, on top
  queue.Cancel(ids[4]);   // a held function, inside
  queue.Cancel(ids[0]);   // the latest
  queue.Cancel(ids[4]);   // again: nothing more goes
  RunAll();
  EXPECT_EQ(fired, (std::vector<std::string>{"h10@50", "p9@55", "h8@60", "p7@65", "h6@70",
                                             "p5@75", "p3@85", "h2@90", "p1@95"}));
  queue.Cancel(ids[1]);  // fired already: no matter
  EXPECT_TRUE(queue.Empty());
}

TEST_F(EventQueueTest, AnEventMayScheduleAndCancelOthersAsItRuns) {
  sim::EventQueue::Id doomed = 0;
  queue.At(10, [&] {
    fired.push_back("first@" + std::to_string(queue.Now()));
    Held(10, "same instant");  // after every event already due now
    Held(3, "past");           // never before now
    queue.Cancel(doomed);
  });
  Held(10, "second");
  doomed = Held(30, "doomed");
  RunAll();
  EXPECT_EQ(fired, (std::vector<std::string>{"first@10", "second@10", "same instant@10",
                                             "past@10"}));
}

}  // namespace
