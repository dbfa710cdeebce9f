/*
 * Plays a scenario's steps on a simulated board and reports the first expectation that did not
 * hold. Run and RunWithCut resolve the host paths, enter a disk folder when one is needed, build a
 * Session, seed its disk and then call Session::Run. Steps with a time that lead the scenario are
 * taken first, then start-up gets time to finish, then the other steps follow one another. Take
 * hands each step to a Do overload, which acts on the machine or compares its state, and turns a
 * returned Miss into a Failure. The session has to go before its DiskFolder, as the machine's
 * tasks unwind in that folder.
 */
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "scenario/board_files.h"
#include "eventlog/log_entry.h"
#include "eventlog/record_format.h"
#include "scenario/cut_run.h"
#include "host/files.h"
#include "host/run_loop.h"
#include "host/scratch_folders.h"
#include "host/waveform.h"
#include "journal/journal.h"
#include "journal/state_folder.h"
#include "scenario/log_records.h"
#include "scenario/runner.h"
#include "scenario/screenshot.h"
#include "sim/card_text.h"
#include "sim/cp437.h"
#include "sim/disk.h"
#include "sim/io_card.h"
#include "sim/kernel.h"
#include "sim/port_probe.h"
#include "sim/keyboard.h"
#include "sim/screen.h"
#include "sim/task_table.h"
#include "sim/text_windows.h"
#include "sim/window_probe.h"
#include "scenario/text.h"

namespace scenario {

namespace {

namespace fs = std::filesystem;

// Read by expect-log steps, and by RunWithCut at each observed write and again after the restart.
constexpr const char* kLogFile = "logfil.txt";
// Virtual time that start-up may take before the steps go on without it; reaching it is no failure
// in itself. Session::Run uses it as a point on the clock, a power-on step adds it to the current
// time.
constexpr sim::Nanos kStartUpLimit = sim::kSecond;

// What an expectation looked for, and what was there instead.
struct Miss {
  // Both texts may run over several lines; Report indents the lines after the first.
  std::string expected;
  std::string found;
};

// A scratch folder (or the user's) as the current folder for one run; the
// folder before it comes back, and a scratch folder goes, at the end.
class DiskFolder {
 public:
  // Call once, before anything uses the current folder. On failure the flags tell the destructor
  // how far it got, so a scratch folder that was made but could not be entered is still removed.
  bool Enter(const std::optional<std::string>& disk, std::string* error, const std::string& scratch_parent = "") {
    std::error_code ec;
    previous_ = fs::current_path(ec);
    if (ec) {
      *error = "cannot tell the current folder: " + ec.message();
      return false;
    }
    // A folder the user named is used as it is, and scratch_ stays false, so the destructor does
    // not delete it.
    if (disk) {
      folder_ = *disk;
    } else {
      const fs::path parent = scratch_parent.empty() ? fs::temp_directory_path(ec) : fs::path(scratch_parent);
      // mkdtemp replaces the six X in place, so the pattern has to be a writable string;
      // afterwards it holds the new folder's path.
      std::string pattern = (parent / "boardctl-scenario-XXXXXX").string();
      if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a scratch disk folder: " + std::string(std::strerror(errno));
        return false;
      }
      // Noted before the folder is entered, so that cleaning up does not depend on the next step
      // succeeding.
      folder_ = pattern;
      scratch_ = true;
      host::AddScratchFolder(pattern);
    }
    fs::current_path(folder_, ec);
    if (ec) {
      *error = "cannot enter the disk folder \"" + folder_.string() + "\": " + ec.message();
      return false;
    }
    entered_ = true;
    return true;
  }
  // Empty if Enter was not called, as for a disk in memory whose run has no need of a folder.
  const fs::path& Folder() const { return folder_; }
  ~DiskFolder() {
    std::error_code ec;
    // Out of the folder first, then remove it, or the process would be left standing in a folder
    // that is gone. The error_code overloads keep a failing file system from throwing out of the
    // destructor.
    if (entered_) fs::current_path(previous_, ec);
    if (scratch_) {
      fs::remove_all(folder_, ec);
      host::ForgetScratchFolder(folder_.string());
    }
  }

 private:
  fs::path previous_, folder_;
  bool scratch_ = false;
  bool entered_ = false;
};

// No padding, so 0x300 stays three digits and zero gives "0x0". std::uppercase changes the digits
// but not the prefix, which is written as plain text.
std::string Hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << value;
  return out.str();
}

std::string HexByte(std::uint8_t value) { return "0x" + Hex2(value); }

// Lines below a heading, each after a bar so that blanks show.
std::string Block(const std::string& text) {
  // An empty text adds nothing below the heading, and a closing line feed adds no extra bar:
  // "a\nb\n" gives two lines, as "a\nb" does.
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += "\n| " + line;
  return out;
}

// Drops empty lines at the bottom, so an expected text need not spell out the unused rest of a
// window; empty lines further up stay. A window with nothing but empty lines gives an empty text,
// which CheckWindow reports as blank.
std::string VisibleText(const sim::TextWindows& windows, const TextWindow& window) {
  std::vector<std::string> lines = windows.AreaLines(window);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

// The first place where found and wanted part.
template <class Found, class Wanted, class Matches>
std::size_t FirstDifference(const std::vector<Found>& found, const std::vector<Wanted>& wanted,
                            Matches matches) {
  // Where one list is the start of the other, the result is the shorter size: [1, 2] against [1,
  // 2, 3] gives 2. The lists agree in full just when the result equals both sizes, which is how
  // ExpectPortSequence tests them.
  std::size_t i = 0;
  while (i < found.size() && i < wanted.size() && matches(found[i], wanted[i])) ++i;
  return i;
}

// "3 writes to port 0x300: [0xFF, 0xF7, 0xFF]"; a long list shows the part
// around diff.
std::string Counted(const std::vector<std::string>& items, std::size_t diff, const std::string& what,
                    const std::string& whats, const std::string& where) {
  // what and whats begin with a blank, as " write" and " writes", because they are joined straight
  // onto a number or a word.
  constexpr std::size_t kShown = 32;
  if (items.empty()) return "no" + whats + where;
  std::string out = std::to_string(items.size()) + (items.size() == 1 ? what : whats) + where + ": [";
  const bool cut = items.size() > kShown;
  // With 100 items and diff 50, from is 46 and to is 58: twelve items, four of them before the
  // difference, and the note says "from write 47" as it counts from 1. With diff 3 the list starts
  // at 0. If diff is the size itself, 40 of 40, the last four items are shown.
  const std::size_t from = !cut ? 0 : diff > 4 ? std::min(diff - 4, items.size()) : 0;
  const std::size_t to = !cut ? items.size() : std::min(from + 12, items.size());
  if (from) out += "..., ";
  for (std::size_t i = from; i < to; ++i) out += (i > from ? ", " : "") + items[i];
  out += to < items.size() ? ", ...]" : "]";
  if (cut) out += " (from" + what + " " + std::to_string(from + 1) + ")";
  return out;
}

// A shown output broken into lines after each line feed, for reports.
std::string LineBroken(const std::string& shown) {
  // The feed goes after the four characters of "<LF>", and none is added at the very end:
  // "a<LF>b<LF>" becomes two lines and not three.
  std::string out;
  for (std::size_t i = 0; i < shown.size();) {
    const std::size_t lf = shown.find("<LF>", i);
    const std::size_t end = lf == std::string::npos ? shown.size() : lf + 4;
    out += shown.substr(i, end - i);
    if (lf != std::string::npos && end < shown.size()) out += '\n';
    i = end;
  }
  return out;
}

// Shows the first 64 bytes, and the full count if there are more. The cast keeps bytes from 0x80
// up from being taken as negative where char is signed.
std::string HexDump(const std::string& bytes) {
  constexpr std::size_t kShown = 64;
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    if (i) out += ' ';
    out += Hex2(static_cast<std::uint8_t>(bytes[i]));
  }
  if (bytes.size() > kShown) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out.empty() ? "no bytes" : out;
}

