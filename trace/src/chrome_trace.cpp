/*
 * Packs each step of a run into a small fixed-size event and turns the events into JSON on a
 * second thread. The run's calls fill the current chunk with pointers and numbers; full chunks
 * pass through a bounded queue to Drain, which formats them into the output buffer. The mutex
 * guards the queue and the closing flag only. The buffer needs no lock because it changes hands:
 * Open writes the head before the thread starts, and Close writes the tail after joining it. Open
 * must succeed before an event is added, as it makes the first chunk.
 */
#include "chrome_trace.h"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#include <nlohmann/json.hpp>

#include "sim/host_hooks.h"

namespace trace {

namespace {

using nlohmann::json;

constexpr int kLowestUrgency = 65;  // one below the kernel's lowest priority

// What the number a kernel call is given stands for.
const char* ArgumentName(const char* call) {
  // A call that is missing here still appears on the timeline, but Format then leaves its number
  // out.
  static constexpr struct {
    const char* call;
    const char* argument;
  } kNames[] = {{"DelayTicks", "ticks"},       {"SpawnTask", "priority"},
                {"KernelInit", "priority"},    {"NewSemaphore", "initial"},
                {"NewMailbox", "slots"},       {"SetTickInterval", "microseconds"}};
  for (const auto& n : kNames) {
    if (std::strcmp(n.call, call) == 0) return n.argument;
  }
  return nullptr;
}

// A counter's one value, by Event::state.
constexpr std::string_view kCounterValue[] = {"count", "fill", "value"};

json Metadata(const char* what, int tid, json args) {
  return {{"name", what}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"args", std::move(args)}};
}

}  // namespace

