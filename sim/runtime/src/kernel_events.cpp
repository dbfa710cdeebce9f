// The kernel's events as a review counts them, on every path, and the
// recorders told every hook, several at once.
#include "sim/kernel.h"

#include <cstdint>
#include <functional>
#include <utility>

#include "kernel_inline.h"

namespace sim {

// Several recorders at once: each hook told to each, in the order they came.
class Kernel::TraceFanOut final : public TraceSink {
 public:
  explicit TraceFanOut(const std::vector<std::pair<int, TraceSink*>>& sinks) : sinks_(sinks) {}

  void TaskCreated(const void* task, const char* name, int priority) override {
    for (auto& [id, s] : sinks_) s->TaskCreated(task, name, priority);
  }
  void TaskPriority(const void* task, int base, int effective) override {
    for (auto& [id, s] : sinks_) s->TaskPriority(task, base, effective);
  }
  void TaskStateChanged(const void* task, TaskState state, const Waker& by, const char* what,
                        const void* object, const char* object_name) override {
    for (auto& [id, s] : sinks_) s->TaskStateChanged(task, state, by, what, object, object_name);
  }
  void KernelCall(const char* call, const void* object, const char* object_name,
                  long argument) override {
    for (auto& [id, s] : sinks_) s->KernelCall(call, object, object_name, argument);
  }
  void SemaphoreCreated(const void* semaphore, const char* name, int kind, int count) override {
    for (auto& [id, s] : sinks_) s->SemaphoreCreated(semaphore, name, kind, count);
  }
  void SemaphoreCount(const void* semaphore, int count) override {
    for (auto& [id, s] : sinks_) s->SemaphoreCount(semaphore, count);
  }
  void SemaphoreFreed(const void* semaphore) override {
    for (auto& [id, s] : sinks_) s->SemaphoreFreed(semaphore);
  }
  void MailboxCreated(const void* mailbox, const char* name, unsigned slots) override {
    for (auto& [id, s] : sinks_) s->MailboxCreated(mailbox, name, slots);
  }
  void MailboxFill(const void* mailbox, unsigned fill) override {
    for (auto& [id, s] : sinks_) s->MailboxFill(mailbox, fill);
  }
  void InterruptEnter(int line) override {
    for (auto& [id, s] : sinks_) s->InterruptEnter(line);
  }
  void InterruptLeave(int line) override {
    for (auto& [id, s] : sinks_) s->InterruptLeave(line);
  }
  void KeyLost(int byte) override {
    for (auto& [id, s] : sinks_) s->KeyLost(byte);
  }

 private:
  // A reference to the kernel's own list, not a copy, so sinks added or removed later are seen
  // without rebuilding this object. A recorder must not add or remove sinks from inside a hook, as
  // the loops above are walking that vector.
  const std::vector<std::pair<int, TraceSink*>>& sinks_;
};

// The id returned is the handle RemoveTraceSink takes. A lone sink is called directly through
// trace_; from the second on, trace_ points at the fan-out.
int Kernel::AddTraceSink(TraceSink* sink) {
  sinks_.emplace_back(++last_sink_id_, sink);
  // Built once and then kept, even when the list shrinks back to one sink.
  if (sinks_.size() > 1 && !fan_out_) fan_out_ = std::make_unique<TraceFanOut>(sinks_);
  trace_ = sinks_.size() == 1 ? sinks_.front().second : fan_out_.get();
  ChooseWay();
  return last_sink_id_;
}

void Kernel::RemoveTraceSink(int id) {
  // An id not in the list erases nothing, and the lines below then settle on the same trace_ as
  // before.
  std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
  trace_ = sinks_.empty() ? nullptr : sinks_.size() == 1 ? sinks_.front().second : fan_out_.get();
  ChooseWay();
}

// Sets the event count from which NoteCall takes the slow branch: 0 for every call, the maximum
// for practically none. It must run again after any change to stopped_, initialised_, trace_ or
// the alarm, or slow_at_ goes stale.
void Kernel::ChooseWay() {
  if (stopped_ || !initialised_ || trace_)
    slow_at_ = 0;
  else if (alarm_)
    slow_at_ = alarm_at_ > 0 ? alarm_at_ - 1 : 0;
  else
    slow_at_ = ~std::uint64_t{0};
}

void Kernel::SetEventAlarm(std::uint64_t number, std::function<void()> alarm) {
  alarm_at_ = number;
  alarm_ = std::move(alarm);
  ChooseWay();
}

void Kernel::RingAlarm() {
  // A recorder alone makes slow_at_ 0, so this is reached with no alarm set or with one not yet
  // due.
  if (!alarm_ || event_count_ + 1 < alarm_at_) return;
  // Moved out and cleared before it runs, so it rings once and may itself set a new alarm without
  // destroying the function being executed.
  std::function<void()> alarm = std::move(alarm_);
  alarm_ = nullptr;
  ChooseWay();
  alarm();
}

void Kernel::NoteCall(const char* call, const void* object, const char* name, long argument) {
  // The alarm runs before this call is counted or traced.
  if (event_count_ >= slow_at_) RingAlarm();
  CountCall(call, name, interrupt_line_);
  if (trace_) trace_->KernelCall(call, object, name, argument);
}

Kernel::EventInfo Kernel::LastEvent() const {
  EventInfo e;
  if (event_count_ == 0) return e;
  e.tick = tick_mark_ == event_count_;
  if (!e.tick) {
    e.call = last_call_.call;
    e.object = last_call_.object;
    e.line = last_call_.line;
    if (e.line < 0 && last_call_.task) e.task = last_call_.task->name;
  }
  // The readied fields carry the number of the event that set them; a stamp from an earlier event
  // means this one readied no task.
  if (readied_event_ == event_count_) {
    e.readied.emplace_back(readied_first_->name);
    if (readied_more_event_ == event_count_)
      for (const Task* t : readied_more_) e.readied.emplace_back(t->name);
  }
  return e;
}

void Kernel::NoteAlsoReadied(const Task* task) {
  // The first task noted in an event drops the previous event's list: with stamp 7 at event 9 it
  // clears and restamps, and further tasks in event 9 are appended.
  if (readied_more_event_ != event_count_) {
    readied_more_.clear();
    readied_more_event_ = event_count_;
  }
  readied_more_.push_back(task);
}

}  // namespace sim