std::string RecordList(const std::vector<std::string>& texts) {
  if (texts.empty()) return "no records";
  std::string out = std::to_string(texts.size()) + (texts.size() == 1 ? " record:" : " records:");
  for (const std::string& t : texts) out += "\n| " + Quote(t);
  return out;
}

// One run of one scenario, over as many boards as its power-on steps build. Call SeedDisk before
// Run, since Run starts the program that reads the disk. The scenario, the settings and the main
// routine are kept by reference or pointer, so they must outlive the session's use of them.
class Session {
 public:
  Session(const Scenario& scenario, const RunSettings& settings, fs::path scenario_dir,
          fs::path output_dir, bool in_memory, bool stop_at_cut = false)
      : stop_at_cut_(stop_at_cut),
        scenario_(scenario),
        settings_(settings),
        scenario_dir_(std::move(scenario_dir)),
        output_dir_(std::move(output_dir)),
        disk_(in_memory ? sim::Disk::Kind::kMemory : sim::Disk::Kind::kFolder),
        machine_(scenario.board, &disk_),
        pacer_(settings.speed.ratio) {
    // Finds out which probes this scenario needs. The output and port checks use their probe
    // without testing that it is there, so a new kind of step that reads a probe has to be added
    // here as well.
    for (const Step& step : scenario.steps) {
      std::visit(
          [this](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            watch_windows_ |= std::is_same_v<A, step::ExpectOutput> || std::is_same_v<A, step::WaitOutput>;
            watch_ports_ |= std::is_same_v<A, step::ExpectPort> || std::is_same_v<A, step::ExpectPortBytes> ||
                            std::is_same_v<A, step::ExpectPortSequence>;
          },
          step.action);
    }
    // Before the program starts, so that the probes see everything from power-on.
    AttachProbes();
  }

  // Writes the disk's files; false and why if one cannot be written.
  bool SeedDisk(std::string* error) {
    for (const DiskFile& file : scenario_.disk) {
      std::string bytes = file.bytes;
      if (file.kind == DiskFile::Kind::kRecords) {
        // Stamped by the board's clock at power-on, as the program stamps.
        std::ostringstream out;
        for (const DiskRecord& record : file.records) {
          if (record.stamp) {
            out << RecordBytes({record.text, *record.stamp});
          } else {
            out << LogEntry(record.text.c_str());
          }
        }
        bytes = out.str();
      }
      std::string problem;
      // The first file that fails ends the seeding; files written before it stay on the disk. The
      // error names the scenario's line for the file.
      if (!WriteBoardFile(disk_, file.name, bytes, &problem)) {
        *error = scenario_.file + ":" + std::to_string(file.line) + ": \"" + file.name +
                 "\" in the disk folder " + problem;
        return false;
      }
    }
    // Told once every file is in place, before any board has run.
    if (settings_.watch) settings_.watch->DiskReady(disk_);
    return true;
  }

  sim::Disk& Disk() { return disk_; }
  // A file of the board's disk as the host sees it.
  BoardFile Read(const std::string& name, std::string* bytes, std::string* problem) const {
    return ReadBoardFile(disk_, name, bytes, problem);
  }
  // True once the power went in a run that was to stop there; PowerOnAgain is meant for that
  // state.
  bool CutInStep() const { return cut_seen_; }
  // Powers on after the cut and lets start-up finish: true if it did within
  // a second, the main task waiting.
  bool PowerOnAgain() {
    // The step's own result is dropped: it would be a miss if the board were still on. Run has to
    // come first, since it sets the main routine that the new board starts.
    Do(step::PowerOn{});
    return StartUpOver();
  }
  // Stricter than WaitForStartUp, which also stops waiting when the main task has ended. Here a
  // program that ended, or has no tasks, did not come up.
  bool StartUpOver() {
    const std::vector<sim::Kernel::TaskInfo> tasks = machine_.Kernel().Tasks();
    return !machine_.Ended() && !tasks.empty() && tasks[0].state == sim::TaskState::kBlocked;
  }
  const sim::Machine& Machine() const { return machine_; }

  Outcome Run(const MainRoutine& main_routine) {
    Outcome outcome;
    if (settings_.trace.Any()) {
      tracer_ = std::make_unique<trace::Tracer>(machine_, settings_.trace);
      // With a trace-start step in the scenario the tracer is stopped before the board starts, and
      // that step sets it going.
      for (const Step& step : scenario_.steps) {
        if (std::holds_alternative<step::TraceStart>(step.action)) tracer_->Stop();
      }
      if (!tracer_->Open(&outcome.error)) return outcome;
    }
    // Before the machine starts, because the state to look back from is the disk as it was seeded.
    if (settings_.look_back && !KeepForReview(&outcome.error)) return outcome;
    // Kept for power-on steps, which start the same routine on a new board.
    main_routine_ = &main_routine;
    pacer_.Anchor(waiter_.Now(), machine_.Now());
    if (settings_.watch) settings_.watch->Starting(machine_);
    machine_.Start(main_routine);
    // Both loops share i: the first takes the leading steps that have a time, the second goes on
    // from the first step without one. The second does not look at `at`, so timed steps have to
    // come first to be placed.
    std::size_t i = 0;
    for (; i < scenario_.steps.size() && scenario_.steps[i].at && !outcome.failure; ++i) {
      // Leaves with no failure and without the reports below; the board is already off, and
      // RunWithCut goes on from here with PowerOnAgain.
      if (CutSeen()) return outcome;
      PlaceAt(*scenario_.steps[i].at);
      outcome.failure = Take(i);
    }
    if (!outcome.failure && !CutSeen()) WaitForStartUp(kStartUpLimit);
    for (; i < scenario_.steps.size() && !outcome.failure; ++i) {
      if (CutSeen()) return outcome;
      // What the step before set going is worked off first, so a check sees its effect without a
      // wait step in between.
      machine_.Settle();
      outcome.failure = Take(i);
    }
    if (!outcome.failure) {
      machine_.Settle();
      if (CutSeen()) return outcome;
      NoteEnd(scenario_.steps.size());
      // With no event to come, nothing can wake a waiting task any more. That is why the idle form
      // of the question is asked here, after the last step, and not between steps, where the next
      // step may still be the input a task waits for.
      if (std::optional<Miss> miss = Deadlock(machine_.NextEventTime() == sim::kNever)) {
        const std::size_t n = scenario_.steps.size();
        outcome.failure = Failure{n, n ? scenario_.steps[n - 1].kind : "start-up",
                                  n ? scenario_.steps[n - 1].line : 0, machine_.Now(),
                                  std::move(miss->expected), std::move(miss->found), {}};
      }
      // A fatal error fails the run even if every check held, unless an expect-exit step found the
      // program ended. ended_in_ counts from 1, so 3 means steps[2], and 0 has no step and is
      // reported as start-up.
      if (!machine_.FatalMessage().empty() && !fatal_seen_) {
        const Step* step = ended_in_ ? &scenario_.steps[ended_in_ - 1] : nullptr;
        outcome.failure = Failure{ended_in_, step ? step->kind : "start-up", step ? step->line : 0,
                                  ended_at_, "no fatal error, or an expect-exit step for it",
                                  machine_.FatalMessage(), {}};
      }
    }
    // Taken while the board is still there as the failure left it; the power-off below ends its
    // tasks. Looking back comes before the power-off for the same reason.
    if (outcome.failure) outcome.failure->tasks = sim::TaskTable(machine_.Kernel(), machine_.Now());
    if (settings_.look_back) LookBack(outcome);
    if (!machine_.Ended()) machine_.PowerOff();
    if (settings_.watch) settings_.watch->Ending();
    // If a power-on step already finished the tracer, its texts wait in statistics_ and
    // trace_error_. Either way an error set earlier is kept over the tracer's.
    if (tracer_) {
      std::string error;
      if (!tracer_->Finish(&error) && outcome.error.empty()) outcome.error = error;
      outcome.statistics = tracer_->StatisticsText();
    } else if (!statistics_.empty() || !trace_error_.empty()) {
      if (outcome.error.empty()) outcome.error = trace_error_;
      outcome.statistics = statistics_;
    }
    return outcome;
  }

