/*
 * Runs many scenarios drawn from seeds and checks rules on each. Explore takes a run from a
 * scenario file, the corpus or the random operator; Perturb draws delays, bounces, disk faults and
 * power cuts into it, guided by the disk writes measured in an undisturbed run. Check runs it
 * beside Oracle, which mirrors the log file from the disk's change reports and records the first
 * rule broken. A break goes to Shrink, which checks smaller and smaller runs, and then to
 * ReproYaml. A seed has to give the same run again, so the order of the dice calls is part of the
 * behaviour.
 */
#include "explore/explore.h"

#include <sys/mman.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>

#include "host/files.h"
#include "corpus.h"
#include "draw.h"
#include "model.h"
#include "progress.h"
#include "scenario/board_files.h"
#include "scenario/log_records.h"
#include "scenario/step_codec.h"
#include "scenario/text.h"
#include "sim/card_text.h"
#include "sim/kernel.h"
#include "sim/random.h"
#include "sim/screen.h"

namespace scenario {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogFile = "logfil.txt";
// What the Main window says when start-up leaves a log it cannot repair.
constexpr const char* kLogLeftAlone = "Logfil skadet: logger ikke";
// Lines of one record, each its own write.
constexpr std::int64_t kRecordWrites = 9;

// Names the actions that are not checks, so a new kind of action counts as a check until it is
// listed here, and Perturb then drops it from perturbed runs.
bool IsCheck(const Action& action) {
  return std::visit(
      [](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        return !(std::is_same_v<A, step::Type> || std::is_same_v<A, step::Key> || std::is_same_v<A, step::Wait> ||
                 std::is_same_v<A, step::PressButton> || std::is_same_v<A, step::SetSwitches> ||
                 std::is_same_v<A, step::SetSwitch> || std::is_same_v<A, step::SetSignal> ||
                 std::is_same_v<A, step::SignalFile> || std::is_same_v<A, step::PowerCut> ||
                 std::is_same_v<A, step::PowerOn> || std::is_same_v<A, step::DiskFault> ||
                 std::is_same_v<A, step::Mark> || std::is_same_v<A, step::TraceStart> ||
                 std::is_same_v<A, step::TraceStop>);
      },
      action);
}

// The steps Perturb may put a delay before and the ones the report counts as inputs. A signal file
// is not among them.
bool IsInput(const Action& a) {
  return std::holds_alternative<step::Type>(a) || std::holds_alternative<step::Key>(a) ||
         std::holds_alternative<step::PressButton>(a) || std::holds_alternative<step::SetSwitch>(a) ||
         std::holds_alternative<step::SetSwitches>(a) || std::holds_alternative<step::SetSignal>(a);
}

// The program's own complaints on its standard error (its log's, about a
// disk a run damaged on purpose) would bury the explorer's report: while a
// run is checked they go to a file of their own, shown only if it aborts.
int g_program_stderr = -1;  // that file
// Also the sign that standard error is aside: 0 or more while it is, -1 otherwise.
// ShowProgramStderr goes by it.
int g_explorer_stderr = -1;  // the real one, while a run is checked

class ProgramStderrAside {
 public:
  ProgramStderrAside() {
    // Made once and kept for the process; each run empties it before writing to it, so it holds
    // the output of one run.
    if (g_program_stderr < 0) g_program_stderr = ::memfd_create("program-stderr", MFD_CLOEXEC);
    // Without the file, or with another of these objects already in force, nothing is moved. mine_
    // then stays false and the destructor leaves the descriptors to their owner.
    if (g_program_stderr < 0 || g_explorer_stderr >= 0) return;
    // What is still buffered belongs to the real standard error and must go out before descriptor
    // 2 changes its target. The destructor flushes for the opposite reason.
    std::cerr.flush();
    std::fflush(stderr);
    if ((g_explorer_stderr = ::dup(2)) < 0) return;
    (void)!::ftruncate(g_program_stderr, 0);
    ::lseek(g_program_stderr, 0, SEEK_SET);
    ::dup2(g_program_stderr, 2);
    mine_ = true;
  }
  ~ProgramStderrAside() {
    if (!mine_) return;
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(g_explorer_stderr, 2);
    ::close(g_explorer_stderr);
    g_explorer_stderr = -1;
  }
  ProgramStderrAside(const ProgramStderrAside&) = delete;
  ProgramStderrAside& operator=(const ProgramStderrAside&) = delete;

 private:
  bool mine_ = false;
};

// From the abort handler: the real standard error back, with what the
// aborted run said on it.
void ShowProgramStderr() {
  // No run is being checked, so descriptor 2 is the real standard error already.
  if (g_explorer_stderr < 0) return;
  ::dup2(g_explorer_stderr, 2);
  ::lseek(g_program_stderr, 0, SEEK_SET);
  // A buffer on the stack and plain system calls, since this runs inside a signal handler, where
  // streams and allocation may not be used.
  char buffer[4096];
  for (ssize_t n; (n = ::read(g_program_stderr, buffer, sizeof buffer)) > 0;) (void)!::write(2, buffer, n);
}

// An explored run: on a disk in memory, under the watch, the program's
// standard error aside.
Outcome RunWatched(const ExploreRun& run, const RunSettings& settings, const MainRoutine& main_routine,
                   RunWatch* watch) {
  RunSettings s = settings;
  s.watch = watch;
  s.disk_in_memory = true;
  // Lives until Run has returned, so the board's shutdown also writes to the aside file.
  const ProgramStderrAside aside;
  return Run(run.scenario, s, main_routine);
}

}  // namespace

namespace {

// A node on one line, every text double-quoted with escapes: the parser
// reads each value's text, whatever YAML would make of it unquoted.
std::string Flow(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar: {
      const std::string& text = node.Scalar();
      // Lower-case letters, digits and hyphens go unquoted: door-2 stays as it is, while Door, 1.5
      // and an empty text are quoted.
      const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      });
      return plain ? text : Quote(text);
    }
    case YAML::NodeType::Sequence: {
      std::string out;
      for (const YAML::Node& item : node) out += (out.empty() ? "" : ", ") + Flow(item);
      return "[" + out + "]";
    }
    case YAML::NodeType::Map: {
      std::string out;
      for (const auto& e : node) out += (out.empty() ? "" : ", ") + Flow(e.first) + ": " + Flow(e.second);
      return "{" + out + "}";
    }
    default:
      return "~";
  }
}

}  // namespace

