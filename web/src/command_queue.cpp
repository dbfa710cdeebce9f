#include "command_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sim/host_hooks.h"

namespace web {

CommandQueue::CommandQueue() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) sim::CannotGoOn("eventfd", errno);
}

CommandQueue::~CommandQueue() {
  Close();
  ::close(fd_);
}

std::future<nlohmann::json> CommandQueue::Submit(std::function<nlohmann::json()> fn) {
  std::promise<nlohmann::json> done;
  std::future<nlohmann::json> result = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return result;  // the promise dies here: broken
    pending_.push_back({std::move(fn), std::move(done)});
  }
  Wake();
  return result;
}

void CommandQueue::Wake() {
  std::uint64_t one = 1;
  // Only fails when the counter is near overflow, which still leaves it readable.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void CommandQueue::RunPending() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  std::vector<Command> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
  }
  for (Command& command : batch) {
    // A fatal error of the program in an interrupt routine that the command
    // set off unwinds to here; the loop sees the machine ended.
    try {
      command.done.set_value(command.fn());
    } catch (...) {
      command.done.set_exception(std::current_exception());
    }
  }
}

void CommandQueue::Close() {
  std::vector<Command> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(pending_);
}

}  // namespace web