 private:
  // Start-up is over once the main routine first waits on a semaphore or
  // mailbox: a delay there (SetTickInterval waits for a tick) is part of it.
  void WaitForStartUp(sim::Nanos deadline) {
    // The answer is not used: at the deadline the steps go on whether or not start-up is over.
    // Having no tasks or an ended main task also stops the wait, as nothing more would come of it.
    RunUntilHolds(deadline, [this] {
      const std::vector<sim::Kernel::TaskInfo> tasks = machine_.Kernel().Tasks();
      return tasks.empty() || tasks[0].state == sim::TaskState::kBlocked ||
             tasks[0].state == sim::TaskState::kEnded;
    });
  }

  // The journal of the first board, with the disk as it was seeded.
  bool KeepForReview(std::string* error) {
    // Run gives up a disk in memory when there is a look_back, so the current folder is the disk
    // folder that was entered.
    state_ = journal::StateFolder::Make(".", error);
    if (!state_) {
      *error = "cannot keep the run to look back at: " + *error;
      return false;
    }
    journal_.board = scenario_.board;
    capture_ = std::make_unique<journal::Capture>(machine_, journal_);
    return true;
  }

  void LookBack(const Outcome& outcome) {
    // capture_ is gone once a power-on step has replaced the first board, and the journal then
    // stops at journal_end_. A failure at 5 s with a journal that ends at 3 s is looked at from 3
    // s, the last moment that can be replayed.
    const sim::Nanos end = capture_ ? machine_.Now() : journal_end_;
    const sim::Nanos at = std::min(outcome.failure ? outcome.failure->time : machine_.Now(), end);
    settings_.look_back(RunEnd{machine_, journal_, state_->PowerOnDisk(), at, end, cut_, outcome});
  }

  // Cut off, or its program ended: either way nothing runs until power-on.
  bool Off() const { return machine_.Ended(); }

  // The flag stays set once raised: after PowerOnAgain the new machine is on, yet CutInStep still
  // has to tell of the cut. Without stop_at_cut_ this stays false, and the scenario's own power
  // cuts do not end the run.
  bool CutSeen() {
    if (stop_at_cut_ && machine_.PoweredOff()) cut_seen_ = true;
    return cut_seen_;
  }

  // What output and port checks look back to.
  struct Moment {
    // How much each window had been written by then. A window opened later has no entry, and its
    // whole history counts.
    std::unordered_map<const TextWindow*, std::size_t> written;
    // Port accesses after this serial number count; 0 takes them from power-on.
    std::uint64_t port_serial = 0;
    std::string name;  // for reports, unless it is a step's
    // The step it was taken before, from 1, and its line: the report's name
    // is built only for a report, as most steps never have one.
    std::size_t step = 0;
    int line = 0;
    std::string Name() const {
      if (!step) return name;
      return "since step " + std::to_string(step) + " (line " + std::to_string(line) + ")";
    }
  };

  // Tells whether the step leaves last_action_ alone. Step types not listed count as checks, as
  // marks, screenshots and trace steps do, so an output check behind one of them still looks back
  // to the acting step before it. A new step that should move that point has to be listed.
  static bool IsCheck(const Action& action) {
    return std::visit(
        [](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          return !(std::is_same_v<A, step::Type> || std::is_same_v<A, step::Key> ||
                   std::is_same_v<A, step::Wait> || std::is_same_v<A, step::PressButton> ||
                   std::is_same_v<A, step::SetSwitches> || std::is_same_v<A, step::SetSwitch> ||
                   std::is_same_v<A, step::SetSignal> || std::is_same_v<A, step::PowerCut> ||
                   std::is_same_v<A, step::PowerOn> || std::is_same_v<A, step::DiskFault>);
        },
        action);
  }

  // Pointers into last_action_ and marks_, for use at once and not to be kept.
  std::vector<Moment*> MomentsKept() {
    std::vector<Moment*> kept{&last_action_};
    for (auto& [name, moment] : marks_) kept.push_back(&moment);
    return kept;
  }

  Moment Snapshot(std::string name) {
    Moment moment;
    moment.name = std::move(name);
    Retake(moment);
    return moment;
  }
  // Sets what was recorded but not step or line, which Take fills in. Without a probe the moment
  // stays empty, since no check in this scenario will ask for it.
  void Retake(Moment& moment) {
    moment.port_serial = port_probe_ ? port_probe_->Serial() : 0;
    moment.written.clear();
    if (window_probe_) {
      for (const auto& w : machine_.Windows().All()) moment.written[w.get()] = window_probe_->Length(w.get());
    }
  }

  // Probes cost every access and every byte written: they watch only a
  // board whose steps look back at what they record.
  void AttachProbes() {
    // Called again after each power-on, as a probe is tied to the ports or windows of one machine.
    if (watch_ports_) port_probe_.emplace(machine_.Ports());
    if (watch_windows_) window_probe_.emplace(machine_.Windows());
  }
  // Output checks look back to the last step that acted, port checks to
  // power-on, unless they name a mark.
  const Moment& Since(const std::optional<std::string>& mark) const {
    // at() throws for a name that has not been marked, so the mark step has to be taken before a
    // check that names it.
    return mark ? marks_.at(*mark) : last_action_;
  }
  std::uint64_t PortSince(const std::optional<std::string>& mark) const {
    return mark ? marks_.at(*mark).port_serial : 0;
  }