// The parsed scenario gives the steps; the file is loaded a second time as bare YAML for its other
// keys, which become the header. Each step gets its index in the file as origin, by which Check
// tells the file's steps from drawn ones.
std::optional<ExploreRun> FromFile(const Scenario& scenario, std::string* error) {
  ExploreRun run;
  run.scenario = scenario;
  YAML::Node root;
  try {
    root = YAML::LoadFile(scenario.file);
  } catch (const YAML::Exception& e) {
    *error = scenario.file + ": " + e.what();
    return std::nullopt;
  }
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    run.steps.push_back({scenario.steps[i], ToYaml(scenario.steps[i]), i});
  }
  for (const auto& e : root) {
    // The steps are left out, as they are written from run.steps, which may have changed by then.
    if (e.first.Scalar() != "steps") run.header += Flow(e.first) + ": " + Flow(e.second) + "\n";
  }
  return run;
}

namespace {

// Counts each step's disk writes and notes where the board is off.
class FactsWatch : public RunWatch {
 public:
  explicit FactsWatch(std::size_t steps) {
    facts.writes.assign(steps, 0);
    facts.off.assign(steps, false);
  }
  void DiskReady(sim::Disk& disk) override {
    disk.AddWriteObserver([this](const sim::DiskWrite&) { ++writes_; });
  }
  // What the step itself wrote, not what went on before it.
  void BeforeStep(std::size_t) override { counted_ = writes_; }
  void AfterStep(std::size_t i, sim::Machine& machine) override {
    if (i < facts.writes.size()) {
      // The difference between two readings of the running total: 12 before the step and 15 after
      // it make 3 writes. Perturb picks the write to cut from this number.
      facts.writes[i] = writes_ - counted_;
      facts.off[i] = machine.Ended();
    }
  }
  BaseFacts facts;

 private:
  std::int64_t writes_ = 0, counted_ = 0;
};

}  // namespace

// Runs the base once as it is. The facts hold for just these steps in this order, since they are
// found by index; *error is touched only on failure.
BaseFacts FactsOf(const ExploreRun& base, const RunSettings& settings, const MainRoutine& main_routine,
                  std::string* error) {
  FactsWatch watch(base.steps.size());
  const Outcome outcome = RunWatched(base, settings, main_routine, &watch);
  if (!outcome.error.empty()) *error = outcome.error;
  return watch.facts;
}

// Walks the base's steps in order and builds a new list, putting drawn steps between them. facts
// is read by the base's index i throughout, so it must come from this same base.
ExploreRun Perturb(const ExploreRun& base, const BaseFacts& facts, std::uint64_t seed) {
  // Derive mixes the seed with other constants, so one seed does not throw the same dice in both.
  Dice dice(seed * 0x9E3779B97F4A7C15ull + 0x5EED);
  ExploreRun run = base;
  run.seed = seed;
  run.steps.clear();
  const std::size_t n = base.steps.size();
  std::size_t first = 0;  // steps taken during start-up stay as they are
  bool own_cuts = false;
  // A fault drawn before the file's own cut inside a write may stop that
  // write, and the cut with it: the file's power-on would meet a board
  // still on. Such a fault is drawn all the same, so that the seed's other
  // draws stay, but left out until the power-on after the cut is over.
  std::size_t faults_from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Ends one past the last start-up step, the earliest place for anything drawn.
    if (base.steps[i].step.at) first = i + 1;
    const Action& a = base.steps[i].step.action;
    // A file that cuts or restores power itself gets no drawn cuts: its power-ons count on the
    // board being on or off just where the file left it.
    own_cuts |= std::holds_alternative<step::PowerCut>(a) || std::holds_alternative<step::PowerOn>(a);
    if (auto* cut = std::get_if<step::PowerCut>(&a); cut && cut->when == step::PowerCut::When::kInWrite) {
      std::size_t on = i + 1;
      while (on < n && !std::holds_alternative<step::PowerOn>(base.steps[on].step.action)) ++on;
      // With the cut at index 3 and its power-on at 5, faults may go in from index 6. If no
      // power-on follows, the bound passes the last step and none goes in.
      faults_from = std::max(faults_from, on + 1);
    }
  }
  // A file's own expectations hold for a while; the random operator has none.
  bool has_checks = false;
  for (const ExploreStep& s : base.steps) has_checks |= IsCheck(s.step.action);
  // The end n is a possible start too; the run then goes through with nothing drawn into it.
  const std::size_t start = has_checks ? static_cast<std::size_t>(dice.Int(static_cast<std::int64_t>(first),
                                                                           static_cast<std::int64_t>(n)))
                                       : first;
  // 0 to 3 draws power cuts, 4 to 6 disk faults, 7 to 9 neither, so a run does not get both kinds
  // from the dice.
  const std::int64_t family = dice.Int(0, 9);
  const bool cuts = family < 4 && !own_cuts;
  const bool faults = family >= 4 && family < 7;
  int cuts_left = static_cast<int>(dice.Int(1, 3));
  int faults_left = static_cast<int>(dice.Int(1, 4));
  // Settled once for the run: in four runs of ten no input is delayed, in the others about three
  // inputs of ten are. Bounce and jitter are switched on or off in the same way.
  const double p_delay = dice.Chance(0.6) ? 0.3 : 0.0;
  const double p_bounce = dice.Chance(0.5) ? 0.5 : 0.0;
  const double p_jitter = dice.Chance(0.5) ? 0.5 : 0.0;
  const double p_cut = 0.08 + 0.1 * static_cast<double>(dice.Int(0, 2));
  bool perturbed = false;
  Drawn& d = run.drawn;
  auto push = [&](ExploreStep s) { run.steps.push_back(std::move(s)); };
  for (std::size_t i = 0; i < n; ++i) {
    ExploreStep s = base.steps[i];
    // Taken from the undisturbed run; before the first step the board counts as on. A cut or a
    // fault is drawn only where the board had power.
    const bool on_before = i == 0 || !facts.off[i - 1];
    const bool on_after = !facts.off[i];
    bool power_on_after = false;
    if (IsInput(s.step.action)) ++d.inputs;
    if (i >= start) {
      if (IsInput(s.step.action) && dice.Chance(p_delay)) {
        push(Made("wait", step::Wait{dice.Int(100, 30000) * sim::kMicrosecond, false}));
        ++d.delays;
        perturbed = true;
      }
      // Only a press without a bounce of its own gets one. The written form is made again because
      // the step's yaml would still show the old press.
      if (auto* press = std::get_if<step::PressButton>(&s.step.action);
          press && press->bounce.kind == sim::Bounce::kNone && dice.Chance(p_bounce)) {
        press->bounce = {sim::Bounce::kSeeded, static_cast<std::uint32_t>(dice.Int(0, UINT32_MAX))};
        s.yaml = YamlOf(*press);
        ++d.bounces;
        perturbed = true;
      }
      if (auto* signal = std::get_if<step::SetSignal>(&s.step.action);
          signal && signal->hz > 0 && dice.Chance(p_jitter)) {
        // The strength is one to four twentieths of the frequency: a signal of 1000 Hz gets 50,
        // 100, 150 or 200.
        signal->jitter = sim::Jitter{static_cast<std::uint32_t>(signal->hz / 20 * dice.Int(1, 4)),
                                     dice.Int(10, 100) * sim::kMillisecond,
                                     static_cast<std::uint64_t>(dice.Int(0, UINT32_MAX))};
        s.yaml = YamlOf(*signal);
        ++d.signal_jitters;
        perturbed = true;
      }
      // Only a step that wrote in the undisturbed run can be cut inside a write. If it wrote three
      // times, the cut lands in write 1, 2 or 3.
      if (cuts && cuts_left > 0 && on_before && i < facts.writes.size() && facts.writes[i] > 0 &&
          dice.Chance(p_cut)) {
        step::PowerCut cut;
        cut.when = step::PowerCut::When::kInWrite;
        cut.write = dice.Int(1, facts.writes[i]);
        cut.keep = dice.Chance(0.3) ? 0 : dice.Int(1, 24);
        // Pushed before the step whose write it is to land in; the power-on follows that step,
        // further down.
        push(Made("power-cut", cut));
        --cuts_left;
        ++d.write_cuts;
        power_on_after = true;
        perturbed = true;
      }
      if (faults && faults_left > 0 && on_before && dice.Chance(0.15)) {
        step::DiskFault fault;
        switch (dice.Int(0, 4)) {
          case 0:
            fault.full_at = static_cast<std::uint64_t>(dice.Int(0, 4000));
            break;
          case 1:
            fault.error_at = DrawFailedOperation(dice);
            break;
          // Two of the five values lead here, which makes a short write twice as likely as each
          // other fault.
          case 2:
          case 3:
            fault.short_write = DrawShortWrite(dice);
            break;
          default:
            fault.clear = true;
        }
        // Counted down even if the fault is then left out, so the later draws are the same either
        // way.
        --faults_left;
        if (i >= faults_from) {
          push(Made("disk-fault", fault));
          ++d.disk_faults;
          perturbed = true;
        }
      }
    }
    // Once something has been drawn in, the file's later checks go: they describe the undisturbed
    // run and could fail without any rule being broken.
    if (!(perturbed && IsCheck(s.step.action))) push(std::move(s));
    if (power_on_after) {
      push(Made("power-on", step::PowerOn{dice.Pause(3 * sim::kSecond)}));
    } else if (cuts && cuts_left > 0 && i >= start && on_after && dice.Chance(p_cut / 2)) {
      // A cut between two steps, half as likely as one inside a write. The board has to be on
      // after this step, or there would be no power to cut. Seven times in ten a wait goes first,
      // so the cut can fall into work still going on.
      if (dice.Chance(0.7)) push(Made("wait", step::Wait{dice.Pause(500 * sim::kMillisecond), false}));
      push(Made("power-cut", step::PowerCut{}));
      push(Made("power-on", step::PowerOn{dice.Pause(3 * sim::kSecond)}));
      --cuts_left;
      ++d.power_cuts;
      perturbed = true;
    }
  }
  Assemble(&run);
  return run;
}

