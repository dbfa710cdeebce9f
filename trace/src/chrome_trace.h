// The task timeline as Chrome trace event JSON: one thread track per task,
// one for interrupt routines, counters for the kernel objects and the card,
// flow arrows from waker to woken.
//
// A recorded hour holds hundreds of thousands of events. The run only queues
// them, small and in chunks; a thread of the writer's own formats them
// straight into the file's buffer. Names come as JSON string literals made
// once (JsonString), held where they stay put until the writer closes; the
// file's head and tail are built with nlohmann-json.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model.h"
#include "out_buffer.h"

namespace trace {

class ChromeTraceWriter {
 public:
  static constexpr int kInterruptTrack = 1;
  static constexpr int kHostTrack = 2;  // kernel calls from outside any task
  static int TrackOf(const TaskTrack& task) { return 10 + task.index; }

  ChromeTraceWriter() = default;
  ~ChromeTraceWriter();
  ChromeTraceWriter(const ChromeTraceWriter&) = delete;
  ChromeTraceWriter& operator=(const ChromeTraceWriter&) = delete;

  bool Open(const std::string& path, const std::string& process, std::string* error);

  void Slice(const TaskSlice& slice);
  // An interrupt routine, or the tick that ends delays, on the interrupt track.
  void Span(const std::string& json_name, sim::Nanos begin, sim::Nanos end);
  // call: the kernel's literal; object: a JSON string literal, or null.
  void Call(int track, sim::Nanos at, const char* call, const std::string* object, long argument);
  void Level(sim::Nanos at, const ObjectTrack& object);
  void CardLevel(sim::Nanos at, const std::string& json_name, std::uint32_t value);
  // category: a plain word.
  void Instant(int track, sim::Nanos at, const std::string& json_name,
               const std::string& category);
  void Flow(sim::Nanos at, int from_track, int to_track);
  // A name made on the spot, kept as long as the writer needs it.
  const std::string* Keep(std::string json_name);

  // Track names and order, then the file's end.
  bool Close(const std::vector<const TaskTrack*>& tasks, bool host_used, std::string* error);

 private:
  struct CallName {
    const char* call;  // the kernel's literal, known by its address
    std::string text;
    const char* argument;
  };
  // Kept to 40 bytes: the run writes hundreds of thousands of them and the
  // writer reads them on another core.
  struct Event {
    enum class Kind : std::uint8_t { kSlice, kSpan, kCall, kCounter, kInstant, kFlow };
    sim::Nanos at = 0;
    std::int64_t end_or_value = 0;  // slices' end; calls', counters' value; flows' id
    const void* name = nullptr;     // a std::string, or a call's CallName
    const std::string* extra = nullptr;  // ready-by, object, or category
    std::uint16_t track = 0;
    std::uint16_t to_track = 0;  // a flow's end
    Kind kind = Kind::kSlice;
    std::uint8_t state = 0;  // a slice's TaskState; a counter's value name
  };
  static constexpr std::size_t kChunk = 8192;
  static constexpr std::size_t kMostQueued = 16;  // chunks, before the run waits

  // Each chunk on pages of its own, fresh from the system: the run then never
  // writes to lines that the writer's core still holds, which would cost it
  // a transfer between cores for every line.
  class Chunk {
   public:
    Chunk() = default;
    static Chunk Make();
    Chunk(Chunk&& other) noexcept { *this = std::move(other); }
    Chunk& operator=(Chunk&& other) noexcept;
    ~Chunk();
    Event& Add() { return *new (events_ + size_++) Event(); }
    bool Full() const { return size_ == kChunk; }
    bool Empty() const { return size_ == 0; }
    const Event* begin() const { return events_; }
    const Event* end() const { return events_ + size_; }

   private:
    Event* events_ = nullptr;
    std::size_t size_ = 0;
  };

  const CallName& NameOf(const char* call);
  // The next event, built in place.
  Event& Add() {
    if (chunk_.Full()) HandOff();
    return chunk_.Add();
  }
  void HandOff();
  void Drain();  // the writer's thread
  void Format(const Event& event);

  void Put(std::string_view text) { out_.Put(text); }
  void Number(std::int64_t value) { out_.Number(value); }
  // Exact: whole microseconds and up to three decimals of nanoseconds.
  void Micros(sim::Nanos t);
  void Duration(sim::Nanos t);
  void Decimals(sim::Nanos t);
  void NameCategoryTime(const std::string& name, const std::string& category, sim::Nanos at);

  // The run's side.
  Chunk chunk_;
  std::deque<CallName> calls_;
  std::deque<std::string> kept_;
  std::uint64_t next_flow_ = 1;
  std::string path_;
  std::string process_;

  std::mutex mutex_;
  std::condition_variable queued_, taken_;
  std::deque<Chunk> queue_;
  bool closing_ = false;
  std::thread thread_;

  // The writer's side, and the run's again once the thread has ended.
  OutBuffer out_;
  bool first_ = true;
  std::int64_t whole_ = -1;  // the last whole microseconds written, as text
  char whole_text_[24];
  std::size_t whole_size_ = 0;
};

}  // namespace trace