  // Step i, taken now; its failure if an expectation did not hold.
  std::optional<Failure> Take(std::size_t i) {
    // Kept for the power-on step, whose Do gets no index but has to tell the watcher which step it
    // is.
    step_ = i;
    const Step& step = scenario_.steps[i];
    // The next step is read when this one is over, long after it was last
    // in the cache: its start, and its action's kind, which lies by `at`.
    if (i + 1 < scenario_.steps.size()) {
      const Step& next = scenario_.steps[i + 1];
      __builtin_prefetch(&next);
      __builtin_prefetch(&next.at);
    }
    // Before the action, so that what the step itself brings about counts as written since it. The
    // number kept is from 1: i = 3 is reported as "since step 4".
    if (!IsCheck(step.action)) {
      Retake(last_action_);
      last_action_.step = i + 1;
      last_action_.line = step.line;
    }
    if (settings_.watch) settings_.watch->BeforeStep(i);
    std::optional<Miss> miss = std::visit([this](const auto& a) { return Do(a); }, step.action);
    // Ahead of the test for a cut, so that the end of the board is noted with the step it came in.
    NoteEnd(i + 1);
    if (settings_.watch) settings_.watch->AfterStep(i, machine_);
    // What a step found on a board whose power went in it says nothing.
    if (CutSeen()) return std::nullopt;
    // The step's own miss goes first; a deadlock is looked for if the step held. Thus tasks that
    // block each other fail at the step after which it shows, not at some later check.
    if (!miss) miss = Deadlock(false);
    if (!miss) return std::nullopt;
    return Failure{i + 1, step.kind, step.line, machine_.Now(), std::move(miss->expected),
                   std::move(miss->found), {}};
  }

  // The clock at t, before anything due then has happened; at 0 that is
  // power-on, before the program's first instruction.
  void PlaceAt(sim::Nanos t) {
    // A time already reached needs no move, and this also covers t = 0, where t - 1 would lie
    // before the clock's start.
    if (machine_.Ended() || t <= machine_.Now()) return;
    // For t = 1000 the board runs through 999, then the clock alone is moved to 1000, so the step
    // comes ahead of the events due at 1000. The board may end on the way, so that is asked again
    // before the second move.
    AdvanceTo(t - 1);
    if (!machine_.Ended() && t > machine_.Now()) machine_.Events().AdvanceTo(t);
  }

  // A board where no task can run again fails where it got stuck.
  std::optional<Miss> Deadlock(bool idle) {
    if (machine_.Ended()) return std::nullopt;
    // Asked after every step: the common answer without building a report.
    if (!idle && !machine_.Kernel().AnyWaitsOnHeldLock()) return std::nullopt;
    // An empty report means there is no deadlock. The test also guards pop_back, which must not be
    // called on an empty string.
    std::string report = sim::DeadlockReport(machine_.Kernel(), idle);
    if (report.empty()) return std::nullopt;
    report.pop_back();
    return Miss{"tasks that can go on", std::move(report)};
  }

  // Now plus a duration; the sum of many long waits stays in range.
  sim::Nanos After(sim::Nanos duration) const {
    // Compared by subtraction because now + duration could overflow before it was tested. A sum
    // beyond kNever becomes kNever, which is to say no deadline.
    const sim::Nanos now = machine_.Now();
    return duration > sim::kNever - now ? sim::kNever : now + duration;
  }

  // Keeps the first step that found the board ended; later calls change nothing until a power-on
  // clears ended_noted_.
  void NoteEnd(std::size_t step) {
    if (machine_.Ended() && !ended_noted_) {
      ended_noted_ = true;
      ended_in_ = step;
      ended_at_ = machine_.Now();
    }
  }

  // Waits for the wall clock unless the run is fast.
  void Pace(sim::Nanos next) {
    if (settings_.speed.fast) return;
    pacer_.KeepUp(waiter_.Now(), next);
    // The wait is repeated until the time is due, so one that returns early does no harm.
    const host::WallNanos due = pacer_.WallFor(next);
    while (waiter_.Now() < due) waiter_.Wait({}, due);
  }

  void AdvanceTo(sim::Nanos target) {
    // A fast run goes to the target in a single call, as nobody is waiting between events.
    if (settings_.speed.fast) {
      machine_.RunUntil(target);
      return;
    }
    // At a paced speed the run goes event by event, so that each happens at its own wall time. The
    // target caps the last stretch. If the board ends, the loop stops and the clock may stay short
    // of the target.
    while (!machine_.Ended() && machine_.Now() < target) {
      const sim::Nanos next = std::min(machine_.NextEventTime(), target);
      Pace(next);
      machine_.RunUntil(next);
    }
  }

  // Runs event by event until holds() or the deadline; holds() is asked
  // after each instant.
  template <class Holds>
  bool RunUntilHolds(sim::Nanos deadline, Holds holds) {
    // So that holds() is first asked about a board that has done what it could at this instant.
    machine_.Settle();
    for (;;) {
      // Asked before the deadline is tested, so a condition that comes true exactly at the
      // deadline still counts, and a timeout of zero still gets one look. Fast runs also go event
      // by event here, or a state that lasts a short while could be jumped over.
      if (holds()) return true;
      if (machine_.Ended() || machine_.Now() >= deadline) return false;
      const sim::Nanos next = std::min(machine_.NextEventTime(), deadline);
      Pace(next);
      machine_.RunUntil(next);
    }
  }

  // Runs until check() holds, for at most timeout.
  template <class Check>
  std::optional<Miss> WaitFor(sim::Nanos timeout, Check check) {
    std::optional<Miss> miss;
    // The assignment is meant: each look replaces the miss of the one before. After a timeout miss
    // therefore tells what was found at the last look, and after success it is empty.
    RunUntilHolds(After(timeout), [&] { return !(miss = check()); });
    if (miss) miss->expected += "\nwithin " + FormatDuration(timeout);
    return miss;
  }