namespace {

// The log file as the writes the disk accepted made it, and what must hold
// of it: whole records go only with a clear, a power cut leaves them all,
// and when nothing is being written the log ends in a whole record.
class Oracle : public RunWatch {
 public:
  Oracle(const ExploreRun& run, RunWatch* also)
      : steps_(run.steps.size()), also_(also), model_(run.scenario, &log_, &rewrites_) {
    // Counts the start-up steps, so AfterStep knows from which step on the log must be whole.
    for (const ExploreStep& s : run.steps) during_start_up_ += s.step.at ? 1 : 0;
  }

  void DiskReady(sim::Disk& disk) override {
    disk_ = &disk;
    std::string problem;
    // A log that cannot be read counts as absent, and the mirror starts empty.
    const bool present = ReadBoardFile(disk, kLogFile, &log_, &problem) == BoardFile::kRead;
    if (!present) log_.clear();
    model_.DiskReady(present ? &log_ : nullptr);
    Extend();
    // The records already in the file count as finished, so the run may not lose them either.
    kept_ = Whole();
    disk.AddChangeObserver([this](const sim::Disk::Change& c) { Changed(c); });
  }
  void Starting(sim::Machine& machine) override {
    if (also_) also_->Starting(machine);
  }
  void Stopping() override {
    if (also_) also_->Stopping();
  }
  void BeforeStep(std::size_t i) override { model_.BeforeStep(i); }
  // What breaks here breaks in step i + 1, and the reproducer ends there.
  void AfterStep(std::size_t i, sim::Machine& machine) override {
    // Broke reports step_ + 1. After index 4 a break here is put down to step 5; the assignment at
    // the end then makes whatever happens before the next AfterStep belong to step 6.
    step_ = i;
    if (std::optional<std::string> d = model_.AfterStep(i, machine)) {
      const Disagreement& last = model_.Last();
      Broke("model-disagrees", *d, {});
      // Broke keeps the first break, so this one may have been ignored. The kind and the
      // expectation are added only if the model's break is the one held and has no kind yet.
      if (broke && broke->invariant == "model-disagrees" && broke->kind.empty()) {
        broke->kind = last.kind;
        if (last.expect) broke->expectation = Made(*last.expect);
        // An output check that looks back to a mark needs that mark in the reproducer, whose own
        // steps may not set it.
        const auto* output = last.expect ? std::get_if<step::ExpectOutput>(&*last.expect) : nullptr;
        if (output && output->check.since) broke->mark = Made(step::Mark{*output->check.since});
      }
    }
    // With the power off, the log may rightly end in the middle of a record until the next
    // start-up has repaired it. The kernel is looked at only while the program runs.
    if (!(machine.Ended() && machine.PoweredOff())) {
      if (!machine.Ended()) machine.Kernel().CheckInvariants();
      // Start-up may not have repaired the log yet.
      if (i + 1 > during_start_up_) CheckWhole("after the step");
    }
    step_ = i + 1;
  }
  void PoweringOn(std::size_t) override {
    // Records completed before the cut are noted first, so their ends are known if the coming
    // start-up shortens the log. That start-up also decides anew whether the log is to be left
    // alone.
    Extend();
    left_as_it_was_.reset();
  }
  void StartedUp(std::size_t step, bool answered, sim::Machine& machine) override {
    if (also_) also_->StartedUp(step, answered, machine);
    model_.StartedUp(machine);
    if (machine.PoweredOff()) return;  // cut again during its start-up
    if (!answered) {
      Broke("no-answer", "start-up not over within a second of power-on", {});
      return;
    }
    // A log the start-up could neither read nor repair is left as it is for
    // the run, as the screen says; then it must take no write at all.
    if (machine.Screen().DumpUtf8().find(kLogLeftAlone) != std::string::npos) {
      // From here CheckWhole compares with this copy instead of looking for whole records.
      left_as_it_was_ = log_;
      return;
    }
    CheckWhole("once start-up was over");
  }
  void Ending() override {
    // Changed stops mirroring at the first break, so log_ would no longer be a measure of the
    // disk.
    if (broke) return;
    std::string bytes, problem;
    if (!disk_ || ReadBoardFile(*disk_, kLogFile, &bytes, &problem) != BoardFile::kRead) bytes.clear();
    step::ExpectFile accepted;
    accepted.name = kLogFile;
    // The size goes first: a difference there needs only a size as expectation, and the search for
    // the first differing byte below relies on equal lengths.
    if (bytes.size() != log_.size()) {
      Broke("disk-disagrees",
            "logfil.txt holds " + std::to_string(bytes.size()) + " bytes, the disk accepted " +
                std::to_string(log_.size()),
            {});
      accepted.size = log_.size();
    } else if (bytes != log_) {
      const auto at = std::mismatch(bytes.begin(), bytes.end(), log_.begin()).first - bytes.begin();
      Broke("disk-disagrees",
            "logfil.txt differs from what the disk accepted from byte " + std::to_string(at) + " of " +
                std::to_string(bytes.size()),
            {});
      accepted.bytes = log_;
    } else {
      return;
    }
    if (broke->invariant == "disk-disagrees") broke->expectation = Made("expect-file", accepted);
  }

