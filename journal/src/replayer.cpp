/*
 * Replays a journal on a machine and checks each input as it goes in. InputCheck applies a
 * recorded input and compares it with what its own Capture saw. ReplayInto drives that over a
 * caller's machine up to an instant, while Replayer owns disk, machine and check, and can be run
 * on in stages. Its RunTo alternates between running the clock and taking inputs, and a stop set
 * by StopAtEvent beforehand freezes a view of the board for View to return.
 */
#include "replayer.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "journal/state_folder.h"
#include "sim/io_card.h"
#include "sim/kernel.h"
#include "sim/screen.h"
#include "sim/task_table.h"

namespace journal {

// The remainder is padded to nine digits: 1500000000 ns gives "1.500000000 s".
std::string Seconds(sim::Nanos t) {
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%09lld s", static_cast<long long>(t / sim::kSecond),
                static_cast<long long>(t % sim::kSecond));
  return text;
}

InputCheck::InputCheck(sim::Machine& machine, const Journal& journal)
    : journal_(journal), machine_(machine), capture_(machine, seen_) {
  // Runs inside Apply, as the board reports the input. The first divergence is kept, since later
  // ones may merely follow from it.
  capture_.AddInputObserver([this](const Input& got) {
    if (!diverged_.empty()) return;
    const Input& want = journal_.inputs[next_];
    std::string what = Differences(want.before, got.before);
    // A wrong input outranks a differing fingerprint in the report.
    if (got.kind != want.kind || got.value != want.value) what = "the input (" + Describe(got) + ")";
    if (!what.empty()) {
      diverged_ = "the replay diverged at " + Seconds(want.time) + ": " + what + " differed as " + Describe(want) +
                  " came (input " + std::to_string(next_ + 1) + ")";
    }
  });
}

bool InputCheck::Take(std::size_t next) {
  // Set before Apply, because the observer reads it to find the expected input.
  next_ = next;
  const Input& input = journal_.inputs[next];
  // Only this input's own: a long replay's would pile up.
  seen_.inputs.clear();
  Apply(input, machine_);
  // One applied input must be seen exactly once; switches set to where they already stand, for
  // instance, might raise nothing.
  if (seen_.inputs.size() != 1 && diverged_.empty()) {
    diverged_ = "the replay diverged at " + Seconds(input.time) + ": " + Describe(input) +
                " changed nothing on the board (input " + std::to_string(next + 1) + ")";
  }
  return diverged_.empty();
}

std::string ReplayInto(sim::Machine& machine, const Journal& journal, const std::function<int()>& main_routine,
                       sim::Nanos t, std::size_t* taken) {
  std::string diverged;
  std::size_t next = 0;
  {
    // The inner block ends the check, and with it the capture, before the last stretch is run.
    InputCheck check(machine, journal);
    machine.Start(main_routine);
    for (; next < journal.inputs.size() && journal.inputs[next].time <= t && !machine.Ended(); ++next) {
      const Input& input = journal.inputs[next];
      // A batch input goes in without a run, since none lay between it and its predecessor when it
      // was recorded.
      if (input.after_run) machine.RunUntil(input.time);
      if (!check.Take(next)) {
        // The diverging input has already been applied, so it counts as taken.
        ++next;
        break;
      }
    }
    diverged = check.Diverged();
  }
  if (diverged.empty()) machine.RunUntil(t);
  if (taken) *taken = next;
  return diverged;
}

std::string DescribeEvent(const sim::Kernel& kernel) {
  if (kernel.EventCount() == 0) return "";
  const sim::Kernel::EventInfo e = kernel.LastEvent();
  std::string out;
  if (e.tick) {
    out = "the tick: ";
  } else {
    if (e.line >= 0) {
      out = "interrupt routine " + std::to_string(e.line);
    } else if (!e.task.empty()) {
      out = "task " + e.task;
    } else {
      out = "the host";
    }
    out += std::string(" ran: call ") + e.call;
    // An empty object name is left out, quotes and all.
    if (*e.object) out += std::string(" \"") + e.object + "\"";
    if (!e.readied.empty()) out += "; ";
  }
  for (std::size_t i = 0; i < e.readied.size(); ++i) {
    if (i > 0) out += ", ";
    out += e.readied[i];
  }
  if (!e.readied.empty()) out += " became ready";
  return out;
}

namespace {

// The board files of the current folder, on a disk in memory.
sim::Disk& Loaded(sim::Disk& disk) {
  for (const char* name : kBoardFiles) {
    std::ifstream file(name, std::ios::binary);
    // A file that isn't there is skipped, and the disk starts without it.
    if (!file) continue;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    disk.Place(name, std::move(bytes).str());
  }
  // Handing back its argument lets the constructor fill the disk in the middle of its initializer
  // list.
  return disk;
}

}  // namespace