  // Typed at normal pace, the program gets to handle each byte before the next comes. A burst
  // hands over all bytes with no chance to run in between, which can test how the program copes
  // with a backlog.
  std::optional<Miss> Do(const step::Type& type) {
    for (char byte : type.bytes) {
      machine_.Keyboard().TypeChar(static_cast<std::uint8_t>(byte));
      if (!type.burst) machine_.Settle();
    }
    return std::nullopt;
  }
  // Order matters: the codes of keys held down first, then the key itself, as a scan code or as a
  // character, then the releases. The board does not run in between.
  std::optional<Miss> Do(const step::Key& key) {
    sim::KeyboardController& keyboard = machine_.Keyboard();
    keyboard.TypeScanCodes(key.press);
    if (key.has_key && key.scan) keyboard.TypeScan(key.code);
    if (key.has_key && !key.scan) keyboard.TypeChar(key.code);
    keyboard.TypeScanCodes(key.release);
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::Wait& wait) {
    // With until the duration is a point on the clock, otherwise a length from now.
    const sim::Nanos target = wait.until ? wait.duration : After(wait.duration);
    // An unpowered board has no clock of its own to run: time goes on
    // without it until power-on.
    if (Off()) {
      // The machine's clock stands still while off, so the time is just noted; the power-on step
      // starts the new board no earlier than this.
      off_until_ = std::max(off_until_, target);
    } else {
      AdvanceTo(target);
    }
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::PressButton& press) {
    // The gap lies between presses, not before the first or after the last: three presses 100 ms
    // apart take two gaps.
    for (int i = 0; i < press.count; ++i) {
      if (i > 0) AdvanceTo(After(press.every));
      machine_.Card().PressButton(press.bounce);
      machine_.Settle();
    }
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::SetSwitches& s) {
    machine_.Card().SetSwitches(s.on_mask);
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::SetSwitch& s) {
    machine_.Card().SetSwitch(s.n, s.on);
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::SetSignal& s) {
    machine_.Card().SetSignalHz(s.hz);
    // Without a jitter in the step the card keeps the one it had.
    if (s.jitter) machine_.Card().SetSignalJitter(*s.jitter);
    return std::nullopt;
  }

  // Shared by the two power steps, which each need the board in the opposite state. Callers pass
  // !Off(), and a program that has ended counts as off, so cutting the power after its end is a
  // miss.
  static std::optional<Miss> BoardIs(bool want_on, bool on) {
    if (want_on == on) return std::nullopt;
    return Miss{want_on ? "the board on" : "the board off", on ? "the board is on" : "the board is off"};
  }

  std::optional<Miss> Do(const step::PowerCut& cut) {
    if (std::optional<Miss> miss = BoardIs(true, !Off())) return miss;
    switch (cut.when) {
      // Only armed here: the step is over at once and the board runs on until the chosen disk
      // write takes the power away. The other two cases switch off within the step.
      case step::PowerCut::When::kInWrite:
        disk_.Faults().CutInWrite(cut.write, cut.keep);
        return std::nullopt;
      case step::PowerCut::When::kAt:
        AdvanceTo(cut.at);
        break;
      case step::PowerCut::When::kNow:
        break;
    }
    machine_.PowerOff();
    return std::nullopt;
  }

  // A new board on the same disk, the clock going on from the cut: the old
  // machine goes first (its tasks unwind with the disk unpowered), then one
  // is built in its place, so that every use of machine_ sees the new one.
  std::optional<Miss> Do(const step::PowerOn& on) {
    // Checked before anything is touched, so a power-on step with the board still on leaves it
    // running and just reports the miss.
    if (std::optional<Miss> miss = BoardIs(false, !Off())) return miss;
    if (settings_.watch) settings_.watch->PoweringOn(step_);
    if (tracer_) {
      // The recording covers the board up to its first power cut.
      std::string error;
      if (!tracer_->Finish(&error) && trace_error_.empty()) trace_error_ = error;
      statistics_ = tracer_->StatisticsText();
      tracer_.reset();
    }
    sim::MachineConfig config = scenario_.board;
    // With a cut at 5 s, a wait that reached 8 s while off and an after of 1 s, the new board
    // starts at 9 s. The card's settings are read below while the old machine still exists.
    config.power_on_at = std::max(machine_.Now(), off_until_) + on.after;
    const std::uint8_t switches = machine_.Card().Switches();
    const std::uint32_t hz = machine_.Card().SignalHz();
    const sim::Jitter jitter = machine_.Card().SignalJitter();
    // The card's inputs are the world's, not the board's: they stay set.
    config.switches_on = switches;
    config.signal_hz = hz;
    if (capture_) {
      // A journal replays one board: looking back ends where its power went.
      capture_.reset();
      journal_end_ = machine_.Now();
      cut_ = "the review ends at the first power cut, at " + FormatDuration(journal_end_);
    }
    // Probes, tracer and capture are tied to the old machine, so they are gone before it is
    // destroyed.
    window_probe_.reset();
    port_probe_.reset();
    // Rebuilt in the same storage because machine_ is a plain member. Between these two lines
    // there is no machine, so nothing that uses it may be put there.
    std::destroy_at(&machine_);
    std::construct_at(&machine_, config, &disk_);
    AttachProbes();
    // What checks look back to was on the old board: from here on they
    // look back to this power-on.
    for (Moment* moment : MomentsKept()) {
      // The keys are addresses of the old board's windows. A new window could get the same address
      // and would then seem to have been written before.
      moment->written.clear();
      moment->port_serial = 0;
    }
    // Not part of what was put into config, so it is carried over by hand, before the program
    // starts.
    machine_.Card().SetSignalJitter(jitter);
    ended_noted_ = false;
    off_until_ = 0;
    // Pairs the wall clock of now with the new board's clock, so the virtual time that passed
    // while off is not waited for.
    pacer_.Anchor(waiter_.Now(), machine_.Now());
    machine_.Start(*main_routine_);
    // A start-up that does not finish is no miss here; the watcher is told, and the steps that
    // follow will find out.
    WaitForStartUp(After(kStartUpLimit));
    if (settings_.watch) settings_.watch->StartedUp(step_, StartUpOver(), machine_);
    return std::nullopt;
  }

  std::optional<Miss> Do(const step::DiskFault& fault) {
    sim::DiskFaults& faults = disk_.Faults();
    // Clearing goes first, so one step can drop the old faults and set new ones.
    if (fault.clear) faults.Clear();
    if (fault.full_at) faults.FullAt(*fault.full_at);
    if (fault.error_at) faults.ErrorAt(fault.error_at->op, fault.error_at->k);
    if (fault.short_write) faults.ShortWrite(fault.short_write->k, fault.short_write->keep);
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::SignalFile& s) {
    host::PlayWaveform(s.waveform, machine_, machine_.Now());
    return std::nullopt;
  }

  std::string NoWindow(const std::string& title) {
    std::string open;
    for (const auto& w : machine_.Windows().All()) {
      if (!open.empty()) open += ", ";
      open += Quote(w->title);
    }
    return "no window " + Quote(title) + " is open" + (open.empty() ? " (none is)" : " (open: " + open + ")");
  }