  std::optional<Break> broke;

 private:
  // The end of the last whole record, 0 if there is none. Bytes from there on are a record still
  // being written or one cut short.
  std::size_t Whole() const { return ends_.empty() ? 0 : ends_.back(); }

  // Looks only at the bytes past the last known end and adds that offset to what it finds: with a
  // last end at 90 and a record ending 35 bytes further on, 125 is added. ends_ therefore stays in
  // rising order.
  void Extend() {
    const std::size_t from = Whole();
    if (from >= log_.size()) return;
    for (std::size_t end : RecordEnds(log_.substr(from))) ends_.push_back(from + end);
  }

  // Applies one change of the log file to the mirror and checks it against kept_ on the way. The
  // comparison has to come before log_ is altered, since the expectation is made from the records
  // as they were.
  void Changed(const sim::Disk::Change& c) {
    if (c.name != kLogFile || broke) return;
    switch (c.kind) {
      case sim::Disk::Change::kEmptied:
        // A clear is the one change that may take finished records away, so kept_ falls to 0 with
        // it. The model reads the counter through the pointer it was given.
        ++rewrites_;
        log_.clear();
        ends_.clear();
        kept_ = 0;
        return;
      case sim::Disk::Change::kOpened:
        // The whole records present at an open are finished; from now on only the tail after them
        // may change.
        Extend();
        kept_ = Whole();
        return;
      case sim::Disk::Change::kClosed:
        // An append whose close failed may take its record back out.
        if (c.offset) {
          Extend();
          kept_ = Whole();
        }
        return;
      case sim::Disk::Change::kShortened: {
        Extend();
        const auto length = static_cast<std::size_t>(c.offset);
        // Cutting off the tail is allowed: with kept_ at 90 and 110 bytes in the log, a shortening
        // to 90 passes and one to 60 is a break.
        if (length < kept_) {
          // Counts the records that end at or before the new length: ends at 40, 90 and 130 with
          // length 90 leave 2, so 1 of 3 is reported lost.
          const std::size_t kept = static_cast<std::size_t>(
              std::upper_bound(ends_.begin(), ends_.end(), length) - ends_.begin());
          Broke("record-lost",
                std::to_string(ends_.size() - kept) + " of " + std::to_string(ends_.size()) +
                    " whole records cut off the log",
                log_.substr(0, kept_));
        }
        ++rewrites_;
        log_.resize(std::min(log_.size(), length));
        while (!ends_.empty() && ends_.back() > log_.size()) ends_.pop_back();
        return;
      }
      case sim::Disk::Change::kWrite: {
        // A negative offset stands for an append, which goes to the end of the mirror.
        const std::size_t at = c.offset < 0 ? log_.size() : static_cast<std::size_t>(c.offset);
        if (at < kept_) {
          Broke("record-overwritten", "a write at byte " + std::to_string(at) + " inside the whole records",
                log_.substr(0, kept_));
        }
        // A write past the end leaves a gap, filled with zero bytes.
        if (log_.size() < at) log_.resize(at, '\0');
        // Overwrites what is there and grows past the end: 5 bytes written at 8 into a log of 10
        // replace 2 and make it 13 long.
        log_.replace(at, std::min(c.bytes.size(), log_.size() - at), c.bytes);
        return;
      }
    }
  }

  // Called when no record should be in the middle of being written. Either the log is unchanged
  // since a start-up that gave it up, or it ends exactly where its last whole record ends.
  void CheckWhole(const std::string& when) {
    if (broke) return;
    if (left_as_it_was_) {
      if (log_ != *left_as_it_was_) {
        Broke("log-not-left-alone", "the log changed " + when + " though start-up said it takes no records",
              {});
        step::ExpectFile as_it_was;
        as_it_was.name = kLogFile;
        as_it_was.bytes = *left_as_it_was_;
        if (broke->invariant == "log-not-left-alone") broke->expectation = Made("expect-file", as_it_was);
      }
      return;
    }
    Extend();
    if (Whole() == log_.size()) return;
    Broke("partial-record",
          "the log ends in " + std::to_string(log_.size() - Whole()) + " bytes of no whole record " + when, {});
    step::ExpectFile e;
    e.name = kLogFile;
    // The reproducer then expects the log to stop at its last whole record, without the stray
    // bytes.
    e.size = Whole();
    if (broke->invariant == "partial-record") broke->expectation = Made("expect-file", e);
  }

  // The first break wins, as later ones may only follow from it. The step stays between 1 and the
  // run's length: with 6 steps, one found at the end of the run is put down to step 6, not 7.
  void Broke(const std::string& invariant, const std::string& detail, const std::optional<std::string>& expected) {
    if (broke) return;
    broke = Break{invariant, detail, std::min(step_ + 1, std::max<std::size_t>(steps_, 1)),
                  std::nullopt, std::nullopt, "", std::nullopt};
    if (expected) broke->expectation = Made("expect-log", step::ExpectLog{RecordTexts(*expected)});
  }

