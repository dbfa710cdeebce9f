/*
 * Keeps runs that reached something new and breeds further runs from them. While a run is checked,
 * program_coverage counts edges and ReachWatch's sink counts kernel situations; Taken() joins both
 * into one byte map, and Reach::Add folds it into what earlier runs reached, saying how much was
 * new. Load feeds this from files replayed through Check, Offer from a run just checked. The
 * counters are shared between runs, so Watch(), which clears them, comes before a check and Offer
 * right after it. Derive mutates a copy of a random entry and needs a corpus that is not empty.
 */
#include "corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "draw.h"
#include "explore/program_coverage.h"
#include "scenario/text.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/trace_sink.h"

namespace scenario {

namespace {

namespace fs = std::filesystem;

// kSituations, the last, is the number of the others: it sizes the sink's counters and the tail of
// the reach map, so a new situation goes in before it.
enum Situation { kMailboxFull, kLockWaited, kPriorityLent, kPressesQueued, kKeyLost, kSituations };

// AFL's buckets of a hit count, as a bit.
constexpr std::uint8_t Bucket(std::uint8_t count) {
  // The result has at most one bit set, so seen_ can gather several buckets in one byte. 5 and 6
  // hits both give 8 and count as the same; 8 hits give 16 and are new.
  return count == 0     ? 0
         : count == 1   ? 1
         : count == 2   ? 2
         : count == 3   ? 4
         : count <= 7   ? 8
         : count <= 15  ? 16
         : count <= 31  ? 32
         : count <= 127 ? 64
                        : 128;
}

// The most steps a derived run may have, its start-up steps included. Kept runs are derived from
// again, so without a bound inserts and splices could add up over the generations.
constexpr std::size_t kMaxSteps = 160;

bool IsStartUp(const ExploreStep& s) { return s.step.at.has_value(); }

// The index where the leading start-up steps end, or the size if nothing follows them. Derive's
// step edits work from here on and leave that prefix to its last case.
std::size_t FirstAfterStartUp(const std::vector<ExploreStep>& steps) {
  std::size_t i = 0;
  while (i < steps.size() && IsStartUp(steps[i])) ++i;
  return i;
}

std::string Hash(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  // The multiplication wraps modulo 2^64, which unsigned arithmetic defines. The result names a
  // corpus file, so other constants would give runs already stored a second name and a second
  // file.
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char out[20];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace

// ---- What a run reaches -------------------------------------------------------

Reach::Reach() : seen_(program_coverage::kEdges + kSituations, 0) {}

// Counts new bits, not new edges: an edge hit once in one run and five times in a later one adds 1
// both times.
std::size_t Reach::Add(const std::vector<std::uint8_t>& run) {
  std::size_t added = 0;
  const std::size_t n = std::min(run.size(), seen_.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Most of the map is never hit: skip it a word at a time.
    if (i % 8 == 0 && i + 8 <= n) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, which alignment and aliasing rules would
      // forbid.
      std::memcpy(&word, run.data() + i, sizeof word);
      if (word == 0) {
        // Seven here and one from the loop's own increment pass the eight zero bytes.
        i += 7;
        continue;
      }
    }
    const std::uint8_t bit = Bucket(run[i]);
    if (bit && !(seen_[i] & bit)) {
      seen_[i] |= bit;
      ++added;
    }
  }
  bits_ += added;
  return added;
}

// The kernel's situations, from its trace seam.
class ReachWatch::Sink : public sim::TraceSink {
 public:
  std::uint8_t counts[kSituations] = {};

  void TaskCreated(const void*, const char*, int) override {}
  void TaskPriority(const void*, int base, int effective) override {
    if (effective != base) Count(kPriorityLent);
  }
  void TaskStateChanged(const void*, sim::TaskState state, const sim::Waker&, const char*, const void* object,
                        const char*) override {
    // The object has to be one that locks_ holds; blocking on a mailbox or on no object at all is
    // not counted.
    if (state == sim::TaskState::kBlocked && object && locks_.count(object)) Count(kLockWaited);
  }
  void KernelCall(const char*, const void*, const char*, long) override {}
  void SemaphoreCreated(const void* semaphore, const char* name, int kind, int) override {
    if (kind == 1) locks_.insert(semaphore);
    if (name && std::strcmp(name, "knapSwitch") == 0) button_ = semaphore;
  }
  void SemaphoreCount(const void* semaphore, int count) override {
    // A count of 1 is a single press waiting to be taken; from 2 on, presses queue behind one
    // another.
    if (semaphore == button_ && count >= 2) Count(kPressesQueued);
  }
  // A later semaphore may be created at the same address; left in the set, it would pass for a
  // lock.
  void SemaphoreFreed(const void* semaphore) override { locks_.erase(semaphore); }
  void MailboxCreated(const void* mailbox, const char*, unsigned slots) override { slots_[mailbox] = slots; }
  void MailboxFill(const void* mailbox, unsigned fill) override {
    const auto it = slots_.find(mailbox);
    if (it != slots_.end() && fill >= it->second) Count(kMailboxFull);
  }
  void InterruptEnter(int) override {}
  void InterruptLeave(int) override {}
  void KeyLost(int) override { Count(kKeyLost); }