// The result carries its own quotes. Invalid UTF-8 becomes the replacement character; with the
// library's default handler dump would throw instead.
std::string JsonString(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Does nothing after Close, which has joined the thread. Otherwise the thread must end here, since
// destroying a joinable std::thread terminates the program.
ChromeTraceWriter::~ChromeTraceWriter() {
  if (thread_.joinable()) {
    {
      // Set under the lock, so that the flag cannot change between the thread's test of its
      // condition and its going to sleep, which would lose the wake-up.
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    queued_.notify_one();
    thread_.join();
  }
}

bool ChromeTraceWriter::Open(const std::string& path, const std::string& process,
                             std::string* error) {
  // A failure leaves no thread running and the buffer not open, so a later Close returns at once.
  if (!out_.Open(path)) {
    *error = out_.Problem();
    return false;
  }
  path_ = path;
  process_ = process;
  json head = {{"displayTimeUnit", "ns"},
               {"otherData",
                {{"clock", "virtual time of the simulated PC"},
                 {"steps", "the kernel's steps at one instant are laid 1 ns apart"}}}};
  std::string text = head.dump();
  // Drops the head's closing brace; Close writes it back after the end of the event array.
  text.pop_back();  // the events follow inside the same object
  Put(text);
  Put(",\"traceEvents\":[\n");
  chunk_ = Chunk::Make();
  // Started last: from here until the join the buffer and first_ belong to the thread.
  thread_ = std::thread([this] { Drain(); });
  return true;
}

// ------------------------------------------------------------ the run's side

ChromeTraceWriter::Chunk ChromeTraceWriter::Chunk::Make() {
  // 8192 events of 40 bytes make 320 KiB a chunk. The pages come zeroed, and Chunk::Add constructs
  // each event in place.
  void* pages = ::mmap(nullptr, kChunk * sizeof(Event), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) sim::CannotGoOn("mmap", errno);
  Chunk chunk;
  chunk.events_ = static_cast<Event*>(pages);
  return chunk;
}

// Swapping hands the target's old pages to the source, whose destructor unmaps them. A chunk moved
// into a new one is left null and empty, which is the state HandOff replaces with fresh pages.
ChromeTraceWriter::Chunk& ChromeTraceWriter::Chunk::operator=(Chunk&& other) noexcept {
  std::swap(events_, other.events_);
  std::swap(size_, other.size_);
  return *this;
}

ChromeTraceWriter::Chunk::~Chunk() {
  if (events_) ::munmap(events_, kChunk * sizeof(Event));
}

// Compares addresses, not text, which keeps the search cheap. Events point at the entries while
// the thread reads them, so calls_ is a deque: growing at the end leaves existing elements where
// they are.
const ChromeTraceWriter::CallName& ChromeTraceWriter::NameOf(const char* call) {
  for (const CallName& c : calls_)
    if (c.call == call) return c;
  return calls_.emplace_back(CallName{call, call, ArgumentName(call)});
}

const std::string* ChromeTraceWriter::Keep(std::string json_name) {
  return &kept_.emplace_back(std::move(json_name));
}

namespace {
const std::string kMailbox = "mailbox";
const std::string kSemaphore = "semaphore";
const std::string kCard = "card";
}  // namespace

// Copies the pointers to label and waker, not their text, so both strings must live until the
// thread has formatted the event.
void ChromeTraceWriter::Slice(const TaskSlice& slice) {
  Event& e = Add();
  e.kind = Event::Kind::kSlice;
  e.state = static_cast<std::uint8_t>(slice.state);
  e.track = static_cast<std::uint16_t>(TrackOf(*slice.task));
  e.at = slice.begin.stamp;
  e.end_or_value = slice.end.stamp;
  e.name = slice.label;
  e.extra = slice.by;
}

void ChromeTraceWriter::Span(const std::string& json_name, sim::Nanos begin, sim::Nanos end) {
  Event& e = Add();
  e.kind = Event::Kind::kSpan;
  e.track = kInterruptTrack;
  e.at = begin;
  e.end_or_value = end;
  e.name = &json_name;
}

void ChromeTraceWriter::Call(int track, sim::Nanos at, const char* call,
                             const std::string* object, long argument) {
  Event& e = Add();
  e.kind = Event::Kind::kCall;
  e.track = static_cast<std::uint16_t>(track);
  e.at = at;
  e.name = &NameOf(call);
  e.extra = object;
  e.end_or_value = argument;
}

void ChromeTraceWriter::Level(sim::Nanos at, const ObjectTrack& object) {
  const bool mailbox = object.kind == ObjectTrack::Kind::kMailbox;
  Event& e = Add();
  e.kind = Event::Kind::kCounter;
  // Indexes kCounterValue: 1 gives "fill" for a mailbox, 0 gives "count" for semaphores, locks and
  // keys alike.
  e.state = mailbox ? 1 : 0;
  e.at = at;
  e.name = &object.json_name;
  e.extra = mailbox ? &kMailbox : &kSemaphore;
  e.end_or_value = object.level;
}

void ChromeTraceWriter::CardLevel(sim::Nanos at, const std::string& json_name,
                                  std::uint32_t value) {
  Event& e = Add();
  e.kind = Event::Kind::kCounter;
  e.state = 2;
  e.at = at;
  e.name = &json_name;
  e.extra = &kCard;
  e.end_or_value = value;
}

void ChromeTraceWriter::Instant(int track, sim::Nanos at, const std::string& json_name,
                                const std::string& category) {
  Event& e = Add();
  e.kind = Event::Kind::kInstant;
  e.track = static_cast<std::uint16_t>(track);
  e.at = at;
  e.name = &json_name;
  e.extra = &category;
}

// One event stands for both ends of the arrow. Format writes two JSON objects from it, joined by
// the id taken here.
void ChromeTraceWriter::Flow(sim::Nanos at, int from_track, int to_track) {
  Event& e = Add();
  e.kind = Event::Kind::kFlow;
  e.track = static_cast<std::uint16_t>(from_track);
  e.to_track = static_cast<std::uint16_t>(to_track);
  e.at = at;
  e.end_or_value = static_cast<std::int64_t>(next_flow_++);
}

// Runs when Add finds the chunk full, and once more from Close for the part-filled rest.
void ChromeTraceWriter::HandOff() {
  if (chunk_.Empty()) return;
  {
    std::unique_lock lock(mutex_);
    // Holds the run back while 16 chunks, or 131,072 events, are waiting, so a slow disk cannot
    // make the queue grow without limit.
    taken_.wait(lock, [this] { return queue_.size() < kMostQueued; });
    queue_.push_back(std::move(chunk_));
  }
  queued_.notify_one();
  chunk_ = Chunk::Make();
}

// --------------------------------------------------------- the writer's side

void ChromeTraceWriter::Drain() {
  for (;;) {
    Chunk chunk;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return !queue_.empty() || closing_; });
      // Reached with an empty queue only when closing, so everything queued before the flag was
      // set gets written first.
      if (queue_.empty()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    // The chunk is already out of the queue, so the run can queue another while this one is
    // formatted without the lock.
    taken_.notify_one();
    for (const Event& e : chunk) Format(e);
  }
}

// Writes three digits or none, for times that are not negative: 1,234,050 ns leaves 50, which
// becomes ".050", while 2,000 ns adds nothing.
void ChromeTraceWriter::Decimals(sim::Nanos t) {
  const int fraction = static_cast<int>(t % 1000);
  if (fraction == 0) return;
  const char decimals[4] = {'.', static_cast<char>('0' + fraction / 100),
                            static_cast<char>('0' + fraction / 10 % 10),
                            static_cast<char>('0' + fraction % 10)};
  Put(std::string_view(decimals, 4));
}

void ChromeTraceWriter::Micros(sim::Nanos t) {
  // The steps of one instant share their whole microseconds.
  const sim::Nanos whole = t / 1000;
  // whole_ starts at -1, so even time 0 is converted on first use.
  if (whole != whole_) {
    whole_ = whole;
    whole_size_ = static_cast<std::size_t>(
        std::to_chars(whole_text_, whole_text_ + sizeof whole_text_, whole).ptr - whole_text_);
  }
  Put(std::string_view(whole_text_, whole_size_));
  Decimals(t);
}

// Leaves the cached text of Micros alone: a duration would otherwise push out the start time that
// the next event is likely to share.
void ChromeTraceWriter::Duration(sim::Nanos t) {
  if (t < 1000) {
    out_.Put('0');
  } else {
    Number(t / 1000);
  }
  Decimals(t);
}

void ChromeTraceWriter::NameCategoryTime(const std::string& name, const std::string& category,
                                         sim::Nanos at) {
  Put(name);
  out_.Lit(",\"cat\":\"");
  Put(category);
  out_.Lit("\",\"ts\":");
  Micros(at);
}

void ChromeTraceWriter::Format(const Event& e) {
  if (!first_) out_.Lit(",\n");
  first_ = false;
  // For a call, name points to a CallName, so this pointer must not be read in that case; a flow
  // has no name at all.
  const auto* name = static_cast<const std::string*>(e.name);
  switch (e.kind) {
    case Event::Kind::kSlice:
    case Event::Kind::kSpan:
      out_.Lit("{\"ph\":\"X\",\"name\":");
      Put(*name);
      // A span has no task state, so kEnded stands in for it and selects "interrupt". The recorder
      // hands over no slice in that state.
      switch (e.kind == Event::Kind::kSpan ? sim::TaskState::kEnded
                                           : static_cast<sim::TaskState>(e.state)) {
        case sim::TaskState::kReady: out_.Lit(",\"cat\":\"ready\",\"ts\":"); break;
        case sim::TaskState::kRunning: out_.Lit(",\"cat\":\"running\",\"ts\":"); break;
        case sim::TaskState::kBlocked: out_.Lit(",\"cat\":\"blocked\",\"ts\":"); break;
        case sim::TaskState::kDelayed: out_.Lit(",\"cat\":\"delayed\",\"ts\":"); break;
        case sim::TaskState::kEnded: out_.Lit(",\"cat\":\"interrupt\",\"ts\":"); break;
      }
      Micros(e.at);
      out_.Lit(",\"dur\":");
      // A slice from 3,500 to 4,750 ns gets "ts":3.500 and "dur":1.250.
      Duration(e.end_or_value - e.at);
      out_.Lit(",\"pid\":1,\"tid\":");
      Number(e.track);
      if (e.extra) {
        out_.Lit(",\"args\":{\"by\":");
        Put(*e.extra);
        out_.Lit("}");
      }
      break;
    case Event::Kind::kCall: {
      const auto* call = static_cast<const CallName*>(e.name);
      out_.Lit("{\"ph\":\"i\",\"s\":\"t\",\"name\":\"");
      Put(call->text);
      out_.Lit("\",\"cat\":\"kernel\",\"ts\":");
      Micros(e.at);
      out_.Lit(",\"pid\":1,\"tid\":");
      Number(e.track);
      out_.Lit(",\"args\":{");
      if (e.extra) {
        out_.Lit("\"object\":");
        Put(*e.extra);
      }
      if (call->argument) {
        if (e.extra) out_.Put(',');
        out_.Put('"');
        Put(call->argument);
        out_.Lit("\":");
        Number(e.end_or_value);
      }
      out_.Put('}');
      break;
    }
    case Event::Kind::kCounter:
      out_.Lit("{\"ph\":\"C\",\"name\":");
      NameCategoryTime(*name, *e.extra, e.at);
      out_.Lit(",\"pid\":1,\"args\":{\"");
      Put(kCounterValue[e.state]);
      out_.Lit("\":");
      Number(e.end_or_value);
      out_.Put('}');
      break;
    case Event::Kind::kInstant:
      out_.Lit("{\"ph\":\"i\",\"s\":\"t\",\"name\":");
      NameCategoryTime(*name, *e.extra, e.at);
      out_.Lit(",\"pid\":1,\"tid\":");
      Number(e.track);
      break;
    case Event::Kind::kFlow:
      // The start binds to the waker's slice around it, the end to the slice
      // that starts there: the woken task's time ready.
      out_.Lit("{\"ph\":\"s\",\"name\":\"wake\",\"cat\":\"wake\",\"id\":");
      Number(e.end_or_value);
      out_.Lit(",\"ts\":");
      Micros(e.at);
      out_.Lit(",\"pid\":1,\"tid\":");
      Number(e.track);
      out_.Lit("},\n{\"ph\":\"f\",\"name\":\"wake\",\"cat\":\"wake\",\"id\":");
      Number(e.end_or_value);
      out_.Lit(",\"ts\":");
      Micros(e.at);
      out_.Lit(",\"pid\":1,\"tid\":");
      Number(e.to_track);
      break;
  }
  // Closes the object each case leaves open; for a flow that is the second one, as the first is
  // closed within its case.
  out_.Put('}');
}

// ------------------------------------------------------------------ the end

bool ChromeTraceWriter::Close(const std::vector<const TaskTrack*>& tasks, bool host_used,
                              std::string* error) {
  if (!out_.IsOpen()) return true;
  // Must come before closing_ is set: with the flag up and the queue empty the thread would leave,
  // and the last chunk would go unwritten.
  HandOff();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queued_.notify_one();
  thread_.join();

  // Written at the end because base priorities can change during the run and host_used is settled
  // only then.
  std::vector<json> meta;
  meta.push_back(Metadata("process_name", 0, {{"name", process_}}));
  meta.push_back(Metadata("thread_name", kInterruptTrack, {{"name", "interrupts"}}));
  meta.push_back(Metadata("thread_sort_index", kInterruptTrack, {{"sort_index", 0}}));
  if (host_used) {
    meta.push_back(Metadata("thread_name", kHostTrack, {{"name", "host"}}));
    meta.push_back(Metadata("thread_sort_index", kHostTrack, {{"sort_index", 1000000}}));
  }
  // Most urgent first; equal priorities in the order they were created.
  for (const TaskTrack* task : tasks) {
    const int tid = TrackOf(*task);
    meta.push_back(Metadata("thread_name", tid, {{"name", task->name}}));
    // Priority 64 with index 0 gives 1001, and priority 10 with index 2 gives 55003. Lower values
    // sort first, between the interrupts at 0 and the host at 1000000.
    meta.push_back(Metadata(
        "thread_sort_index", tid,
        {{"sort_index", (kLowestUrgency - task->base_priority) * 1000 + task->index + 1}}));
  }
  for (const json& m : meta) {
    if (!first_) Put(",\n");
    first_ = false;
    Put(m.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  Put("\n]}\n");
  // Write errors met earlier, on the thread too, are remembered by the buffer and come out here.
  if (!out_.Close()) {
    *error = out_.Problem();
    return false;
  }
  return true;
}

}  // namespace trace