  std::size_t steps_;
  RunWatch* also_;
  std::size_t during_start_up_ = 0;  // the first steps, taken with at:
  const sim::Disk* disk_ = nullptr;
  std::size_t step_ = 0;  // steps taken
  std::string log_;
  std::uint64_t rewrites_ = 0;  // the log emptied or shortened
  std::vector<std::size_t> ends_;  // of the whole records at its start
  // The end of the records the program has finished appending: no later
  // write or shortening may reach below it, but a clear.
  std::size_t kept_ = 0;
  // The log as start-up left it, when it said the log takes no records.
  std::optional<std::string> left_as_it_was_;
  ModelWatch model_;  // after log_, which it reads
};

}  // namespace

// Three results are possible: an error when the run could not be carried out, applied set to false
// when a drawn cut or power-on did not fit, or a break if a rule failed. With none of these, the
// run held.
Checked Check(const ExploreRun& run, const RunSettings& settings, const MainRoutine& main_routine,
              RunWatch* also) {
  Checked checked;
  Oracle oracle(run, also);
  const Outcome outcome = RunWatched(run, settings, main_routine, &oracle);
  if (!outcome.error.empty()) {
    checked.error = outcome.error;
    return checked;
  }
  std::optional<Break> failed;
  if (outcome.failure) {
    const Failure& f = *outcome.failure;
    // Steps are counted from 1 here, and 0 means that the failure belongs to no step.
    const ExploreStep* step = f.step ? &run.steps[f.step - 1] : nullptr;
    const bool drawn = step && !step->origin;
    if (drawn && (std::holds_alternative<step::PowerCut>(step->step.action) ||
                  std::holds_alternative<step::PowerOn>(step->step.action))) {
      // The board was not as the draw foresaw: a cut never came, or the
      // program had stopped.
      checked.applied = false;
    } else {
      // The kind is read from the start of the runner's own text, so a change of that wording has
      // to be made here as well, or a deadlock would pass for a failed expectation.
      std::string invariant = "expectation";
      if (f.expected.rfind("tasks that can go on", 0) == 0) invariant = "deadlock";
      if (f.expected.rfind("no fatal error", 0) == 0) invariant = "fatal";
      std::string detail = f.kind + ": expected " + f.expected + "; found " + f.found;
      std::replace(detail.begin(), detail.end(), '\n', ' ');
      // An expectation that fails otherwise, finding something else, is
      // another failure: a reproducer finds what the run found.
      failed = Break{invariant, detail, std::max<std::size_t>(f.step, 1),
                     invariant == "expectation" && step ? step->origin : std::nullopt, std::nullopt,
                     invariant == "expectation" ? detail : "", std::nullopt};
    }
  }
  // The earlier break is the one reported; on the same step the oracle's goes first.
  if (oracle.broke && (!failed || oracle.broke->step <= failed->step)) {
    checked.broke = oracle.broke;
  } else if (failed) {
    checked.broke = failed;
  }
  return checked;
}

namespace {

class Shrinker {
 public:
  // budget is the number of runs the shrinking may spend. The settings and the main routine are
  // kept as references and must outlive the shrinker.
  Shrinker(const ExploreRun& run, const Break& broke, const RunSettings& settings, const MainRoutine& main_routine,
           int budget)
      : run_(run), target_(broke), settings_(settings), main_(main_routine), budget_(budget) {}

  ExploreRun Go() {
    std::vector<ExploreStep> steps(run_.steps.begin(), run_.steps.begin() + static_cast<long>(target_.step));
    Minimise(&steps);
    Simplify(&steps);
    ExploreRun out = With(steps);
    return out;
  }
  const Break& Last() const { return target_; }

 private:
  ExploreRun With(const std::vector<ExploreStep>& steps) const {
    ExploreRun run = run_;
    run.steps = steps;
    Assemble(&run);
    return run;
  }

  // A check that names a mark needs the mark.
  static bool Valid(const std::vector<ExploreStep>& steps) {
    // Gathers the marks in step order, so one that comes after the check naming it does not count.
    // Such a list is turned down without spending a run.
    std::vector<std::string> marks;
    for (const ExploreStep& s : steps) {
      const Action& a = s.step.action;
      std::optional<std::string> since;
      if (auto* m = std::get_if<step::Mark>(&a)) marks.push_back(m->name);
      if (auto* e = std::get_if<step::ExpectPortBytes>(&a)) since = e->since;
      if (auto* e = std::get_if<step::ExpectPortSequence>(&a)) since = e->since;
      if (auto* e = std::get_if<step::ExpectOutput>(&a)) since = e->check.since;
      if (auto* e = std::get_if<step::WaitOutput>(&a)) since = e->check.since;
      if (since && std::find(marks.begin(), marks.end(), *since) == marks.end()) return false;
    }
    return true;
  }

  // True if the steps still break the same way; they are then cut to the
  // break.
  bool Fails(std::vector<ExploreStep>* steps) {
    if (budget_ <= 0 || !Valid(*steps)) return false;
    --budget_;
    const Checked c = Check(With(*steps), settings_, main_);
    if (!c.broke || !c.broke->SameAs(target_)) return false;
    // The target follows the smaller run, because the break may now come at an earlier step or
    // with other details.
    target_ = *c.broke;
    steps->resize(std::min(steps->size(), c.broke->step));
    return true;
  }

  // Delta debugging over the steps.
  void Minimise(std::vector<ExploreStep>* steps) {
    // Leaves out one chunk at a time. If the rest still breaks, it becomes the new list and the
    // search begins again on it; if no chunk can go, the chunks are halved, until they are single
    // steps. Eight steps that are all needed are tried in chunks of 4, 2 and 1, which costs 14
    // runs.
    std::size_t parts = 2;
    while (steps->size() >= 2 && budget_ > 0) {
      const std::size_t size = steps->size();
      // Rounded up, so the parts cover every step: 7 steps in 2 parts make chunks of 4 and 3.
      const std::size_t chunk = (size + parts - 1) / parts;
      bool reduced = false;
      for (std::size_t from = 0; from < size && !reduced; from += chunk) {
        std::vector<ExploreStep> rest;
        for (std::size_t i = 0; i < size; ++i) {
          if (i < from || i >= from + chunk) rest.push_back((*steps)[i]);
        }
        if (Fails(&rest)) {
          *steps = std::move(rest);
          parts = std::max<std::size_t>(parts - 1, 2);
          reduced = true;
        }
      }
      if (!reduced) {
        if (parts >= size) break;
        parts = std::min(parts * 2, size);
      }
    }
    // The loop above needs two steps to divide. Here the last one is tried without, for a break
    // that start-up alone brings about.
    if (steps->size() == 1) {
      std::vector<ExploreStep> none;
      if (Fails(&none)) steps->clear();
    }
  }

