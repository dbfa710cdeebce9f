// Guided exploration: the runs that reached something new (an edge of the
// programs' code or a hit count of one not seen before, a kernel situation:
// a full mailbox, a task waiting on a held lock, a lent priority, presses
// queued, a key lost) are kept, and new runs are derived from them by
// inserting, deleting and splicing steps, moving instants and changing
// values. Kept in a folder between explorations, one scenario file an
// entry; several folders merge into the first, which takes only what adds
// to what it reaches.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "explore/explore.h"
#include "scenario/runner.h"

namespace scenario {

// What runs reached: bit b of byte e, edge e taken with a hit count in
// bucket b (1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128 and more, as AFL does),
// then one byte a kernel situation.
class Reach {
 public:
  Reach();
  // Takes in what the last run reached; the count of what was new.
  std::size_t Add(const std::vector<std::uint8_t>& run);
  std::size_t Size() const { return bits_; }

 private:
  std::vector<std::uint8_t> seen_;
  std::size_t bits_ = 0;
};

// Watches one run for what it reaches; Taken() after it.
class ReachWatch : public RunWatch {
 public:
  ReachWatch();
  ~ReachWatch() override;
  void Starting(sim::Machine& machine) override;
  void StartedUp(std::size_t step, bool answered, sim::Machine& machine) override;
  // Clears what was reached, for the next run.
  void Reset();
  // What the run reached, as Reach::Add takes it.
  const std::vector<std::uint8_t>& Taken();

 private:
  class Sink;
  std::unique_ptr<Sink> sink_;
  std::vector<std::uint8_t> taken_;
};

class Corpus {
 public:
  // folders: the first keeps the corpus; the others are merged into it.
  // None: the corpus lives only in memory, for this exploration.
  explicit Corpus(std::vector<std::string> folders);
  // Reads the folders' entries and replays each, keeping those that add to
  // what the corpus reaches (every one of the first folder's, the others'
  // copied in). False and why when a folder cannot be read or made.
  bool Load(const RunSettings& settings, const MainRoutine& main_routine, std::ostream& err,
            std::string* error);
  bool Empty() const { return entries_.empty(); }
  std::size_t Size() const { return entries_.size(); }
  std::size_t Reached() const { return reach_.Size(); }
  // A run derived from the entries, drawn from the seed.
  ExploreRun Derive(std::uint64_t seed, sim::Nanos length, bool logs) const;
  // Before a run is checked with Watch() beside it.
  RunWatch* Watch() {
    watch_.Reset();
    return &watch_;
  }
  // After the run: kept (and written to the first folder) if it reached
  // something new. False and why if it could not be written.
  bool Offer(const ExploreRun& run, bool* kept, std::string* error);

 private:
  bool Write(const ExploreRun& run, std::string* error) const;
  std::vector<std::string> folders_;
  std::vector<ExploreRun> entries_;
  Reach reach_;
  ReachWatch watch_;
};

// The file a corpus entry is kept as: a plain scenario.
std::string CorpusYaml(const ExploreRun& run);

}  // namespace scenario