  // The texts in the check are in the form ShowWritten gives, where a line feed reads "<LF>", and
  // are compared in that form. LineBroken is applied for the report alone.
  std::optional<Miss> CheckOutput(const step::OutputCheck& check) {
    const Moment& since = Since(check.since);
    const std::string from = check.since ? "since the mark " + Quote(*check.since) : since.Name();
    std::string expected = "window " + Quote(check.title) + " written " + from;
    if (check.contains) expected += " with the text:" + Block(LineBroken(*check.contains));
    if (check.equals) expected += " exactly:" + Block(LineBroken(*check.equals));
    const TextWindow* window = machine_.Windows().Find(check.title);
    if (!window) return Miss{expected, NoWindow(check.title)};
    // No entry means the window was opened after the moment looked back to, so its output is taken
    // from the start.
    auto start = since.written.find(window);
    const std::string written =
        ShowWritten(window_probe_->Written(window, start == since.written.end() ? 0 : start->second));
    // With contains given, equals is not looked at; without it, equals has to be set, as it is
    // read without a test.
    if (check.contains ? written.find(*check.contains) != std::string::npos : written == *check.equals) {
      return std::nullopt;
    }
    std::string found = "window " + Quote(check.title);
    if (written.empty()) {
      found += " was written nothing " + from;
    } else {
      constexpr std::size_t kShown = 2000;
      found += " was written";
      // Of 2100 bytes the last 2000 are shown, from byte 100. Inside a UTF-8 character the bytes
      // have 10 as their top two bits, so the start moves forward past them and the report does
      // not begin with half a character.
      if (written.size() > kShown) {
        // From the start of a character.
        std::size_t from = written.size() - kShown;
        while (from < written.size() && (static_cast<unsigned char>(written[from]) & 0xC0) == 0x80) ++from;
        found += " (its end shown):" + Block(LineBroken(written.substr(from)));
      } else {
        found += ":" + Block(LineBroken(written));
      }
    }
    // Tells the reader that a text may be missing from the history and not from the program's
    // output.
    if (window_probe_->Truncated(window)) found += "\nthe history cut short";
    return Miss{expected, found};
  }

  std::optional<Miss> Do(const step::Mark& m) {
    // Marking a name again replaces the earlier moment, so later checks look back to the newest
    // one.
    marks_[m.name] = Snapshot("since the mark " + Quote(m.name));
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::ExpectOutput& e) { return CheckOutput(e.check); }
  // The moment looked back to does not move during the wait, so the text may come in pieces over
  // several events and still match as a whole.
  std::optional<Miss> Do(const step::WaitOutput& w) {
    return WaitFor(w.timeout, [&] { return CheckOutput(w.check); });
  }

  std::optional<Miss> CheckWindow(const step::WindowCheck& check) {
    std::string expected = "window " + Quote(check.title);
    if (check.contains) expected += " with the text " + Quote(*check.contains);
    if (check.equals) expected += " showing exactly:" + Block(*check.equals);
    if (check.cursor) {
      expected += check.equals ? "\nand the cursor at [" : ", cursor at [";
      expected += std::to_string(check.cursor->first) + ", " + std::to_string(check.cursor->second) + "]";
    }
    const sim::TextWindows& windows = machine_.Windows();
    const TextWindow* window = windows.Find(check.title);
    if (!window) return Miss{expected, NoWindow(check.title)};
    const std::string text = VisibleText(windows, *window);
    // Each part that was given has to hold at the same instant; parts left out are not tested. The
    // cursor's first number is the column x, the second the row y.
    bool holds = (!check.contains || text.find(*check.contains) != std::string::npos) &&
                 (!check.equals || text == *check.equals) &&
                 (!check.cursor || (window->x == check.cursor->first && window->y == check.cursor->second));
    if (holds) return std::nullopt;
    std::string found = text.empty() ? "window " + Quote(check.title) + " is blank"
                                     : "window " + Quote(check.title) + " shows:" + Block(text);
    if (check.cursor) {
      found += "\nwith the cursor at [" + std::to_string(window->x) + ", " + std::to_string(window->y) + "]";
    }
    return Miss{expected, found};
  }

  std::optional<Miss> Do(const step::ExpectWindow& e) { return CheckWindow(e.check); }
  std::optional<Miss> Do(const step::WaitWindow& w) {
    return WaitFor(w.timeout, [&] { return CheckWindow(w.check); });
  }

  std::optional<Miss> Do(const step::ExpectScreen& e) {
    const sim::Screen& screen = machine_.Screen();
    std::string found;
    std::string attrs;
    bool holds = true;
    // Goes on after a mismatch so that the report can show the whole stretch and its attributes,
    // not just the first wrong cell.
    for (std::size_t i = 0; i < e.glyphs.size(); ++i) {
      const sim::Cell cell = screen.At(e.col + static_cast<int>(i), e.row);
      // The screen holds code page 437 characters, so each is turned into Unicode before it is
      // compared with the scenario's text.
      const char32_t glyph = sim::Cp437ToUnicode(cell.ch);
      sim::AppendUtf8(found, glyph);
      if (i) attrs += ' ';
      attrs += std::to_string(cell.attr);
      if (glyph != e.glyphs[i] || (e.attr && cell.attr != *e.attr)) holds = false;
    }
    if (holds) return std::nullopt;
    const std::string where = "row " + std::to_string(e.row) + ", col " + std::to_string(e.col) + ": ";
    std::string expected = where + Quote(e.text);
    if (e.attr) expected += " in attribute " + std::to_string(*e.attr);
    return Miss{expected, where + Quote(found) + (e.attr ? " in attributes " + attrs : "")};
  }

  std::optional<Miss> Do(const step::ExpectLeds& e) {
    // The whole mask is compared: an LED that is lit but not expected fails the check as much as a
    // dark one that should be lit.
    const std::uint8_t lit = machine_.Card().LitMask();
    if (lit == e.lit) return std::nullopt;
    return Miss{"LEDs " + sim::FormatSwitchBits(e.lit), "LEDs " + sim::FormatSwitchBits(lit)};
  }

  std::optional<Miss> Do(const step::ExpectPort& e) {
    // An int, since a negative value stands for no write at all. It cannot be mistaken for a byte,
    // so expecting 0x00 does not hold on a port that was not written.
    const int last = port_probe_->LastWrite(e.port);
    if (last == e.value) return std::nullopt;
    return Miss{HexByte(e.value) + " last written to port " + Hex(e.port),
                last < 0 ? "nothing written to port " + Hex(e.port)
                         : HexByte(static_cast<std::uint8_t>(last)) + " last written to port " + Hex(e.port)};
  }

  std::optional<Miss> Do(const step::ExpectPortBytes& e) {
    const std::uint64_t since = PortSince(e.since);
    // Every access since the mark, or since power-on without one, has to match in order, so one
    // extra write fails the check.
    const std::vector<std::uint8_t> found =
        e.writes ? port_probe_->Writes(e.port, since) : port_probe_->Reads(e.port, since);
    if (found == e.values) return std::nullopt;
    const std::string what = e.writes ? " write" : " read";
    const std::string whats = what + "s";
    const std::string where = (e.writes ? " to port " : " from port ") + Hex(e.port) +
                              (e.since ? " since the mark " + Quote(*e.since) : "");
    auto describe = [&](const std::vector<std::uint8_t>& bytes, std::size_t diff) {
      std::vector<std::string> items;
      for (std::uint8_t b : bytes) items.push_back(HexByte(b));
      return Counted(items, diff, what, whats, where);
    };
    // Both lists are shown around the same place, so that in long ones the reader can compare the
    // same stretch.
    const std::size_t diff = FirstDifference(found, e.values, std::equal_to<>());
    std::string text = describe(found, diff);
    if (port_probe_->Truncated(e.port, e.writes)) text += ", the history cut short";
    return Miss{describe(e.values, diff), text};
  }

