/*
 * Follows the kernel's trace calls and the card's changes and turns them into a timeline, a dump
 * of the card's pins and statistics, whichever were asked for. A typical callback takes a Moment
 * from Next, brings the task and object records up to date, writes to the outputs if recording is
 * on, and ends with Sample for the dump. The records are kept up outside the recording window too,
 * so that Start can pick up from the current state. Finish ends the window, detaches from the
 * machine and only then closes the files, after which Start does nothing.
 */
#include "recorder.h"

#include <time.h>

#include <algorithm>

#include "sim/io_card.h"
#include "sim/kernel.h"
#include "sim/machine.h"

namespace trace {

namespace {

// Labels as JSON string literals.
const std::string kRunning = "\"running\"";
const std::string kReady = "\"ready\"";
const std::string kDelay = "\"delay\"";
const std::string kBlocked = "\"blocked\"";
const std::string kEnded = "\"ended\"";
// Who made a task ready, where no task or interrupt line is to be named. Describe hands out the
// addresses of these strings, which therefore have to last as long as a slice or a queued event
// refers to them.
const std::string kByTick = "\"tick\"";
const std::string kByHost = "\"host\"";
const std::string kByPreemption = "\"preempted\"";
const std::string kTick = "\"tick\"";
// Bit n set while LED n is lit, or switch n on.
const std::string kLedPattern = "\"LED pattern\"";
const std::string kSwitchPattern = "\"switch pattern\"";
const std::string kSignalHz = "\"signal Hz\"";
const std::string kButtonPress = "\"button press\"";
// Categories are plain words without quotes, as Instant expects, unlike the literals above.
const std::string kCardCategory = "card";
const std::string kEndedCategory = "ended";

// The keyboard driver's one semaphore counts the bytes typed: a task blocked
// on it waits in a key read.
constexpr const char* kKeyboardSemaphore = "keyboard";

}  // namespace

Recorder::Recorder(sim::Machine& machine, const Outputs& outputs)
    : machine_(machine), outputs_(outputs) {
  // Made once for all 16 lines: the timeline's events hold pointers to their names until the
  // writer closes, so a name built for each interrupt would not last.
  for (int line = 0; line < 16; ++line)
    line_names_.push_back(JsonString("IRQ " + std::to_string(line)));
  // An output not asked for stays a null pointer, and that is what the rest of the code tests.
  if (!outputs_.json_path.empty()) json_ = std::make_unique<ChromeTraceWriter>();
  if (!outputs_.vcd_path.empty()) vcd_ = std::make_unique<VcdWriter>();
  if (outputs_.stats) statistics_ = std::make_unique<Statistics>();
  // Attached once the writers exist, since from here on callbacks can arrive.
  trace_sink_ = machine_.Kernel().AddTraceSink(this);
  card_observer_ =
      machine_.Card().AddObserver([this](const sim::CardChange& change) { OnCard(change); });
  attached_ = true;
}

Recorder::~Recorder() { Detach(); }

void Recorder::Detach() {
  // Finish and the destructor both come here; the second call must not remove the sink and the
  // observer again.
  if (!attached_) return;
  attached_ = false;
  machine_.Kernel().RemoveTraceSink(trace_sink_);
  machine_.Card().RemoveObserver(card_observer_);
}

bool Recorder::Open(std::string* error) {
  if (json_ && !json_->Open(outputs_.json_path, outputs_.process_name, error)) return false;
  if (vcd_ && !vcd_->Open(outputs_.vcd_path, error)) return false;
  // Outside a recording window there is nothing to write yet; Start writes the opening values
  // itself.
  if (!recording_) return true;
  const Moment m = Next();
  CardLevels(m);
  if (vcd_) vcd_->On(m.stamp, Pins());
  return true;
}

// The card's counters from where the recording starts: the timeline shows
// them only as they change.
void Recorder::CardLevels(const Moment& at) {
  if (!json_) return;
  const sim::IoCard& card = machine_.Card();
  // A lit LED is a 0 bit at the port, so the pattern is inverted: 0xFE becomes 0x01, LED 0 lit.
  // The mask drops the high bits that ~ sets when it widens the byte to int.
  json_->CardLevel(at.stamp, kLedPattern, ~card.Leds() & 0xFF);
  json_->CardLevel(at.stamp, kSwitchPattern, card.Switches());
  json_->CardLevel(at.stamp, kSignalHz, card.SignalHz());
}

Moment Recorder::Next() {
  const sim::Nanos time = machine_.Now();
  // Three steps at time 1000 get the stamps 1000, 1001 and 1002. If the clock then reads 1001, the
  // next stamp is 1003; once it reads 5000, the stamp is 5000 again. Stamps thus never repeat or
  // go back, and fall in with virtual time as soon as it has moved far enough.
  last_.stamp = std::max(time, last_.stamp + 1);
  last_.time = time;
  ++last_.step;
  return last_;
}

// ----------------------------------------------------------------- window

void Recorder::Start() {
  if (recording_ || finished_) return;
  // Set before the levels are written, because LevelChanged drops everything while this is false.
  recording_ = true;
  const Moment m = Next();
  window_begin_ = m.time;
  for (TaskRecord& task : tasks_) {
    // The state a task is in began before the window, so its slice is cut to start here and marked
    // as resumed.
    task.since = m;
    task.resumed = true;
  }
  for (const ObjectRecord& object : objects_) {
    if (object.track.live) LevelChanged(object.track, m);
  }
  CardLevels(m);
  if (vcd_) vcd_->On(m.stamp, Pins());
  // The pins of this instant are written, so Sample can pass over further unforced steps at the
  // same time.
  sampled_at_ = m.time;
}

void Recorder::Stop() { EndWindow(/*end_of_run=*/false); }

void Recorder::EndWindow(bool end_of_run) {
  if (!recording_) return;
  const Moment m = Next();
  for (TaskRecord& task : tasks_) {
    // EndSlice writes only while recording_ is set, which is why the flag is cleared last. The
    // task keeps its state, ready for another Start.
    EndSlice(task, m);
    if (task.cpu_since >= 0) CountCpu(task, true);
  }
  // Virtual time, not stamps: a window from 2 s to 5 s counts as 3 s however many steps were laid
  // apart in it.
  if (statistics_) statistics_->Recorded(m.time - window_begin_);
  // At the end of the run the values just stop; only a pause blanks them.
  if (vcd_ && !end_of_run) vcd_->Off(m.stamp);
  recording_ = false;
}

bool Recorder::Finish(std::string* error) {
  if (finished_) return true;
  EndWindow(/*end_of_run=*/true);
  finished_ = true;
  // No callback may reach the writers once they are being closed, so the recorder detaches first.
  Detach();
  std::string problem, vcd_problem;
  const std::vector<const TaskTrack*> tasks = TasksByUrgency();
  bool ok = !json_ || json_->Close(tasks, host_used_, &problem);
  // The dump is closed even if the timeline failed. Only one problem is reported, and the
  // timeline's comes first.
  if (vcd_ && !vcd_->Close(last_.stamp, &vcd_problem)) {
    if (ok) problem = vcd_problem;
    ok = false;
  }
  if (statistics_) {
    std::vector<const ObjectTrack*> objects;
    // Freed objects are included; their records outlive them.
    for (const ObjectRecord& object : objects_) objects.push_back(&object.track);
    statistics_text_ = statistics_->Text(tasks, objects);
  }
  if (!ok && error) *error = problem;
  return ok;
}

std::vector<const TaskTrack*> Recorder::TasksByUrgency() const {
  std::vector<const TaskTrack*> tasks;
  for (const TaskRecord& task : tasks_) tasks.push_back(&task.track);
  // Higher base priority first, and creation order among equals since the sort is stable:
  // priorities 3, 5, 3 give tasks 1, 0, 2.
  std::stable_sort(tasks.begin(), tasks.end(), [](const TaskTrack* a, const TaskTrack* b) {
    return a->base_priority > b->base_priority;
  });
  return tasks;
}

// ------------------------------------------------------------------ tasks

Recorder::TaskRecord* Recorder::FindTask(const void* task) { return task_ids_.Find(task); }

namespace {
// Host CPU time used by the calling thread. A reading means something only as a difference from
// another one taken on the same thread.
std::int64_t ThreadCpuNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

void Recorder::CountCpu(TaskRecord& task, bool running) {
  if (!statistics_) return;
  // A cpu_since of -1 means that no measurement is open. One that is open is closed here, and
  // counted only while recording; a task that is now running opens a new one.
  if (task.cpu_since >= 0) {
    if (recording_) statistics_->Cpu(task.track.index, ThreadCpuNanos() - task.cpu_since);
    task.cpu_since = -1;
  }
  if (running) task.cpu_since = ThreadCpuNanos();
}

void Recorder::EndSlice(TaskRecord& task, const Moment& at) {
  // A task whose state has not been reported yet has no span to write, and one that has ended gets
  // none for the time after. The start moves on in any case, so the next slice begins where this
  // one stopped.
  if (recording_ && task.known && task.state != sim::TaskState::kEnded) {
    const TaskSlice slice{&task.track, task.state, task.label, task.by, task.since, at,
                          task.resumed};
    if (json_) json_->Slice(slice);
    if (statistics_) statistics_->Slice(slice);
  }
  task.since = at;
  task.resumed = false;
}

void Recorder::TaskCreated(const void* task, const char* name, int priority) {
  // The record's address goes into task_ids_, running_ and the slices, so tasks_ must be a
  // container that doesn't move its elements as it grows.
  TaskRecord& record = tasks_.emplace_back();
  record.track.index = static_cast<int>(tasks_.size() - 1);
  record.track.name = name;
  record.track.json_name = JsonString(record.track.name);
  record.track.base_priority = priority;
  task_ids_.Add(task, &record);
}

void Recorder::TaskPriority(const void* task, int base, int effective) {
  if (TaskRecord* record = FindTask(task)) record->track.base_priority = base;
  // An effective priority above the base, say 5 over 2, is one lent to the task.
  if (effective > base) Saw(Situation::kPriorityLent);
}

void Recorder::Saw(Situation situation) {
  if (recording_ && statistics_) statistics_->Saw(situation);
}

const std::string* Recorder::Describe(const sim::Waker& by) {
  switch (by.kind) {
    case sim::Waker::kTask:
      // The pointer returned is kept in the task's record and passed on with its slice, so each
      // case gives a string that stays put. A waker that was never seen being created counts as
      // the host.
      if (TaskRecord* waker = FindTask(by.task)) return &waker->track.json_name;
      return &kByHost;
    case sim::Waker::kInterrupt:
      return &line_names_[static_cast<std::size_t>(by.line & 15)];
    case sim::Waker::kTick:
      return &kByTick;
    case sim::Waker::kHost:
      return &kByHost;
    case sim::Waker::kPreempted:
      return &kByPreemption;
  }
  return &kByHost;
}

void Recorder::TaskStateChanged(const void* task, sim::TaskState state, const sim::Waker& by,
                                const char*, const void* object, const char*) {
  TaskRecord* t = FindTask(task);
  if (!t) return;
  // Queued again at a lent priority: still ready.
  if (state == sim::TaskState::kReady && t->known && t->state == sim::TaskState::kReady) return;

  const bool by_tick = state == sim::TaskState::kReady && by.kind == sim::Waker::kTick;
  Moment tick_begin;
  // A wake-up by the tick takes three moments, for instance 1000 for the tick's begin, 1001 for
  // the change of state and 1002 for its end. The flow arrow at 1001 so starts inside the span on
  // the interrupt track.
  if (by_tick) tick_begin = Next();
  const Moment m = Next();
  // Has to come before the fields below change: the slice is made from the old state, label and
  // waker.
  EndSlice(*t, m);

  CountCpu(*t, state == sim::TaskState::kRunning);
  // Whatever the new state is, the old wait is over. A task that blocks again is counted anew at
  // its object below.
  if (t->waiting_on) {
    --t->waiting_on->waiting;
    t->waiting_on = nullptr;
  }
  if (running_ == t) running_ = nullptr;
  t->known = true;
  t->state = state;
  t->by = nullptr;
  switch (state) {
    case sim::TaskState::kRunning:
      t->label = &kRunning;
      running_ = t;
      break;
    case sim::TaskState::kReady: {
      t->label = &kReady;
      // Set even while nothing is recorded, so that a slice cut at a later Start can still name
      // who readied the task.
      t->by = Describe(by);
      if (!recording_ || !json_) break;
      // Stays -1 for the host, a preemption or an unknown task, and then no arrow is drawn.
      int from = -1;
      if (by.kind == sim::Waker::kTask) {
        if (TaskRecord* waker = FindTask(by.task)) from = ChromeTraceWriter::TrackOf(waker->track);
      } else if (by.kind == sim::Waker::kInterrupt || by_tick) {
        from = ChromeTraceWriter::kInterruptTrack;
      }
      if (from >= 0) json_->Flow(m.stamp, from, ChromeTraceWriter::TrackOf(t->track));
      break;
    }
    case sim::TaskState::kBlocked:
      if (ObjectRecord* o = FindObject(object)) {
        t->label = &o->wait_label;
        t->waiting_on = &o->track;
        ++o->track.waiting;
        if (recording_ && statistics_) statistics_->Level(o->track);
        // Only a sender waits at a mailbox with no free slot.
        if (o->track.kind == ObjectTrack::Kind::kMailbox && o->track.capacity > 0 &&
            o->track.level >= static_cast<int>(o->track.capacity)) {
          // With 4 slots and 4 messages a receiver would not have to wait. A capacity of 0 is left
          // out, as level 0 would otherwise pass for full.
          Saw(Situation::kMailboxFull);
        }
        if (o->track.kind == ObjectTrack::Kind::kLock) Saw(Situation::kLockContended);
      } else {
        // The object is unknown, so the wait is shown without a name and counted nowhere.
        t->label = &kBlocked;
      }
      break;
    case sim::TaskState::kDelayed:
      t->label = &kDelay;
      break;
    case sim::TaskState::kEnded:
      t->label = &kEnded;
      if (recording_ && json_)
        json_->Instant(ChromeTraceWriter::TrackOf(t->track), m.stamp, kEnded, kEndedCategory);
      break;
  }
  if (by_tick) {
    const Moment tick_end = Next();
    if (recording_ && json_) json_->Span(kTick, tick_begin.stamp, tick_end.stamp);
  }
  Sample(m);
}

// ---------------------------------------------------------------- objects

Recorder::ObjectRecord* Recorder::FindObject(const void* object) {
  return object_ids_.Find(object);
}

Recorder::ObjectRecord& Recorder::AddObject(const void* id, const char* name,
                                            ObjectTrack::Kind kind, unsigned capacity,
                                            int level, std::string wait_label) {
  ObjectRecord& record = objects_.emplace_back();
  record.track.index = static_cast<int>(objects_.size() - 1);
  record.track.name = name;
  record.track.json_name = JsonString(record.track.name);
  record.track.kind = kind;
  record.track.capacity = capacity;
  record.track.level = level;
  record.wait_label = JsonString(wait_label);
  // As with tasks, the address of the record is kept, here also as a waiting task's waiting_on, so
  // it must not move.
  object_ids_.Add(id, &record);
  return record;
}

// The track must already hold the new level, because both outputs read it from there.
void Recorder::LevelChanged(const ObjectTrack& object, const Moment& at) {
  if (!recording_) return;
  if (json_) json_->Level(at.stamp, object);
  if (statistics_) statistics_->Level(object);
}

void Recorder::SemaphoreCreated(const void* semaphore, const char* name, int kind, int count) {
  const Moment m = Next();
  ObjectTrack::Kind k = ObjectTrack::Kind::kSemaphore;
  std::string wait = std::string("semaphore ") + name;
  // The kind decides before the name does: a resource semaphore is a lock whatever it is called.
  if (kind == kResourceSemaphore) {
    k = ObjectTrack::Kind::kLock;
  } else if (std::string_view(name) == kKeyboardSemaphore) {
    k = ObjectTrack::Kind::kKeys;
    wait = "key read";
  }
  LevelChanged(AddObject(semaphore, name, k, 0, count, std::move(wait)).track, m);
  Sample(m);
}

void Recorder::SemaphoreCount(const void* semaphore, int count) {
  ObjectRecord* o = FindObject(semaphore);
  if (!o) return;
  const Moment m = Next();
  o->track.level = count;
  LevelChanged(o->track, m);
  Sample(m);
  // Asked of the innermost open interrupt routine: if the button's routine brings the count to 2
  // or more, an earlier press has not been taken yet.
  if (o->track.kind == ObjectTrack::Kind::kSemaphore && count >= 2 && !interrupts_.empty() &&
      interrupts_.back().line == sim::IoCard::kButtonLine) {
    Saw(Situation::kPressesQueued);
  }
}

void Recorder::SemaphoreFreed(const void* semaphore) {
  ObjectRecord* o = FindObject(semaphore);
  if (!o) return;
  o->track.live = false;
  // Only the address is forgotten, since a later semaphore may be created at the same one and
  // needs a record of its own. This record stays for the statistics.
  object_ids_.Erase(semaphore);
}

void Recorder::MailboxCreated(const void* mailbox, const char* name, unsigned slots) {
  const Moment m = Next();
  LevelChanged(AddObject(mailbox, name, ObjectTrack::Kind::kMailbox, slots, 0,
                         std::string("mailbox ") + name)
                   .track,
               m);
  Sample(m);
}

void Recorder::MailboxFill(const void* mailbox, unsigned fill) {
  ObjectRecord* o = FindObject(mailbox);
  if (!o) return;
  const Moment m = Next();
  o->track.level = static_cast<int>(fill);
  LevelChanged(o->track, m);
  Sample(m);
}

// ------------------------------------------------------- calls, interrupts

int Recorder::CallerTrack() {
  // Interrupts are asked first, because running_ still names the task that was interrupted. Noting
  // the host's use here lets Finish tell the writer whether that track was needed.
  if (!interrupts_.empty()) return ChromeTraceWriter::kInterruptTrack;
  if (running_) return ChromeTraceWriter::TrackOf(running_->track);
  host_used_ = true;
  return ChromeTraceWriter::kHostTrack;
}

void Recorder::KernelCall(const char* call, const void* object, const char* object_name,
                          long argument) {
  const Moment m = Next();
  if (recording_ && json_) {
    // Objects are known by the time a call names them; their names are
    // escaped once.
    const std::string* name = nullptr;
    if (const ObjectRecord* o = FindObject(object)) {
      name = &o->track.json_name;
    } else if (const TaskRecord* t = FindTask(object)) {
      name = &t->track.json_name;
    } else if (object_name && *object_name) {
      // The literal made here is a temporary, while the event is formatted later on another
      // thread; Keep stores it in the writer until then.
      name = json_->Keep(JsonString(object_name));
    }
    json_->Call(CallerTrack(), m.stamp, call, name, argument);
  }
  Sample(m);
}

void Recorder::InterruptEnter(int line) {
  const Moment m = Next();
  interrupts_.push_back({line, m.stamp});
  // Forced, since entering a routine can change the request and in-service pins while virtual time
  // stands still.
  Sample(m, /*force=*/true);
}

void Recorder::InterruptLeave(int line) {
  const Moment m = Next();
  // A leave whose entry was not seen has no begin to draw a span from.
  if (interrupts_.empty()) return;
  const OpenInterrupt open = interrupts_.back();
  interrupts_.pop_back();
  if (recording_ && json_)
    json_->Span(line_names_[static_cast<std::size_t>(line & 15)], open.begin, m.stamp);
  Sample(m, /*force=*/true);
}

void Recorder::KeyLost(int) { Saw(Situation::kKeyLost); }

// ------------------------------------------------------------------- card

void Recorder::OnCard(const sim::CardChange& change) {
  const Moment m = Next();
  if (recording_ && json_) {
    switch (change.kind) {
      case sim::CardChange::kLeds:
        json_->CardLevel(m.stamp, kLedPattern, ~change.value & 0xFF);
        break;
      case sim::CardChange::kSwitches:
        json_->CardLevel(m.stamp, kSwitchPattern, change.value);
        break;
      case sim::CardChange::kButton:
        json_->Instant(ChromeTraceWriter::kInterruptTrack, m.stamp, kButtonPress, kCardCategory);
        break;
      case sim::CardChange::kSignal:
        json_->CardLevel(m.stamp, kSignalHz, change.value);
        break;
      case sim::CardChange::kCounter:
        // Not on the timeline; the dump still gets the change through the forced sample below.
        break;
    }
  }
  Sample(m, /*force=*/true, change.kind == sim::CardChange::kButton);
}

CardPins Recorder::Pins() const {
  sim::IoCard& card = machine_.Card();
  CardPins pins;
  pins.led_port = card.Leds();
  // The port reads 0 for a switch that is on: with switch 2 alone on, 0x04 becomes 0xFB. The cast
  // drops the high bits left by ~.
  pins.switch_port = static_cast<std::uint8_t>(~card.Switches());
  pins.count = card.Counter(sim::IoCard::kSignalChannel).count;
  pins.irq_request = machine_.Pic().Requested(sim::IoCard::kButtonLine);
  pins.irq_in_service = machine_.Pic().InService(sim::IoCard::kButtonLine);
  return pins;
}

// Between the card's own changes and the interrupt routines' entry and exit
// only the count can move, and only as time does.
//
// A press is an edge: the line shows high for one step, and the request it
// makes shows before the CPU takes it.
void Recorder::Sample(const Moment& at, bool force, bool press) {
  if (!vcd_ || !recording_) return;
  // Of several kernel calls at one instant only the first is sampled. Forced samples always go
  // through, as they report changes that need no time to pass.
  if (!force && at.time == sampled_at_) return;
  sampled_at_ = at.time;
  CardPins pins = Pins();
  // Set by hand, because Pins reads the card and the interrupt controller as they stand and does
  // not fill in the button.
  if (press) {
    pins.button = true;
    pins.irq_request = true;
  }
  // Written at the stamp, not the time, so that changes within one instant stay apart and in order
  // in the dump.
  vcd_->Update(at.stamp, pins);
}

}  // namespace trace
