// What the explorer's draws share: the dice, and drawn steps with the YAML
// they are written as.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "explore/explore.h"
#include "scenario/step_codec.h"
#include "sim/random.h"
#include "sim/time.h"

namespace scenario {

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : random_(seed) {}
  // From lo to hi, both included.
  std::int64_t Int(std::int64_t lo, std::int64_t hi) { return random_.Between(lo, hi); }
  bool Chance(double p) { return random_.Chance(p); }
  template <class T>
  const T& Pick(const std::vector<T>& items) { return random_.Pick(items); }
  // Mostly short, now and then long: a person at a panel.
  sim::Nanos Pause(sim::Nanos most) {
    const double u = random_.Unit();
    return std::max<sim::Nanos>(sim::kMillisecond, static_cast<sim::Nanos>(u * u * u * static_cast<double>(most)));
  }

 private:
  sim::Random random_;
};

template <class A>
std::string YamlOf(const A& action) {
  return ToYaml(Action(action));
}

template <class A>
ExploreStep Drawn1(const char* kind, A action, std::string yaml) {
  return ExploreStep{Step{kind, 0, Action(std::move(action)), std::nullopt}, std::move(yaml), std::nullopt};
}
template <class A>
ExploreStep Made(const char* kind, A action) {
  std::string yaml = YamlOf(action);
  return Drawn1(kind, std::move(action), std::move(yaml));
}
// The parts of a disk fault, drawn the same way by the operator and the
// perturbations (brace order keeps the draws in sequence).
inline step::DiskFault::ErrorAt DrawFailedOperation(Dice& dice) {
  return step::DiskFault::ErrorAt{
      dice.Pick(std::vector<sim::DiskOp>{sim::DiskOp::kOpen, sim::DiskOp::kRead, sim::DiskOp::kWrite,
                                         sim::DiskOp::kClose}),
      dice.Int(1, 20)};
}
inline step::DiskFault::ShortWrite DrawShortWrite(Dice& dice) {
  return step::DiskFault::ShortWrite{dice.Int(1, 30), dice.Int(1, 12)};
}

// A step of any kind, its kind read off its written form.
inline ExploreStep Made(const Action& action) {
  std::string yaml = ToYaml(action);
  const std::string kind = yaml.substr(0, yaml.find(':'));
  return ExploreStep{Step{kind, 0, action, std::nullopt}, std::move(yaml), std::nullopt};
}
inline ExploreStep Typed(const std::string& text, bool burst = false) {
  step::Type t{text, burst};
  return Drawn1(burst ? "type-burst" : "type", t, YamlOf(t));
}

// The run's scenario steps, from its drawn steps.
inline void Assemble(ExploreRun* run) {
  run->scenario.steps.clear();
  for (const ExploreStep& s : run->steps) run->scenario.steps.push_back(s.step);
}

}  // namespace scenario