// Members are built in the order the class declares them: the disk must exist before it is loaded
// for the machine, and the check needs the machine to listen to. Start comes last, so that the
// check is already listening.
Replayer::Replayer(const Journal& journal, const MainRoutine& main_routine)
    : journal_(journal),
      disk_(sim::Disk::Kind::kMemory),
      machine_(journal.board, &Loaded(disk_)),
      check_(machine_, journal) {
  machine_.Start(main_routine);
}

Replayer::~Replayer() = default;

std::uint64_t Replayer::Events() const { return machine_.Kernel().EventCount(); }

// The kernel stays on its untraced paths until the event after the goal
// begins, where the board is looked at.
void Replayer::StopAtEvent(std::optional<std::uint64_t> count) {
  stop_at_ = count;
  stopped_.reset();
  sim::Kernel& kernel = machine_.Kernel();
  if (count) {
    // With a goal of 10 the alarm is set for event 11, whose beginning is the first moment at
    // which 10 is surely over.
    kernel.SetEventAlarm(*count + 1, [this] {
      if (!stopped_) stopped_ = Look();
    });
  } else {
    kernel.SetEventAlarm(0, nullptr);
  }
}

bool Replayer::RunTo(sim::Nanos t, std::uint64_t most) {
  const auto& in = journal_.inputs;
  const auto due = [&] { return next_ < in.size() && in[next_].time <= t; };
  const auto going = [&] { return !stopped_ && check_.Diverged().empty() && !machine_.Ended(); };
  while (going() && due() && next_ < most) {
    const Input& input = in[next_];
    if (input.after_run) RunClock(input.time);
    // The clock may have met the goal on the way to this input, which must then stay untaken.
    if (stopped_ || machine_.Ended()) break;
    check_.Take(next_);
    ++next_;
  }
  if (going()) {
    if (!due()) {
      RunClock(t);
    } else if (in[next_].after_run) {
      // Due but held back by most: with inputs at 1, 2 and 5 s and most at 2, the clock goes to 5
      // s and the third stays out. A held batch input needs no run, as its instant is already
      // here.
      RunClock(in[next_].time);
    }
  }
  return going();
}

void Replayer::RunClock(sim::Nanos t) {
  // With no event to stop at, the machine's own run.
  if (!stop_at_) return machine_.RunUntil(t);
  // Else it holds the board before the clock leaves the goal's instant. A
  // lone delay still ends inside its call: the kernel takes that way only
  // while the goal is more than the call and its end away.
  bool held = false;
  struct Hold {
    Replayer& replayer;
    bool& held;
  } hold{*this, held};
  machine_.RunUntil(
      t,
      [](void* arg) {
        Hold& h = *static_cast<Hold*>(arg);
        Replayer& r = h.replayer;
        // Asked before the clock moves; true ends the run there, so the view shows the event's own
        // instant.
        h.held = r.stopped_ || r.Events() >= *r.stop_at_;
        if (!h.held && r.on_step_) r.on_step_();
        return h.held;
      },
      &hold);
  // The alarm may have taken the view already, and that earlier one stands.
  if (held && !stopped_) stopped_ = Look();
}

BoardView Replayer::View() { return stopped_ ? *stopped_ : Look(); }

BoardView Replayer::Look() {
  BoardView view;
  view.time = machine_.Now();
  view.inputs_taken = next_;
  const sim::Screen& screen = machine_.Screen();
  for (int row = 0; row < sim::Screen::kRows; ++row) {
    for (int col = 0; col < sim::Screen::kColumns; ++col) {
      view.cells[row * sim::Screen::kColumns + col] = screen.At(col, row);
    }
  }
  view.cursor_x = screen.CursorX();
  view.cursor_y = screen.CursorY();
  view.cursor_visible = screen.CursorVisible();
  view.screen_text = screen.DumpUtf8();
  view.leds_lit = machine_.Card().LitMask();
  view.switches_on = machine_.Card().Switches();
  view.signal_hz = machine_.Card().SignalHz();
  view.kernel = sim::ReadKernelTables(machine_.Kernel());
  view.ended = machine_.Ended();
  // The first board file is the log; without one the view's log stays empty.
  if (const std::string* log = disk_.Held(kBoardFiles[0])) view.log = *log;
  view.diverged = check_.Diverged();
  view.event_index = Events();
  view.event = DescribeEvent(machine_.Kernel());
  return view;
}

}  // namespace journal