  std::optional<Miss> Do(const step::ExpectPortSequence& e) {
    const std::vector<sim::PortProbe::Access> found =
        port_probe_->Accesses(e.ports, PortSince(e.since));
    // Without a wanted value any value will do, which lets a scenario fix the order of accesses
    // but leave a read's result open.
    auto matches = [](const sim::PortProbe::Access& a, const step::PortAccess& want) {
      return a.write == want.write && a.port == want.port && (!want.value || a.value == *want.value);
    };
    const std::size_t diff = FirstDifference(found, e.accesses, matches);
    // Stopping at the end of one list is not enough: with three accesses found and two wanted diff
    // is 2, and the third makes it a miss.
    if (diff == found.size() && diff == e.accesses.size()) return std::nullopt;
    std::string ports;
    for (std::uint16_t port : e.ports) ports += (ports.empty() ? "" : ", ") + Hex(port);
    const std::string where = " on ports " + ports + (e.since ? " since the mark " + Quote(*e.since) : "");
    std::vector<std::string> wanted, seen;
    for (const step::PortAccess& a : e.accesses) {
      wanted.push_back((a.write ? "out " : "in ") + Hex(a.port) + (a.value ? " " + HexByte(*a.value) : ""));
    }
    bool truncated = false;
    for (const sim::PortProbe::Access& a : found) {
      seen.push_back((a.write ? "out " : "in ") + Hex(a.port) + " " + HexByte(a.value));
    }
    // One port with a shortened history, for writes or for reads, is enough to make the merged
    // list incomplete.
    for (std::uint16_t port : e.ports) {
      truncated = truncated || port_probe_->Truncated(port, true) || port_probe_->Truncated(port, false);
    }
    std::string text = Counted(seen, diff, " access", " accesses", where);
    if (truncated) text += ", the history cut short";
    return Miss{Counted(wanted, diff, " access", " accesses", where), text};
  }

  std::optional<Miss> Do(const step::ExpectLog& e) {
    std::string bytes, problem;
    // A missing or unreadable log is a miss even if the step expects no records; an empty list
    // needs a file that can be read.
    switch (Read(kLogFile, &bytes, &problem)) {
      case BoardFile::kMissing:
        return Miss{RecordList(e.texts), std::string("no file ") + kLogFile};
      case BoardFile::kUnreadable:
        return Miss{RecordList(e.texts), std::string(kLogFile) + " " + problem};
      case BoardFile::kRead:
        break;
    }
    const std::vector<std::string> texts = RecordTexts(bytes);
    if (texts == e.texts) return std::nullopt;
    return Miss{RecordList(e.texts), RecordList(texts)};
  }

  std::optional<Miss> Do(const step::ExpectFile& e) {
    std::string bytes, problem;
    // A file that is there but cannot be read counts as existing, so it fails a step that wants no
    // such file, and also one that wants it, with the problem as the reason.
    const BoardFile read = Read(e.name, &bytes, &problem);
    const bool exists = read != BoardFile::kMissing;
    std::string expected = e.exists ? "file " + Quote(e.name) : "no file " + Quote(e.name);
    if (e.size) expected += " of " + std::to_string(*e.size) + " bytes";
    if (e.bytes) expected += " holding " + HexDump(*e.bytes);
    if (!exists) {
      return e.exists ? std::optional<Miss>(Miss{expected, "no file " + Quote(e.name)}) : std::nullopt;
    }
    if (!e.exists) return Miss{expected, "file " + Quote(e.name) + " exists"};
    if (read == BoardFile::kUnreadable) {
      return Miss{expected, "file " + Quote(e.name) + " " + problem};
    }
    // Size and bytes are tested just where the step gives them; with neither, a readable file is
    // enough.
    if ((!e.size || bytes.size() == *e.size) && (!e.bytes || bytes == *e.bytes)) return std::nullopt;
    std::string found = "file " + Quote(e.name) + " of " + std::to_string(bytes.size()) + " bytes";
    if (e.bytes) found += " holding " + HexDump(bytes);
    return Miss{expected, found};
  }

  std::optional<Miss> Do(const step::ExpectExit& e) {
    RunUntilHolds(After(e.timeout), [&] { return machine_.Ended(); });
    // Set even if the exit code turns out wrong: the step then reports the end itself, and Run
    // does not report the same fatal error again.
    if (machine_.Ended()) fatal_seen_ = true;
    const std::string expected =
        "the program ends with exit code " + std::to_string(e.code) + " within " + FormatDuration(e.timeout);
    if (!machine_.Ended()) return Miss{expected, "the program still runs"};
    if (machine_.ExitCode() == e.code) return std::nullopt;
    std::string found = "exit code " + std::to_string(machine_.ExitCode());
    if (!machine_.FatalMessage().empty()) found += " after " + machine_.FatalMessage();
    return Miss{expected, found};
  }

  std::optional<Miss> Do(const step::TraceStart&) {
    // Without a tracer the trace steps do nothing. That is so when no trace was asked for, and
    // also after a power-on, since the recording covers the first board.
    if (tracer_) tracer_->Start();
    return std::nullopt;
  }
  std::optional<Miss> Do(const step::TraceStop&) {
    if (tracer_) tracer_->Stop();
    return std::nullopt;
  }

  std::optional<Miss> Do(const step::Screenshot& s) {
    const Image image = Render(machine_.Screen());
    // An absolute file name replaces output_dir_ here, as joining paths does; a relative one goes
    // below it.
    const fs::path out = output_dir_ / s.file;
    std::string error;
    // Written before any comparison, so a failed one leaves the picture there to look at.
    if (!WritePng(image, out.string(), &error)) return Miss{"a screenshot in " + Quote(out.string()), error};
    if (!s.compare_with) return std::nullopt;
    const fs::path reference = scenario_dir_ / *s.compare_with;
    Image expected;
    if (!ReadPng(reference.string(), &expected, &error)) {
      return Miss{"the screen as in " + Quote(reference.string()), error};
    }
    // This overload compares images and gives a text; an empty one means they are the same.
    std::string difference = FirstDifference(expected, image);
    if (difference.empty()) return std::nullopt;
    return Miss{"the screen as in " + Quote(reference.string()),
                "the screen in " + Quote(out.string()) + " differs at " + difference};
  }

  const bool stop_at_cut_;
  bool cut_seen_ = false;
  std::size_t step_ = 0;  // the one being taken
  const Scenario& scenario_;
  const RunSettings& settings_;
  fs::path scenario_dir_, output_dir_;
  // The disk outlives every machine built on it.
  sim::Disk disk_;
  // Members go in reverse order of declaration, so the machine needs to stay after disk_ and
  // before the probes, capture_ and tracer_, all of which must be gone while it still exists.
  sim::Machine machine_;
  bool watch_ports_ = false, watch_windows_ = false;
  std::optional<sim::PortProbe> port_probe_;
  std::optional<sim::WindowProbe> window_probe_;
  // With look_back: the first board's journal, and the disk before it.
  journal::Journal journal_;
  std::unique_ptr<journal::StateFolder> state_;
  std::unique_ptr<journal::Capture> capture_;  // goes before the machine
  // Used once capture_ is gone; until then the journal runs up to the machine's present time.
  sim::Nanos journal_end_ = 0;
  // Why the review ends early, handed to look_back; empty while the first board is still the one
  // in use.
  std::string cut_;
  // The step number stays 0 until the first acting step, and Name gives this text as long as it
  // does.
  Moment last_action_{{}, 0, "since power-on"};
  std::unordered_map<std::string, Moment> marks_;
  std::unique_ptr<trace::Tracer> tracer_;  // goes before the machine
  host::PollWaiter waiter_;
  host::Pacer pacer_;
  bool ended_noted_ = false;
  std::size_t ended_in_ = 0;
  sim::Nanos ended_at_ = 0;
  bool fatal_seen_ = false;
  // Null until Run sets it; a power-on step reads it without a test.
  const MainRoutine* main_routine_ = nullptr;
  sim::Nanos off_until_ = 0;  // how far waits took time while the board was off
  std::string statistics_, trace_error_;
};