  // Each board of a run, its power-ons' included; the kernels go with
  // their boards, the sink stays.
  void Attach(sim::Machine& machine) {
    // Starting and StartedUp both attach, and may do so for the same kernel. A sink added twice
    // would count each situation twice.
    if (machine.Kernel().Traces(this)) return;
    // The addresses belong to the board before and mean nothing on this one. The counts stay,
    // since they cover the whole run with its power-ons.
    locks_.clear();
    slots_.clear();
    button_ = nullptr;
    machine.Kernel().AddTraceSink(this);
  }

 private:
  // Stops at 255: wrapping round to 0 would make a situation met 256 times look as if it had not
  // been met.
  void Count(Situation s) { counts[s] = static_cast<std::uint8_t>(counts[s] + (counts[s] != 255)); }
  std::unordered_set<const void*> locks_;
  std::unordered_map<const void*, unsigned> slots_;
  const void* button_ = nullptr;
};

// Constructor and destructor are defined here because unique_ptr can delete a Sink only where the
// class is complete.
ReachWatch::ReachWatch() : sink_(std::make_unique<Sink>()) {}
ReachWatch::~ReachWatch() = default;

void ReachWatch::Starting(sim::Machine& machine) { sink_->Attach(machine); }
void ReachWatch::StartedUp(std::size_t, bool, sim::Machine& machine) { sink_->Attach(machine); }

void ReachWatch::Reset() {
  program_coverage::Reset();
  std::memset(sink_->counts, 0, sizeof sink_->counts);
}

// The edges come first and the situations after them, the layout Reach sizes seen_ for. The
// reference is to a member that the next call overwrites.
const std::vector<std::uint8_t>& ReachWatch::Taken() {
  taken_.assign(program_coverage::Edges(), program_coverage::Edges() + program_coverage::kEdges);
  taken_.insert(taken_.end(), sink_->counts, sink_->counts + kSituations);
  return taken_;
}

// ---- The corpus ------------------------------------------------------------------

std::string CorpusYaml(const ExploreRun& run) {
  std::string out = "# A run the explorer kept: it reached what none before it had.\n" + run.header;
  // A bare "steps:" would read as null, not as an empty list.
  if (run.steps.empty()) return out + "steps: []\n";
  out += "steps:\n";
  for (const ExploreStep& s : run.steps) out += "  - " + s.yaml + "\n";
  return out;
}

Corpus::Corpus(std::vector<std::string> folders) : folders_(std::move(folders)) {}

bool Corpus::Load(const RunSettings& settings, const MainRoutine& main_routine, std::ostream& err,
                  std::string* error) {
  std::error_code ec;
  if (!folders_.empty()) {
    // The error code is not looked at: what counts is whether the folder is there afterwards. Only
    // the first folder is made; the others must exist.
    fs::create_directories(folders_.front(), ec);
    if (!fs::is_directory(folders_.front())) {
      *error = "--corpus " + Quote(folders_.front()) + ": not a folder that can be made";
      return false;
    }
  }
  for (std::size_t k = 0; k < folders_.size(); ++k) {
    const std::string& folder = folders_[k];
    if (!fs::is_directory(folder, ec)) {
      *error = "--corpus " + Quote(folder) + ": not a folder";
      return false;
    }
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      // The leading dot and the ending both leave out a .part file that Write did not get to
      // rename.
      if (e.is_regular_file() && name.size() > 5 && name.front() != '.' &&
          name.compare(name.size() - 5, 5, ".yaml") == 0) {
        files.push_back(e.path().string());
      }
    }
    if (ec) {
      *error = "--corpus " + Quote(folder) + ": " + ec.message();
      return false;
    }
    // A directory is listed in no particular order. Sorting gives entries_ the same order each
    // time, on which both the seeds' picks and the choice of entries that add something depend.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      const ParseResult parsed = ParseFile(file);
      std::string problem;
      std::optional<ExploreRun> run = parsed.scenario ? FromFile(*parsed.scenario, &problem) : std::nullopt;
      if (!run) {
        err << "explore: corpus entry left out: " << Printable(parsed.scenario ? problem : parsed.error) << "\n";
        continue;
      }
      // The origins are places in the entry's own file. Without them Check takes the steps as
      // drawn ones, so a power cut that does not come is no failure.
      for (ExploreStep& s : run->steps) s.origin.reset();
      const Checked c = Check(*run, settings, main_routine, Watch());
      const std::size_t added = reach_.Add(watch_.Taken());
      if (!c.error.empty()) {
        err << "explore: corpus entry left out: " << Printable(file + ": " + c.error) << "\n";
        continue;
      }
      // The first folder's entries stay; another's come in when they add.
      if (k == 0 || added > 0) {
        // Written before it is moved into entries_, since Write still reads the run.
        if (k > 0 && !Write(*run, error)) return false;
        entries_.push_back(std::move(*run));
      }
    }
  }
  return true;
}

