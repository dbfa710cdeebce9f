// Work for the simulation's thread, handed in from any other thread, and a
// descriptor that the run loop polls to learn that some is waiting.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace web {

class CommandQueue {
 public:
  CommandQueue();
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Readable while commands wait (or after Wake).
  int fd() const { return fd_; }

  // Any thread. The future gets fn's result once the simulation's thread has
  // run it; it is broken if the queue closes first.
  std::future<nlohmann::json> Submit(std::function<nlohmann::json()> fn);
  // Any thread: makes the descriptor readable with nothing to run, so that
  // the loop comes round once more.
  void Wake();
  // The simulation's thread: runs what waits, in the order it came.
  void RunPending();
  // Refuses further commands and breaks the futures of those still waiting.
  void Close();

 private:
  struct Command {
    std::function<nlohmann::json()> fn;
    std::promise<nlohmann::json> done;
  };

  int fd_ = -1;
  std::mutex mutex_;
  std::vector<Command> pending_;
  bool closed_ = false;
};

}  // namespace web
