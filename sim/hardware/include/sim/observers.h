// The observers of one hook, each kept until it is removed by the id it was
// given, so that tests, traces and front ends can watch side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sim {

template <typename Event>
class Observers {
 public:
  using Observer = std::function<void(const Event&)>;

  int Add(Observer observer) {
    list_.emplace_back(++last_id_, std::make_unique<Observer>(std::move(observer)));
    return last_id_;
  }
  // Only that registration goes; an id already removed is let be. Inside
  // Notify the entry is only marked, as its function may be the one running.
  void Remove(int id) {
    for (auto& entry : list_) {
      if (entry.first != id) continue;
      if (notifying_ > 0) {
        entry.first = 0;
        removed_ = true;
      } else {
        std::erase_if(list_, [id](const auto& e) { return e.first == id; });
      }
      return;
    }
  }
  bool Empty() const { return list_.empty(); }
  // In the order they were added; one added meanwhile hears the next event.
  void Notify(const Event& event) const {
    if (list_.empty()) return;  // the common case costs this one check
    struct Depth {
      const Observers& o;
      explicit Depth(const Observers& observers) : o(observers) { ++o.notifying_; }
      ~Depth() {
        if (--o.notifying_ == 0 && o.removed_) o.Compact();
      }
    } depth(*this);
    const std::size_t count = list_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (list_[i].first != 0) (*list_[i].second)(event);
    }
  }

 private:
  void Compact() const {
    removed_ = false;
    std::erase_if(list_, [](const auto& e) { return e.first == 0; });
  }

  // Each function held apart, so that an observer added during Notify
  // moves none that is running; mutable, as a removal during Notify is
  // finished when Notify returns.
  mutable std::vector<std::pair<int, std::unique_ptr<Observer>>> list_;
  mutable int notifying_ = 0;
  mutable bool removed_ = false;
  int last_id_ = 0;
};

}  // namespace sim