bool Corpus::Write(const ExploreRun& run, std::string* error) const {
  if (folders_.empty()) return true;
  const std::string text = CorpusYaml(run);
  const fs::path folder(folders_.front());
  const fs::path path = folder / (Hash(text) + ".yaml");
  std::error_code ec;
  // The name is the hash of the text, so a file of that name is taken to hold this run already.
  if (fs::exists(path, ec)) return true;
  // Whole or not at all: written aside, then renamed into place.
  const fs::path aside = folder / ("." + path.filename().string() + ".part");
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, so that an error in flushing the last bytes is seen too.
    out.close();
    if (!out) {
      fs::remove(aside, ec);
      *error = "--corpus " + Quote(folder.string()) + ": cannot write " + Quote(aside.filename().string());
      return false;
    }
  }
  fs::rename(aside, path, ec);
  if (ec) {
    fs::remove(aside, ec);
    *error = "--corpus " + Quote(folder.string()) + ": cannot rename into place: " + ec.message();
    return false;
  }
  return true;
}

// Judges the counts of the last watched run, so no other check may come between. A kept run joins
// the entries even if it then cannot be written; *kept is true in that case as well.
bool Corpus::Offer(const ExploreRun& run, bool* kept, std::string* error) {
  *kept = reach_.Add(watch_.Taken()) > 0;
  if (!*kept) return true;
  entries_.push_back(run);
  return Write(run, error);
}