  template <class A>
  bool Try(std::vector<ExploreStep>* steps, std::size_t i, A changed) {
    // Changes a copy, so a change that does not break the same way leaves the list as it was.
    std::vector<ExploreStep> trial = *steps;
    trial[i].step.action = changed;
    trial[i].yaml = YamlOf(changed);
    if (!Fails(&trial)) return false;
    *steps = std::move(trial);
    return true;
  }

  // Shorter waits, fewer presses, no bounce or wander, no time off.
  void Simplify(std::vector<ExploreStep>* steps) {
    // The size is read again each time round, since a successful try may cut the list to an
    // earlier break.
    for (std::size_t i = 0; i < steps->size() && budget_ > 0; ++i) {
      // This refers into the list, which a successful Try replaces. The branches therefore work on
      // copies, and go back to the old action only after a Try that failed.
      Action& a = (*steps)[i].step.action;
      if (auto* w = std::get_if<step::Wait>(&a); w && !w->until) {
        step::Wait shorter = *w;
        while (shorter.duration > sim::kMillisecond && i < steps->size()) {
          // 80 ms is tried at 40, 20, 10 and so on, until a halving no longer breaks the same way
          // or the wait is down to a millisecond or less.
          shorter.duration /= 2;
          if (!Try(steps, i, shorter)) break;
        }
      } else if (auto* on = std::get_if<step::PowerOn>(&a); on && on->after > 0) {
        Try(steps, i, step::PowerOn{0});
      } else if (auto* p = std::get_if<step::PressButton>(&a)) {
        step::PressButton one = *p;
        if (one.bounce.kind != sim::Bounce::kNone) {
          one.bounce = {};
          // If the break needs the bounce, it goes back in before fewer presses are tried.
          if (!Try(steps, i, one)) one.bounce = p->bounce;
        }
        if (i < steps->size() && one.count > 1) {
          one.count = 1;
          Try(steps, i, one);
        }
      } else if (auto* s = std::get_if<step::SetSignal>(&a); s && s->jitter && s->jitter->amplitude_hz) {
        Try(steps, i, step::SetSignal{s->hz, std::nullopt});
      }
    }
  }

