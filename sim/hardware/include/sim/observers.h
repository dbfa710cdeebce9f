// The observers of one hook, each kept until it is removed by the id it was
// given, so that tests, traces and front ends can watch side by side.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace sim {

template <typename Event>
class Observers {
 public:
  using Observer = std::function<void(const Event&)>;

  int Add(Observer observer) {
    list_.emplace_back(++last_id_, std::move(observer));
    return last_id_;
  }
  void Remove(int id) {
    std::erase_if(list_, [id](const auto& entry) { return entry.first == id; });
  }
  bool Empty() const { return list_.empty(); }
  void Notify(const Event& event) const {
    for (const auto& entry : list_) entry.second(event);
  }

 private:
  std::vector<std::pair<int, Observer>> list_;
  int last_id_ = 0;
};

}  // namespace sim