// A disk in memory needs a folder only for screenshots that have nowhere
// else to go.
bool NeedsFolder(const Scenario& scenario, bool in_memory, const fs::path& output_dir) {
  // A folder disk needs one in any case. In memory, a scenario with screenshots needs one if
  // output_dir is empty, and none if the caller named a place for them.
  return !in_memory || (output_dir.empty() && std::any_of(scenario.steps.begin(), scenario.steps.end(), [](const Step& s) {
                          return std::holds_alternative<step::Screenshot>(s.action);
                        }));
}

}  // namespace

Outcome Run(const Scenario& scenario, const RunSettings& settings, const MainRoutine& main_routine) {
  Outcome outcome;
  std::error_code ec;
  // Paths the scenario names are taken before the disk folder is entered.
  const fs::path scenario_dir = fs::absolute(scenario.file, ec).parent_path();
  fs::path output_dir;
  if (!settings.output_dir.empty()) output_dir = fs::absolute(settings.output_dir, ec);
  std::optional<std::string> disk;
  if (settings.disk) disk = fs::absolute(*settings.disk, ec).string();

  // A disk folder the user named has to be used, and looking back needs the disk as files, so
  // either one overrules the wish for a disk in memory.
  const bool in_memory = settings.disk_in_memory && !disk && !settings.look_back;
  DiskFolder folder;
  if (NeedsFolder(scenario, in_memory, output_dir) && !folder.Enter(disk, &outcome.error, settings.scratch_parent)) {
    return outcome;
  }
  // What the run writes goes beside its disk unless it has a folder of its own.
  if (output_dir.empty()) output_dir = folder.Folder();
  // The machine goes before the folder is left: its tasks unwind there.
  auto session = std::make_unique<Session>(scenario, settings, scenario_dir, output_dir, in_memory);
  // On this early return too the session goes before the folder, since locals are destroyed in
  // reverse order.
  if (!session->SeedDisk(&outcome.error)) return outcome;
  outcome = session->Run(main_routine);
  // The watcher is told while the session and its machine still exist.
  if (settings.watch) settings.watch->Stopping();
  session.reset();
  return outcome;
}

// Runs the scenario with the power going in one disk write, then starts the board again and notes
// what it finds. Without a cut it is a plain run, which can list its writes for the caller.
CutRun RunWithCut(const Scenario& scenario, const RunSettings& settings,
                  const MainRoutine& main_routine, std::optional<CutPoint> cut,
                  std::vector<WriteSeen>* writes) {
  CutRun run;
  std::error_code ec;
  const fs::path scenario_dir = fs::absolute(scenario.file, ec).parent_path();
  // The run without a cut keeps its screenshots where asked; each cut run's
  // go with its scratch disk, or the last of hundreds would overwrite them.
  fs::path output_dir;
  if (!cut && !settings.output_dir.empty()) output_dir = fs::absolute(settings.output_dir, ec);
  DiskFolder folder;
  // A disk the user named is not used: nullopt makes Enter create a scratch folder, so runs do not
  // see each other's files.
  if (NeedsFolder(scenario, settings.disk_in_memory, output_dir) && !folder.Enter(std::nullopt, &run.error)) {
    return run;
  }
  if (output_dir.empty()) output_dir = folder.Folder();
  // Stops at a cut if one was asked for. In a run without one, the scenario's own power cuts are
  // steps like the others.
  auto session = std::make_unique<Session>(scenario, settings, scenario_dir, output_dir, settings.disk_in_memory,
                                           cut.has_value());
  if (!session->SeedDisk(&run.error)) return run;
  // After seeding, so that the files written there neither set off the cut nor reach the observer
  // added below.
  if (cut) session->Disk().Faults().CutInWrite(cut->write, cut->keep);
  if (writes) {
    const Session* s = session.get();
    // The observer holds plain pointers, so writes has to live as long as the session, which is
    // ended before this function returns.
    session->Disk().AddWriteObserver([writes, s](const sim::DiskWrite& write) {
      std::string before, problem;
      // A log that is missing or cannot be read is recorded as empty, whatever the failed read
      // left in the string.
      if (s->Read(kLogFile, &before, &problem) != BoardFile::kRead) before.clear();
      writes->push_back({std::string(write.name), std::string(write.data, static_cast<std::size_t>(write.size)),
                         std::move(before)});
    });
  }
  const Outcome outcome = session->Run(main_routine);
  run.error = outcome.error;
  run.failure = outcome.failure;
  run.cut = session->CutInStep();
  if (run.cut) {
    // The files are read after the restart, so they show the disk as the program's own start-up
    // left it, not as the cut did.
    run.answered = session->PowerOnAgain();
    run.fatal = session->Machine().FatalMessage();
    std::string problem, bad;
    run.log_readable = session->Read(kLogFile, &run.log_after, &problem) == BoardFile::kRead;
    // A file that exists but cannot be read counts as well, hence the comparison with kMissing.
    run.bad_file = session->Read("logfil.bad", &bad, &problem) != BoardFile::kMissing;
  }
  session.reset();
  return run;
}

std::string Report(const Scenario& scenario, const Failure& failure) {
  std::string out = scenario.file;
  // A failure without a line, such as a scenario with no steps gives, is reported with the file
  // name alone.
  if (failure.line > 0) out += ":" + std::to_string(failure.line);
  out += ": ";
  // Steps count from 1, and 0 means the failure belongs to none, so the kind stands by itself, as
  // "start-up".
  out += failure.step ? "step " + std::to_string(failure.step) + ", " + failure.kind : failure.kind;
  out += ", failed at " + FormatDuration(failure.time) + " virtual time\n";
  // Twelve blanks, the width of "  expected: " and of "  found:    ", so further lines stand below
  // the first.
  auto indent = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\n            ") : std::string(1, c);
    return out;
  };
  out += "  expected: " + indent(failure.expected) + "\n";
  out += "  found:    " + indent(failure.found) + "\n";
  if (!failure.tasks.empty()) {
    out += "  tasks then:\n";
    std::size_t from = 0;
    // A row is added when its line feed is found, so the table's last row needs one too in order
    // to be shown.
    for (std::size_t nl; (nl = failure.tasks.find('\n', from)) != std::string::npos; from = nl + 1)
      out += "    " + failure.tasks.substr(from, nl - from) + "\n";
  }
  return out;
}

}  // namespace scenario