ExploreRun Corpus::Derive(std::uint64_t seed, sim::Nanos length, bool logs) const {
  Dice dice(seed * 0xD1B54A32D192ED03ull + 0xC0);
  const auto pick = [&]() -> const ExploreRun& {
    return entries_[static_cast<std::size_t>(dice.Int(0, static_cast<std::int64_t>(entries_.size()) - 1))];
  };
  ExploreRun run = pick();
  run.seed = seed;
  run.drawn = {};
  std::vector<ExploreStep>& steps = run.steps;
  // Steps from a fresh draw, to put in; none taken during start-up.
  auto fresh = [&]() {
    std::vector<ExploreStep> out = RandomOperator(static_cast<std::uint64_t>(dice.Int(1, INT64_MAX / 2)), length,
                                                  logs, nullptr)
                                       .steps;
    out.erase(std::remove_if(out.begin(), out.end(), IsStartUp), out.end());
    return out;
  };
  // One to four changes on top of each other. The start-up prefix is measured anew each round, as
  // the last case may have shortened it.
  for (std::int64_t round = dice.Int(1, 4); round > 0; --round) {
    const std::size_t start = FirstAfterStartUp(steps);
    // A place from lo to the size, both included: the end is a valid place to insert. Cases that
    // need an existing step bring it down to size - 1.
    const auto at = [&](std::size_t lo) {
      return lo >= steps.size() ? steps.size()
                                : static_cast<std::size_t>(dice.Int(static_cast<std::int64_t>(lo),
                                                                    static_cast<std::int64_t>(steps.size())));
    };
    switch (dice.Int(0, 6)) {
      case 0: {  // delete a few steps
        if (steps.size() <= start) break;
        const std::size_t from = std::min(at(start), steps.size() - 1);
        // The stretch stops at the last step: with 10 steps and from at 8, one or two go.
        const std::size_t count = static_cast<std::size_t>(
            dice.Int(1, static_cast<std::int64_t>(std::min<std::size_t>(4, steps.size() - from))));
        steps.erase(steps.begin() + static_cast<long>(from), steps.begin() + static_cast<long>(from + count));
        break;
      }
      case 1: {  // insert steps of a fresh draw
        const std::vector<ExploreStep> more = fresh();
        if (more.empty()) break;
        const std::size_t from = static_cast<std::size_t>(dice.Int(0, static_cast<std::int64_t>(more.size()) - 1));
        const std::size_t count = std::min<std::size_t>(more.size() - from, static_cast<std::size_t>(dice.Int(1, 6)));
        steps.insert(steps.begin() + static_cast<long>(at(start)), more.begin() + static_cast<long>(from),
                     more.begin() + static_cast<long>(from + count));
        break;
      }
      case 2: {  // splice: this run's beginning, another's end
        const ExploreRun& other = pick();
        const std::size_t cut = at(start);
        const std::size_t other_start = FirstAfterStartUp(other.steps);
        const std::size_t from =
            other_start >= other.steps.size()
                ? other.steps.size()
                : static_cast<std::size_t>(dice.Int(static_cast<std::int64_t>(other_start),
                                                    static_cast<std::int64_t>(other.steps.size())));
        // Steps is this run's own copy, so cutting it leaves the other run whole even if pick()
        // chose the same entry again.
        steps.resize(cut);
        steps.insert(steps.end(), other.steps.begin() + static_cast<long>(from), other.steps.end());
        break;
      }
      case 3: {  // move instants: a wait longer or shorter
        std::vector<std::size_t> waits;
        for (std::size_t i = start; i < steps.size(); ++i) {
          if (auto* w = std::get_if<step::Wait>(&steps[i].step.action); w && !w->until) waits.push_back(i);
        }
        if (waits.empty()) break;
        auto& w = std::get<step::Wait>(steps[dice.Pick(waits)].step.action);
        // Half the time a fraction, a half down to a fiftieth but at least a microsecond (100 ms
        // becomes 50 to 2 ms), otherwise a new pause of up to 1.5 s.
        w.duration = dice.Chance(0.5) ? std::max<sim::Nanos>(sim::kMicrosecond, w.duration / dice.Int(2, 50))
                                      : dice.Pause(1500 * sim::kMillisecond);
        break;
      }
      case 4: {  // change a value: a step of the same kind from a fresh draw
        if (steps.size() <= start) break;
        ExploreStep& s = steps[std::min(at(start), steps.size() - 1)];
        for (const ExploreStep& f : fresh()) {
          // The index is the kind of action. If the fresh draw has no step of that kind, the step
          // stays as it is.
          if (f.step.action.index() == s.step.action.index()) {
            s = f;
            break;
          }
        }
        break;
      }
      case 5: {  // the same step again at once: bursts, presses on presses
        if (steps.size() <= start) break;
        const std::size_t i = std::min(at(start), steps.size() - 1);
        const ExploreStep again = steps[i];
        steps.insert(steps.begin() + static_cast<long>(i), dice.Int(1, 4), again);
        break;
      }
      default: {  // a start-up input moved, or one taken out
        if (start == 0) break;
        const std::size_t i = static_cast<std::size_t>(dice.Int(0, static_cast<std::int64_t>(start) - 1));
        if (dice.Chance(0.5)) {
          steps.erase(steps.begin() + static_cast<long>(i));
        } else {
          // Kept between its neighbours' instants so the order holds: neighbours at 2 and 5 ms
          // give something from 2 to 5 ms. The last one may go up to 10 ms.
          const sim::Nanos lo = i == 0 ? 0 : *steps[i - 1].step.at;
          const sim::Nanos hi = i + 1 < start ? *steps[i + 1].step.at : 10 * sim::kMillisecond;
          steps[i].step.at = lo + (hi > lo ? dice.Int(0, hi - lo) : 0);
        }
      }
    }
  }
  // Shortened before the cuts are looked at below, because this may take away the power-on a cut
  // depends on.
  if (steps.size() > kMaxSteps) steps.resize(kMaxSteps);
  // The model follows a cut inside a write when the power comes back right
  // after the step it lands in, as the operator draws it: a cut moved away
  // from its power-on goes.
  for (std::size_t i = 0; i < steps.size();) {
    const auto* cut = std::get_if<step::PowerCut>(&steps[i].step.action);
    const bool apart = cut && cut->when == step::PowerCut::When::kInWrite &&
                       !(i + 2 < steps.size() && std::holds_alternative<step::PowerOn>(steps[i + 2].step.action));
    if (apart) {
      steps.erase(steps.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  for (ExploreStep& s : steps) {
    s.origin.reset();
    s.yaml = ToYaml(s.step);
  }
  run.scenario.name = "derived run, seed " + std::to_string(seed);
  run.scenario.file = run.scenario.name;
  const std::size_t line_end = run.header.find('\n');
  if (run.header.rfind("name:", 0) == 0 && line_end != std::string::npos) {
    run.header = "name: " + Quote(run.scenario.name) + run.header.substr(line_end);
  }
  Assemble(&run);
  return run;
}

}  // namespace scenario
