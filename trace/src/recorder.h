// Follows the kernel and the card through the machine's trace seams, keeps
// each task's state and each object's level, and hands the spans and levels
// to the writers while recording.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chrome_trace.h"
#include "model.h"
#include "statistics.h"
#include "trace/tracer.h"
#include "vcd.h"

namespace sim {
struct CardChange;
}

namespace trace {

// Kernel ids to records. A program has a handful of tasks and objects, and a
// short list searched from the newest beats hashing on every hook.
template <typename Record>
class IdMap {
 public:
  Record* Find(const void* id) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (it->first == id) return it->second;
    return nullptr;
  }
  void Add(const void* id, Record* record) { entries_.emplace_back(id, record); }
  void Erase(const void* id) {
    std::erase_if(entries_, [id](const auto& e) { return e.first == id; });
  }

 private:
  std::vector<std::pair<const void*, Record*>> entries_;
};

class Recorder : public sim::TraceSink {
 public:
  Recorder(sim::Machine& machine, const Outputs& outputs);
  ~Recorder() override;

  bool Open(std::string* error);
  void Start();
  void Stop();
  bool Recording() const { return recording_; }
  bool Finish(std::string* error);
  const std::string& StatisticsText() const { return statistics_text_; }

  void TaskCreated(const void* task, const char* name, int priority) override;
  void TaskPriority(const void* task, int base, int effective) override;
  void TaskStateChanged(const void* task, sim::TaskState state, const sim::Waker& by,
                        const char* what, const void* object, const char* object_name) override;
  void KernelCall(const char* call, const void* object, const char* object_name,
                  long argument) override;
  void SemaphoreCreated(const void* semaphore, const char* name, int kind, int count) override;
  void SemaphoreCount(const void* semaphore, int count) override;
  void SemaphoreFreed(const void* semaphore) override;
  void MailboxCreated(const void* mailbox, const char* name, unsigned slots) override;
  void MailboxFill(const void* mailbox, unsigned fill) override;
  void InterruptEnter(int line) override;
  void InterruptLeave(int line) override;
  void KeyLost(int byte) override;

 private:
  struct TaskRecord {
    TaskTrack track;
    bool known = false;  // a state has been seen
    sim::TaskState state = sim::TaskState::kReady;
    const std::string* label = nullptr;
    const std::string* by = nullptr;
    Moment since;
    bool resumed = false;
    ObjectTrack* waiting_on = nullptr;
    std::int64_t cpu_since = -1;  // host CPU clock as it began running
  };
  struct ObjectRecord {
    ObjectTrack track;
    std::string wait_label;  // what a task blocked on it waits for
  };

  Moment Next();
  void EndWindow(bool end_of_run);
  TaskRecord* FindTask(const void* task);
  ObjectRecord* FindObject(const void* object);
  ObjectRecord& AddObject(const void* id, const char* name, ObjectTrack::Kind kind,
                          unsigned capacity, int level, std::string wait_label);
  void EndSlice(TaskRecord& task, const Moment& at);
  // With statistics: the host CPU time of the slice the task runs in.
  void CountCpu(TaskRecord& task, bool running);
  void LevelChanged(const ObjectTrack& object, const Moment& at);
  int CallerTrack();
  const std::string* Describe(const sim::Waker& by);
  void OnCard(const sim::CardChange& change);
  CardPins Pins() const;
  void CardLevels(const Moment& at);
  void Sample(const Moment& at, bool force = false, bool press = false);
  void Saw(Situation situation);
  std::vector<const TaskTrack*> TasksByUrgency() const;
  void Detach();

  sim::Machine& machine_;
  Outputs outputs_;
  std::unique_ptr<ChromeTraceWriter> json_;
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<Statistics> statistics_;
  bool attached_ = false;
  int card_observer_ = 0;
  int trace_sink_ = 0;
  bool recording_ = true;
  bool finished_ = false;
  Moment last_{-1, 0, 0};
  sim::Nanos window_begin_ = 0;
  std::deque<TaskRecord> tasks_;  // addresses stay put as it grows
  IdMap<TaskRecord> task_ids_;
  std::deque<ObjectRecord> objects_;
  IdMap<ObjectRecord> object_ids_;
  TaskRecord* running_ = nullptr;
  struct OpenInterrupt {
    int line;
    sim::Nanos begin;
  };
  std::vector<OpenInterrupt> interrupts_;
  std::vector<std::string> line_names_;
  bool host_used_ = false;
  sim::Nanos sampled_at_ = -1;
  std::string statistics_text_;
};

}  // namespace trace