  ExploreRun run_;
  Break target_;
  const RunSettings& settings_;
  const MainRoutine& main_;
  int budget_;
};

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// Returns the smallest run found within the budget, which may still be the run up to its break.
// Each try is a complete check, so the budget sets how long this can take.
ExploreRun Shrink(const ExploreRun& run, const Break& broke, const RunSettings& settings,
                  const MainRoutine& main_routine, int budget) {
  Shrinker shrinker(run, broke, settings, main_routine, budget);
  ExploreRun out = shrinker.Go();
  return out;
}

// The header comment says which command shows the break again. The steps follow up to the break,
// then the expectation that should have held, if there is one, so that an ordinary run of the file
// fails as well.
std::string ReproYaml(const ExploreRun& run, const Break& broke) {
  std::string out = (run.seed ? "# Seed " + std::to_string(run.seed) + " of an exploration"
                              : std::string("# The scenario as written, with nothing drawn,")) +
                    " broke " + broke.invariant + ": " + OneLine(broke.detail) + "\n";
  if (broke.RunnerSees()) {
    out += "# It fails the same way with --scenario; --explore 1 --replay --scenario\n";
    out += "# checks it as the explorer does.\n";
  } else {
    out += "# No step can say what should have been: --scenario passes it, and only\n";
    out += "# --explore 1 --replay --scenario, which checks it as the explorer does, fails.\n";
  }
  out += run.header;
  const std::size_t n = std::min(run.steps.size(), broke.step);
  if (n == 0 && !broke.expectation) return out + "steps: []\n";
  out += "steps:\n";
  for (std::size_t i = 0; i < n; ++i) {
    // The mark goes right before the last step, so the expectation after it looks at what that
    // step brought out.
    if (broke.mark && i + 1 == n) out += "  - " + broke.mark->yaml + "\n";
    out += "  - " + run.steps[i].yaml + "\n";
  }
  if (broke.expectation) out += "  - " + broke.expectation->yaml + "\n";
  return out;
}

namespace {

// Filled in before each run, because the abort handler cannot format text itself.
char g_abort_line[96];

// A kernel self-check ends the process: say which seed it was.
extern "C" void SayAbortedSeed(int) {
  // Comes first: descriptor 2 may still lead to the aside file, and the line about the seed would
  // vanish there.
  ShowProgramStderr();
  const std::size_t n = std::strlen(g_abort_line);
  if (n) (void)!::write(2, g_abort_line, n);
  // With the default action back in place, raising the signal again ends the process as an abort,
  // which its parent can see.
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// seed: none for the file as written.
std::string ReproPath(const ExploreOptions& options, std::optional<std::uint64_t> seed, bool first) {
  // For door.yaml and seed 7, a folder gets door.seed-7.yaml. A file named out/r.yaml takes the
  // first reproducer itself, and a later one goes beside it as out/r.seed-7.yaml. With no path
  // given, it goes next to the scenario, or into the current folder if there is none.
  const std::string suffix = seed ? ".seed-" + std::to_string(*seed) + ".yaml" : ".as-written.yaml";
  const std::string stem =
      options.scenario_file.empty() ? options.program : fs::path(options.scenario_file).stem().string();
  if (IsFolder(options.repro)) return (fs::path(options.repro) / (stem + suffix)).string();
  if (!options.repro.empty()) {
    if (first) return options.repro;
    fs::path p(options.repro);
    return (p.parent_path() / (p.stem().string() + suffix)).string();
  }
  if (!options.scenario_file.empty()) return (fs::path(options.scenario_file).parent_path() / (stem + suffix)).string();
  return stem + suffix;
}

// The files the steps name are found beside the scenario; a reproducer
// written elsewhere names them from its own folder.
void Rehome(ExploreRun* run, const std::string& scenario_file, const std::string& repro) {
  if (scenario_file.empty()) return;
  std::error_code ec;
  const fs::path from = fs::absolute(scenario_file, ec).parent_path();
  const fs::path to = fs::absolute(repro, ec).parent_path();
  if (from == to) return;
  for (ExploreStep& s : run->steps) {
    auto* file = std::get_if<step::SignalFile>(&s.step.action);
    if (!file || fs::path(file->file).is_absolute()) continue;
    // A file s/x named by a scenario in /a becomes ../a/s/x in a reproducer kept in /b. Where no
    // relative path exists, the full one is used.
    const fs::path target = (from / file->file).lexically_normal();
    const fs::path relative = target.lexically_relative(to);
    file->file = relative.empty() ? target.string() : relative.string();
    // ReproYaml writes the step's yaml and not its action, so the new name has to go in there too.
    s.yaml = ToYaml(s.step);
  }
  Assemble(run);
}

void Add(Drawn& to, const Drawn& d) {
  to.inputs += d.inputs;
  to.delays += d.delays;
  to.bounces += d.bounces;
  to.signal_jitters += d.signal_jitters;
  to.power_cuts += d.power_cuts;
  to.write_cuts += d.write_cuts;
  to.disk_faults += d.disk_faults;
}

// Both ends are included: 10 runs from seed 5 are 5..14. It is the whole range, whatever the
// shard.
std::string SeedRange(const ExploreOptions& options) {
  return std::to_string(options.first_seed) + ".." + std::to_string(options.first_seed + options.runs - 1);
}

}  // namespace

std::string ScratchParent() {
  // An empty result leaves the choice of folder to the default; a TMPDIR set by the user is
  // respected that way.
  if (std::getenv("TMPDIR") || ::access("/dev/shm", W_OK | X_OK) != 0) return {};
  return "/dev/shm";
}

// Returns 0 if all runs held, 1 if one failed, and 2 if the exploration could not be carried out
// or its report not written.
int Explore(const ExploreOptions& options, const RunSettings& given, const MainRoutine& main_routine,
            std::ostream& out, std::ostream& err, ExploreFigures* figures) {
  RunSettings settings = given;
  if (settings.scratch_parent.empty()) settings.scratch_parent = ScratchParent();
  ExploreFigures local;
  ExploreFigures& fig = figures ? *figures : local;
  // The outputs before the work, which would be lost with them. Later
  // reproducers go beside the first: never beside a device. A folder takes
  // them all.
  for (const auto& [path, name] :
       {std::pair{IsFolder(options.repro) ? std::string() : options.repro, "--repro "},
        std::pair{options.junit, "the JUnit report "}}) {
    // Both paths are tried before the first run, and a bad one ends the exploration here.
    std::string problem;
    if (!path.empty() && !host::CanWriteRegularFile(path, &problem)) {
      err << "explore: " << name << Quote(path) << " " << problem << "\n";
      return 2;
    }
  }
  std::optional<ExploreRun> base;
  BaseFacts facts;
  if (!options.scenario_file.empty()) {
    const ParseResult parsed = ParseFile(options.scenario_file);
    if (!parsed.scenario) {
      err << Printable(parsed.error) << "\n";
      return 2;
    }
    for (const std::string& warning : parsed.warnings) err << Printable(warning) << "\n";
    std::string error;
    base = FromFile(*parsed.scenario, &error);
    if (base && options.replay) {
      // As the explorer writes it, so that a replay tries the writing too.
      const Break whole{"", "", base->steps.size(), std::nullopt, std::nullopt, "", std::nullopt};
      const ParseResult again = ParseText(ReproYaml(*base, whole), options.scenario_file);
      if (!again.scenario || again.scenario->steps.size() != base->steps.size()) {
        err << Printable(options.scenario_file + ": the explorer cannot write the file again: " + again.error) << "\n";
        return 2;
      }
      for (std::size_t i = 0; i < base->steps.size(); ++i) {
        const Step& read = base->steps[i].step;
        const Step& written = again.scenario->steps[i];
        // The action and the instant have to survive the writing. Line numbers are not compared,
        // since the text written is laid out differently.
        if (written.action != read.action || written.at != read.at) {
          err << options.scenario_file << ":" << read.line << ": the explorer writes the step as "
              << base->steps[i].yaml << ", which reads back as another step\n";
          return 2;
        }
      }
      base->scenario = *again.scenario;
      for (std::size_t i = 0; i < base->steps.size(); ++i) base->steps[i].step = again.scenario->steps[i];
    }
    // Only Perturb needs the facts, so a replay saves the extra run.
    if (base && !options.replay) facts = FactsOf(*base, settings, main_routine, &error);
    if (!error.empty()) {
      err << Printable(options.scenario_file + ": " + error) << "\n";
      return 2;
    }
  }
  std::optional<Corpus> corpus;
  if (!options.corpus.empty()) {
    corpus.emplace(options.corpus);
    std::string error;
    if (!corpus->Load(settings, main_routine, err, &error)) {
      err << "explore: " << Printable(error) << "\n";
      return 2;
    }
  }
  const std::string what = options.scenario_file.empty() ? "the random operator" : options.scenario_file;
  // A count of 0 is taken as 1, which also keeps the modulo below from dividing by zero.
  const std::uint64_t shards = std::max<std::uint64_t>(options.shard_count, 1);
  std::vector<FileResult> results;
  std::vector<std::uint64_t> unwritten;  // failing seeds past --max-failures
  std::uint64_t written = 0;
  // A failure: shrunk, written, told, and in the report; past the bound,
  // only counted. seed: none for the file as written.
  auto report = [&](const ExploreRun& run, const Break& first_break, std::optional<std::uint64_t> seed,
                    double seconds) {
    // The file as written is the one failure, whatever the bound.
    if (seed && written >= options.max_failures) {
      unwritten.push_back(*seed);
      return;
    }
    ++written;
    Break broke = first_break;
    ExploreRun shrunk = Shrink(run, broke, settings, main_routine);
    // The shrunk run's own break, for where its expectation goes.
    const Checked again = Check(shrunk, settings, main_routine);
    if (again.broke && again.broke->SameAs(broke)) broke = *again.broke;
    const std::string path = ReproPath(options, seed, written == 1);
    // Comes after the last check, which still finds the files by the scenario's own folder, and
    // before the text is made.
    Rehome(&shrunk, options.scenario_file, path);
    std::string problem;
    const bool saved = host::WriteRegularFile(path, ReproYaml(shrunk, broke), &problem, true);
    std::ostringstream message;
    message << what << ": " << (seed ? "seed " + std::to_string(*seed) : std::string("as written, unperturbed,"))
            << " broke " << broke.invariant << ": " << OneLine(first_break.detail)
            << "\n  reproducer (" << std::min(shrunk.steps.size(), broke.step) << " steps): ";
    if (saved) {
      message << path << "\n  replay: " << options.program << (broke.RunnerSees() ? "" : " --explore 1 --replay")
              << " --scenario " << path << "\n";
    } else {
      message << "not written: " << Quote(path) << " " << problem << "\n";
    }
    out << message.str() << std::flush;
    FileResult r;
    r.file = what;
    r.name = seed ? "seed " + std::to_string(*seed) : "as written";
    r.status = FileResult::Status::kFailed;
    r.message = message.str();
    r.wall_seconds = seconds;
    results.push_back(std::move(r));
  };
  auto write_junit = [&](std::optional<FileResult> held) {
    if (options.junit.empty()) return true;
    if (held) {
      // The runs that held go first in the report, ahead of the failures gathered on the way.
      held->file = what;
      results.insert(results.begin(), std::move(*held));
    }
    std::string problem;
    if (!host::WriteRegularFile(options.junit, JunitXml(results), &problem, true)) {
      err << "explore: the JUnit report " << Quote(options.junit) << " " << problem << "\n";
      return false;
    }
    return true;
  };

  // A file that fails with nothing drawn into it fails on every seed: once
  // is enough.
  if (base && !options.replay) {
    const auto t0 = std::chrono::steady_clock::now();
    const Checked as_written = Check(*base, settings, main_routine);
    if (!as_written.error.empty()) {
      err << Printable(what) << ": " << Printable(as_written.error) << "\n";
      return 2;
    }
    if (as_written.broke) {
      fig.failed = 1;
      report(*base, *as_written.broke, std::nullopt,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      out << "explored " << what << ": it fails as written, with nothing drawn; no seed was run\n";
      return write_junit(std::nullopt) ? 1 : 2;
    }
  }

  // This shard's seeds: those that leave its index over the count.
  std::uint64_t mine = 0;
  // Counts ahead for the progress display: of seeds 10 to 15 with 3 shards, shard 1 has 10 and 13,
  // so 2.
  for (std::uint64_t i = 0; i < options.runs; ++i) mine += (options.first_seed + i) % shards == options.shard_index;
  Progress progress(err, mine);
  std::signal(SIGABRT, SayAbortedSeed);
  for (std::uint64_t i = 0; i < options.runs; ++i) {
    const std::uint64_t seed = options.first_seed + i;
    // Each seed belongs to exactly one shard, so processes that share a range neither repeat nor
    // miss a seed.
    if (seed % shards != options.shard_index) continue;
    std::snprintf(g_abort_line, sizeof g_abort_line, "\nexplore: seed %llu aborted\n",
                  static_cast<unsigned long long>(seed));
    ExploreRun run;
    bool derived = false;
    if (base) {
      run = options.replay ? *base : Perturb(*base, facts, seed);
      run.seed = seed;
    } else if (corpus && !corpus->Empty() && Dice(seed ^ 0x6A09E667F3BCC909ull).Chance(0.5)) {
      // The choice is made with dice of its own, so it takes nothing from the run's draws. About
      // half the seeds come here once the corpus has entries.
      run = corpus->Derive(seed, options.length, options.logs);
      derived = true;
    } else {
      BaseFacts drawn_facts;
      const ExploreRun op = RandomOperator(seed, options.length, options.logs, &drawn_facts);
      run = options.replay ? op : Perturb(op, drawn_facts, seed);
    }
    // A replay or a derived run draws nothing, but its inputs count all the
    // same.
    if (options.replay || derived) {
      run.drawn.inputs = 0;
      for (const ExploreStep& s : run.steps) run.drawn.inputs += IsInput(s.step.action) ? 1 : 0;
    }
    Add(fig.drawn, run.drawn);
    const auto t0 = std::chrono::steady_clock::now();
    // Watch() clears the counters right before the run. Offer below reads them before anything
    // else is run.
    Checked c = Check(run, settings, main_routine, corpus ? corpus->Watch() : nullptr);
    ++fig.runs;
    if (!c.error.empty()) {
      progress.Done();
      err << Printable(what) << ": seed " << seed << ": " << Printable(c.error) << "\n";
      // The handler would otherwise go on naming this seed for an abort that comes later.
      std::signal(SIGABRT, SIG_DFL);
      return 2;
    }
    if (!c.applied) ++fig.not_applied;
    // A run that broke is not offered: it goes to the report, not into the corpus.
    if (corpus && !c.broke) {
      bool kept = false;
      std::string error;
      if (!corpus->Offer(run, &kept, &error)) {
        progress.Done();
        err << "explore: " << Printable(error) << "\n";
        std::signal(SIGABRT, SIG_DFL);
        return 2;
      }
    }
    if (c.broke) {
      ++fig.failed;
      progress.Done();
      // The time is worked out before the call, so it covers the run and not the shrinking.
      report(run, *c.broke, seed, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    progress.Tick(fig.runs, fig.failed);
  }
  std::signal(SIGABRT, SIG_DFL);
  progress.Done();
  if (!unwritten.empty()) {
    constexpr std::size_t kListed = 20;
    out << "  ... and " << unwritten.size() << " more failing seeds, not shrunk or written (--max-failures "
        << options.max_failures << "):";
    for (std::size_t k = 0; k < unwritten.size() && k < kListed; ++k) out << " " << unwritten[k];
    out << (unwritten.size() > kListed ? " ...\n" : "\n");
  }
  const double elapsed = progress.Elapsed();
  const Drawn& d = fig.drawn;
  const std::string shard =
      shards > 1 ? ", shard " + std::to_string(options.shard_index) + "/" + std::to_string(shards) : "";
  out << "explored " << what << ": " << fig.runs << (fig.runs == 1 ? " run (seeds " : " runs (seeds ")
      << SeedRange(options) << shard << "), " << fig.failed << " failed; " << d.inputs << " inputs, "
      << d.delays << " moved, " << d.bounces << " bounces, " << d.signal_jitters << " signal jitters, "
      << d.power_cuts + d.write_cuts << " power cuts (" << d.write_cuts << " inside a write), " << d.disk_faults
      << " disk faults";
  if (fig.not_applied) {
    out << "; " << fig.not_applied << (fig.not_applied == 1 ? " run" : " runs") << " ended early, a drawn cut not taking";
  }
  if (corpus) out << "; corpus of " << corpus->Size() << " runs, " << corpus->Reached() << " reached";
  // No time measured gives 0 instead of a division by zero.
  out << "; " << static_cast<long long>(elapsed > 0 ? static_cast<double>(fig.runs) / elapsed : 0)
      << " runs/s\n";
  FileResult held;
  held.name = "seeds " + SeedRange(options) + shard;
  held.message = std::to_string(fig.runs - fig.failed) + " runs held";
  held.wall_seconds = elapsed;
  // The seeds past the bound share one failed entry, so the report still names them all.
  if (!unwritten.empty()) {
    FileResult rest;
    rest.file = what;
    rest.name = "failing seeds past --max-failures";
    rest.status = FileResult::Status::kFailed;
    for (std::uint64_t s : unwritten) rest.message += (rest.message.empty() ? "seeds " : " ") + std::to_string(s);
    results.push_back(std::move(rest));
  }
  if (!write_junit(held)) return 2;
  return fig.failed ? 1 : 0;
}

}  // namespace scenario
