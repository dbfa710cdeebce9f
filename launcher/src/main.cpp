// The process around the simulated board: options, the machine, the front
// ends chosen for the run, the run, and how it ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/printable.h"
#include "host/run_loop.h"
#include "host/signals.h"
#include "host/waveform.h"
#include "journal/journal.h"
#include "journal/review.h"
#include "journal/state_folder.h"
#include "journal/timeline.h"
#include "launcher/live_board.h"
#include "launcher/options.h"
#include "launcher/program_info.h"
#include "launcher/scenario_entry.h"
#include "platform/runtime.h"
#include "scenario/session_recorder.h"
#include "terminal/panel.h"
#include "terminal/terminal.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/screen.h"
#include "sim/task_table.h"
#include "trace/tracer.h"
#include "virtual_time.h"
#include "web/web_panel.h"

namespace launcher {

using host::RunLoop;
using terminal::KeyAction;
using terminal::Panel;
using terminal::Terminal;

namespace {

// Messages go to standard error, so standard output carries just what the program and the
// statistics print. The text passes through host::Printable first, since it can hold file names
// typed by the user.
void Complain(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram.name, host::Printable(message).c_str());
}

// Complains about its own failure, so the caller has nothing left to do but turn the exit code.
bool WriteScreenDump(const sim::Screen& screen, const std::string& path) {
  std::string error;
  if (!host::WriteFile(path, screen.DumpUtf8(), &error)) {
    Complain(error);
    return false;
  }
  return true;
}

// Keys and what the panel does reach the journal through the keyboard and
// the card.
void Deliver(const KeyAction& key, sim::Machine& machine, Panel* panel, RunLoop& loop) {
  // Under review in the browser the live board takes nothing but the quit;
  // under review here the panel takes the keys.
  const bool reviewing_here = panel && panel->Reviewing();
  // A key dropped here is lost, not queued: the board does not get it once the loop goes on. The
  // quit passes even while the loop is paused, or a held run could not be ended from the keyboard.
  if (loop.Paused() && !reviewing_here && key.kind != KeyAction::kQuit) return;
  // The panel is asked before the board, and a key it takes goes no further. The kTasks and
  // kReview cases below are thus reached when there is no panel or when it declined the key.
  if (panel && panel->HandleKey(key)) return;
  switch (key.kind) {
    case KeyAction::kQuit:
      loop.RequestQuit();
      break;
    case KeyAction::kTasks:  // the panel's, should it not have one
    case KeyAction::kReview:
      break;
    case KeyAction::kChar:
      machine.Keyboard().TypeChar(key.code);
      break;
    case KeyAction::kScan:
      machine.Keyboard().TypeScan(key.code);
      break;
  }
}

// The exit code, with the program's last words once the terminal is back.
int Report(sim::Machine& machine, RunLoop::Stop stop, int signal) {
  // stop is the reason the loop gave. Run may have powered the board off since then, which does
  // not change it, so a run ended by --stop-at is still judged by its own case.
  switch (stop) {
    case RunLoop::Stop::kEnded:
      // Tested before the exit code is read: a powered-off board also counts as ended, but the
      // program reached no exit code of its own to report.
      if (machine.PoweredOff()) return 0;
      if (!machine.FatalMessage().empty()) {
        std::fprintf(stderr, "%s\n", machine.FatalMessage().c_str());
      }
      std::printf("\r\nProgram terminated, exit code: %d\n", machine.ExitCode());
      std::fflush(stdout);
      return machine.ExitCode();
    case RunLoop::Stop::kIdle:
      // An empty deadlock report means that the tasks wait for input alone, which is a normal end
      // with code 0. A report with text means tasks that no key can free, and that gives code 1.
      if (const std::string deadlock = sim::DeadlockReport(machine.GetKernel(), true);
          !deadlock.empty()) {
        Complain("stopped at " + VirtualTime(machine.Now()) + ", " + deadlock +
                 sim::TaskTable(machine.GetKernel(), machine.Now()));
        return 1;
      }
      Complain("every task waits for input, and none can come; stopped at " +
               VirtualTime(machine.Now()));
      return 0;
    case RunLoop::Stop::kSignal:
      return host::ExitCodeForSignal(signal);
    case RunLoop::Stop::kStopAt:
    case RunLoop::Stop::kQuit:
      return 0;
  }
  return 0;
}

// Before the run, from the span recorded at the idle board's rate: the
// timeline of a virtual day is over half a gigabyte.
void WarnOfALargeTimeline(const Options& options, host::Speed speed) {
  constexpr std::uint64_t kLargeTimeline = 100'000'000;
  const sim::Nanos from = options.trace_from.value_or(0);
  std::optional<sim::Nanos> until = options.trace_until;
  // The timeline ends at whichever bound comes first: with --trace-until 60s and --stop-at 10s,
  // until becomes 10 seconds.
  if (options.stop_at && (!until || *options.stop_at < *until)) until = options.stop_at;
  if (!until) {
    if (speed.fast) {
      Complain("--trace: a fast run without --stop-at or --trace-until writes some " +
               trace::FormatSize(trace::kTimelineBytesPerSecond * 3600) +
               " a virtual hour, for as long as it runs");
    }
    return;
  }
  // A window that would open after the end of the run counts as empty. Without the comparison the
  // difference would be negative and turn into a huge number in the unsigned cast below.
  const sim::Nanos span = *until > from ? *until - from : 0;
  // The division drops the part of a second, so 1.5 s is reckoned as 1 s; the message says "or
  // more" accordingly.
  const std::uint64_t expected =
      static_cast<std::uint64_t>(span / sim::kSecond) * trace::kTimelineBytesPerSecond;
  if (expected > kLargeTimeline) {
    Complain("--trace: expect " + trace::FormatSize(expected) + " or more for " +
             VirtualTime(span) + " of virtual time; --trace-from and --trace-until bound it");
  }
}

// Sets the run up, runs it and writes its outputs. What fails before the board starts returns 2 at
// once; an output that fails afterwards only turns a code of 0 into 1, so the program's own exit
// code is kept. The callbacks hold references to locals declared here, so each must be declared
// before the object that keeps the callback.
int Run(Options& options, const host::Waveform& waveform) {
  sim::MachineConfig config;
  // The host's time is read once and kept in the config. The journal holds that config, so a board
  // built again for a take-over starts from the same clock and not from the time of the rebuild.
  host::ApplyClock(options.clock.value_or(host::HostLocalTimeNow()), &config);
  config.switches_on = options.switches_on;
  config.signal_hz = options.signal_hz;

  host::InstallCrashRestore();
  host::WatchContinue();
  std::unique_ptr<host::SignalWatcher> signals =
      options.headless ? std::make_unique<host::SignalWatcher>(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP})
                       : std::make_unique<host::SignalWatcher>(
                             std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGWINCH});

  // Every run keeps its journal, with the board's files as they are now.
  std::string error;
  std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make(".", &error);
  // The board runs all the same; only going back is lost.
  if (!state) Complain(error + "; the run cannot be reviewed");
  journal::Journal run_journal;
  // Must be set before LiveBoard is made: its constructor builds the machine from journal.board.
  run_journal.board = config;
  journal::Marks marks;
  LiveBoard board(run_journal, marks);
  // A take-over destroys the machine and builds the next one inside the same std::optional of
  // LiveBoard, so this reference, and those handed to the loop and the panels, go on naming the
  // current board.
  sim::Machine& machine = board.Machine();
  std::unique_ptr<scenario::SessionRecorder> recorder;
  host::OutputFile record_file;
  if (!options.record.empty()) {
    // Refused now, not after the session it was to keep.
    if (!record_file.Open(options.record, &error)) {
      Complain(error);
      return 2;
    }
    // The recorder works from the journal, so there is nothing to collect during the run; the
    // scenario text is made after it and then committed to the file opened above.
    recorder = std::make_unique<scenario::SessionRecorder>(run_journal);
  }
  host::PollWaiter waiter;
  RunLoop loop(machine, options.EffectiveSpeed(), waiter);
  if (options.stop_at) loop.SetStopAt(*options.stop_at);
  std::unique_ptr<trace::Tracer> tracer;
  if (const trace::Outputs outputs{options.trace, options.vcd, options.stats, kProgram.name};
      outputs.Any()) {
    if (!options.trace.empty()) WarnOfALargeTimeline(options, loop.speed());
    tracer = std::make_unique<trace::Tracer>(machine, outputs);
    // The window, as a scenario's trace-start and trace-stop steps make it.
    if (options.trace_from) {
      // Recording is held off from the start until the event at --trace-from turns it on.
      // ParseOptions has refused a --trace-until that is not later than --trace-from, so the stop
      // event cannot come before the start event.
      tracer->Stop();
      machine.Events().At(*options.trace_from, [&tracer] { tracer->Start(); });
    }
    if (options.trace_until) {
      machine.Events().At(*options.trace_until, [&tracer] { tracer->Stop(); });
    }
    std::string error;
    if (!tracer->Open(&error)) {
      Complain(error);
      return 2;
    }
  }
  // Where a jump back left the old run, said once the terminal is back.
  std::vector<std::string> later;
  bool terminal_open = false;
  std::unique_ptr<web::WebPanel> web_panel;
  if (options.web) {
    std::string error;
    std::optional<web::ReviewSource> review;
    if (state) {
      review.emplace();
      review->journal = &run_journal;
      review->power_on_disk = state->PowerOnDisk();
      review->main_routine = ProgramMain;
      review->marks = &marks;
      // Either the refusal text or the take_over callback is set, not both. A rebuilt board would
      // have neither the tracer attached to the first machine nor the waveform scheduled on it.
      if (tracer) {
        review->take_over_refused = "--trace, --vcd and --stats follow one board from its power-on: this run "
                                    "cannot go on from an earlier instant";
      } else if (!waveform.empty()) {
        review->take_over_refused = "--signal-file plays its waveform from power-on: this run cannot go on "
                                    "from an earlier instant";
      } else {
        // When TakeOver fails, the result goes back with its error set and the other fields as
        // they were constructed.
        review->take_over = [&](std::int64_t t) {
          web::TakenOver out;
          std::optional<Branch> branch = board.TakeOver(t, *state, ProgramMain, &out.error);
          if (!branch) return out;
          out.folder = branch->folder;
          out.future = branch->future;
          out.disk_before = branch->disk_before;
          out.diverged = branch->diverged;
          const std::string said = "took over at " + VirtualTime(branch->from) + " from " +
                                   VirtualTime(branch->old_end) + ": the run left behind replays with --scenario " +
                                   branch->future + "; its disk is in " + branch->disk_before +
                                   (branch->diverged.empty() ? "" : "; " + branch->diverged);
          // With the terminal open, a line on standard error would land in the middle of the drawn
          // screen, so it is kept until the terminal is closed.
          if (terminal_open) {
            later.push_back(said);
          } else {
            Complain(said);
          }
          return out;
        };
      }
    }
    web_panel = web::WebPanel::Open(*options.web, options.web_allow_hosts, machine, loop, &error, review);
    if (!web_panel) {
      Complain(error);
      return 2;
    }
    Complain("front panel at " + web_panel->Url());
  }

  std::unique_ptr<Panel> panel;
  std::unique_ptr<Terminal> terminal;
  // Returning true ends the loop with this signal; a change of window size returns false and the
  // run goes on. The terminal is still null at this point and is made below, which is why the
  // handler looks at it through a reference.
  loop.WatchSignals(
      signals->fd(), [&] { return signals->Take(); },
      [&](int signal) {
        if (signal != SIGWINCH) return true;
        if (terminal) terminal->Resize();
        return false;
      });
  if (!options.headless) {
    terminal::ReviewHooks review;
    if (state) {
      // Every opening of the review makes a new journal::Review up to the live instant it is
      // given. Without a state folder the hook stays empty, as there is no power-on disk to replay
      // from.
      review.open = [&run_journal, disk = state->PowerOnDisk()](sim::Nanos live) {
        return std::make_unique<journal::Review>(run_journal, disk, ProgramMain, live);
      };
    }
    review.hold = [&loop](bool hold) { loop.SetPaused(hold); };
    // The terminal keeps a plain pointer to the panel. The panel is declared first, so it is
    // destroyed last.
    panel = terminal::MakePanel(machine, web_panel ? web_panel->Url() : std::string(), std::move(review));
    terminal = std::make_unique<Terminal>(panel.get());
    std::string error;
    if (!terminal->Open(&error)) {
      Complain(error);
      return 2;
    }
    terminal_open = true;
    loop.AddInput(terminal->InputFd(), [&] {
      for (const KeyAction& key : terminal->ReadKeys()) Deliver(key, machine, panel.get(), loop);
    });
    loop.AddBeforeWait([&] { terminal->Draw(machine.GetScreen()); });
  }

  // Handed over before the program starts, because the waveform drives the input from power-on.
  host::PlayWaveform(waveform, machine, 0);
  machine.Start(ProgramMain);
  RunLoop::Stop stop = loop.Run();
  // A loop that stopped for --stop-at, a quit, a signal or idleness leaves the board running. It
  // is powered off here, before the last screen is drawn and the outputs are written.
  if (!machine.Ended()) machine.PowerOff();
  if (terminal) {
    // A hung-up terminal takes no last screen.
    if (stop == RunLoop::Stop::kSignal && loop.signal() == SIGHUP) {
      terminal->Restore();
    } else {
      terminal->Close(machine.GetScreen());
    }
    terminal_open = false;
  }
  for (const std::string& said : later) Complain(said);

  int code = Report(machine, stop, loop.signal());
  if (const char* keep = std::getenv("BOARDCTL_KEEP_JOURNAL"); state && keep && std::string(keep) == "1") {
    state->Keep();
    if (!host::WriteFile(state->Path() + "/journal.txt", run_journal.Text(), &error)) {
      Complain(error);
      if (code == 0) code = 1;
    } else {
      Complain("journal kept in " + state->Path());
    }
  }
  if (recorder) {
    // The scenario gets an exit code to expect only when the program ended by itself; after a
    // power-off std::nullopt is passed instead.
    const bool ended_by_itself = machine.Ended() && !machine.PoweredOff();
    std::string error;
    if (!record_file.Commit(
            recorder->Yaml(machine.Now(), ended_by_itself ? std::optional<int>(machine.ExitCode()) : std::nullopt),
            &error)) {
      Complain(error);
      if (code == 0) code = 1;
    }
  }
  if (tracer) {
    std::string error;
    if (!tracer->Finish(&error)) {
      Complain(error);
      if (code == 0) code = 1;
    }
    if (const std::string written = tracer->WrittenText(); !written.empty()) {
      Complain("wrote " + written);
    }
    if (!host::WriteStream(stdout, "standard output", tracer->StatisticsText(), &error)) {
      Complain(error);
      if (code == 0) code = 1;
    }
  }
  // The order of the conditions matters: the dump is attempted whatever the code is, and the test
  // of code comes last so that an earlier failure keeps its own number.
  if (!options.screen_dump.empty() && !WriteScreenDump(machine.GetScreen(), options.screen_dump) &&
      code == 0) {
    code = 1;
  }
  return code;
}

