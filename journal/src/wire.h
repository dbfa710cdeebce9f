// The wire between the review's processes: values as length-prefixed
// fields, each message's fields named once for both directions, and the
// messages of the protocol (a job sent down with the descriptors it needs,
// records coming back up).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "journal/board_view.h"
#include "journal/journal.h"
#include "sim/time.h"

namespace journal::wire {

// What a seek asks of a process of the review.
struct Job {
  bool by_event = false;
  sim::Nanos to = 0;  // by time, the instant; by event, the last instant
  std::uint64_t event = 0;
  std::uint64_t most_inputs = UINT64_MAX;  // the most to take by then
  std::size_t known = 0;  // the inputs the process holds; the rest follow
  std::vector<Input> inputs;
  std::vector<sim::Nanos> stops;  // checkpoints to leave on the way
  bool view = true;  // false: only the checkpoints are wanted
};

// A checkpoint a worker left: which of its job's stops.
struct Made {
  std::uint64_t stop = 0;
  sim::Nanos at = 0;
  std::uint64_t events = 0;
  std::uint64_t pid = 0;
};

// Each message's fields, in wire order; V is the message, const or not.
template <class A, class V>
  requires std::same_as<std::remove_const_t<V>, BoardView>
void Fields(A& a, V& v) {
  a(v.time, v.inputs_taken, v.cells, v.cursor_x, v.cursor_y, v.cursor_visible, v.screen_text, v.leds_lit,
    v.switches_on, v.signal_hz, v.kernel, v.log, v.ended, v.diverged, v.event_index, v.event);
}
template <class A, class V>
  requires std::same_as<std::remove_const_t<V>, sim::KernelTables>
void Fields(A& a, V& v) {
  a(v.tasks, v.semaphores, v.mailboxes, v.interrupt_in_service, v.tick_count, v.tick_interval);
}
template <class A, class V>
  requires std::same_as<std::remove_const_t<V>, sim::Kernel::TaskInfo>
void Fields(A& a, V& v) {
  a(v.name, v.priority, v.base_priority, v.state, v.waiting_on, v.since, v.wake, v.holder, v.waits_for_key);
}
template <class A, class V>
  requires std::same_as<std::remove_const_t<V>, sim::Kernel::SemaphoreInfo>
void Fields(A& a, V& v) {
  a(v.name, v.lock, v.count, v.owner, v.waiters);
}
template <class A, class V>
  requires std::same_as<std::remove_const_t<V>, sim::Kernel::MailboxInfo>
void Fields(A& a, V& v) {
  a(v.name, v.fill, v.slot_count, v.slot_size, v.putters, v.getters);
}
template <class A, class V>
  requires std::same_as<std::remove_const_t<V>, Job>
void Fields(A& a, V& v) {
  a(v.by_event, v.to, v.event, v.most_inputs, v.known, v.inputs, v.stops, v.view);
}
template <class A, class V>
  requires std::same_as<std::remove_const_t<V>, Made>
void Fields(A& a, V& v) {
  a(v.stop, v.at, v.events, v.pid);
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Both ends are forks of one program: plain data crosses as its bytes.
template <class T>
constexpr bool kAsBytes = std::is_trivially_copyable_v<T> && !std::is_arithmetic_v<T> && !std::is_enum_v<T>;

class Writer {
 public:
  template <class... T>
  void operator()(const T&... values) {
    (Put(values), ...);
  }
  void Number(std::uint64_t value) { out_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void Bytes(const void* data, std::size_t size) {
    Number(size);
    out_.append(static_cast<const char*>(data), size);
  }
  const std::string& Out() const { return out_; }
  // The bytes, moved out: a view with a long log is not copied again.
  std::string Take() && { return std::move(out_); }

 private:
  template <class T>
  void Put(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      Bytes(value.data(), value.size());
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      Number(static_cast<std::uint64_t>(value));
    } else if constexpr (kAsBytes<T>) {
      Bytes(&value, sizeof value);
    } else if constexpr (IsVector<T>::value) {
      if constexpr (kAsBytes<typename T::value_type> || std::is_arithmetic_v<typename T::value_type>) {
        Bytes(value.data(), value.size() * sizeof(typename T::value_type));
      } else {
        Number(value.size());
        for (const auto& item : value) Put(item);
      }
    } else {
      Fields(*this, value);
    }
  }

  std::string out_;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  template <class... T>
  void operator()(T&... values) {
    (Get(values), ...);
  }
  std::uint64_t Number() {
    std::uint64_t value = 0;
    Take(&value, sizeof value);
    return value;
  }
  // All of it read, and nothing short.
  bool Ok() const { return ok_ && at_ == in_.size(); }

 private:
  void Take(void* data, std::size_t size) {
    if (!ok_ || in_.size() - at_ < size) {
      ok_ = false;
      return;
    }
    if (size > 0) std::memcpy(data, in_.data() + at_, size);
    at_ += size;
  }
  // A length that the rest of the message can hold, of items of size each.
  std::size_t Length(std::size_t size) {
    const std::uint64_t n = Number();
    if (!ok_ || n > (in_.size() - at_) / std::max<std::size_t>(size, 1)) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  template <class T>
  void Get(T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      value.resize(Length(1));
      Take(value.data(), value.size());
    } else if constexpr (std::is_same_v<T, bool>) {
      value = Number() != 0;
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      value = static_cast<T>(Number());
    } else if constexpr (kAsBytes<T>) {
      if (Length(1) != sizeof value) ok_ = false;
      Take(&value, sizeof value);
    } else if constexpr (IsVector<T>::value) {
      using Item = typename T::value_type;
      if constexpr (kAsBytes<Item> || std::is_arithmetic_v<Item>) {
        const std::size_t bytes = Length(1);
        if (bytes % sizeof(Item) != 0) ok_ = false;
        value.resize(ok_ ? bytes / sizeof(Item) : 0);
        Take(value.data(), value.size() * sizeof(Item));
      } else {
        // Each item takes at least one number.
        value.resize(Length(sizeof(std::uint64_t)));
        for (auto& item : value) Get(item);
      }
    } else {
      Fields(*this, value);
    }
  }

  const std::string& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

template <class T>
std::string Encode(const T& message) {
  Writer w;
  Fields(w, message);
  return std::move(w).Take();
}

template <class T>
std::optional<T> Decode(const std::string& bytes) {
  Reader r(bytes);
  T message;
  Fields(r, message);
  if (!r.Ok()) return std::nullopt;
  return message;
}

// A worker's answer comes as records, each as it is ready: every
// checkpoint it left, then the view; between them, now and then, word that
// it is still at work.
enum RecordKind : std::uint64_t { kCheckpointLeft = 1, kViewShown = 2, kStillWorking = 3 };

bool WriteRecord(int fd, RecordKind kind, const std::string& payload);
// Takes the whole records from the front of buffer.
std::vector<std::pair<std::uint64_t, std::string>> TakeRecords(std::string& buffer);

bool WriteAll(int fd, const std::string& bytes);

// A message with descriptors beside it, over a Unix socket.
bool Send(int fd, const std::string& body, const std::vector<int>& fds);
bool Receive(int fd, std::string* body, std::vector<int>* fds);
void CloseAll(const std::vector<int>& fds);

}  // namespace journal::wire