// Read before the change into the disk, where its name was given from.
bool ReadSignalFile(const Options& options, host::Waveform* waveform, std::string* error) {
  // No file named is a success that leaves the waveform empty, and Run takes an empty waveform to
  // mean that a take-over need not be refused for it.
  if (options.signal_file.empty()) return true;
  std::optional<host::Waveform> read = host::ReadWaveform(options.signal_file, error);
  if (read) *waveform = std::move(*read);
  return read.has_value();
}

}  // namespace

}  // namespace launcher

int main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write, reported as one.
  std::signal(SIGPIPE, SIG_IGN);
  launcher::Options options;
  launcher::ParseOutcome parsed = launcher::ParseOptions(
      launcher::kProgram, std::vector<std::string>(argv + 1, argv + argc), &options);
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (!parsed.run) return parsed.exit_code;
  int code = 0;
  host::Waveform waveform;
  // Scenario files and exploring, which --seeds also switches on, leave the process in its
  // starting folder as far as this function goes. The branch for a single live run enters the
  // disk's folder before Run.
  if (!options.scenarios.empty() || options.explore > 0) {
    code = launcher::RunScenarios(options, launcher::kProgram.name, ProgramMain);
  } else if (std::string error; !launcher::ReadSignalFile(options, &waveform, &error) ||
                                !launcher::EnterDisk(&options, &error)) {
    launcher::Complain(error);
    return 2;
  } else {
    code = launcher::Run(options, waveform);
  }
  // What went to standard output and was lost, unless a failure said so.
  errno = 0;
  std::cout.flush();
  // The flushes run even when code is already set, as that test comes last. std::ferror also
  // reports a write that failed earlier, for which errno is 0 by now; EIO then stands in for the
  // cause.
  if ((!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) && code == 0) {
    launcher::Complain(std::string("cannot write standard output: ") +
                       std::strerror(errno != 0 ? errno : EIO));
    code = 1;
  }
  return code;
}
