// The front ends a run can have, each wired to the board of the session:
// the recordings, the journal kept on request, the program's last words,
// the web panel and the terminal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "front_end.h"
#include "host/output_file.h"
#include "host/printable.h"
#include "journal/review_session.h"
#include "launcher/program_info.h"
#include "platform/runtime.h"
#include "scenario/session_recorder.h"
#include "sim/keyboard.h"
#include "sim/screen.h"
#include "sim/task_table.h"
#include "terminal/panel.h"
#include "terminal/terminal.h"
#include "trace/tracer.h"
#include "virtual_time.h"
#include "web/web_panel.h"

namespace launcher {

using host::RunLoop;
using terminal::KeyAction;
using terminal::Panel;
using terminal::Terminal;

void Complain(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram.name, host::Printable(message).c_str());
}

namespace {

std::unique_ptr<host::SignalWatcher> WatchSignals(bool headless) {
  host::InstallCrashRestore();
  host::WatchContinue();
  return headless ? std::make_unique<host::SignalWatcher>(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP})
                  : std::make_unique<host::SignalWatcher>(
                        std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGWINCH});
}

std::unique_ptr<journal::StateFolder> KeepState() {
  if (const std::string cut = journal::ClearInterruptedTakeOver("."); !cut.empty()) Complain(cut);
  std::string error;
  std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make(".", &error);
  // The board runs all the same; only going back is lost.
  if (!state) Complain(error + "; the run cannot be reviewed");
  return state;
}

journal::Journal PowerOn(const Options& options) {
  journal::Journal journal;
  host::ApplyClock(options.clock.value_or(host::HostLocalTimeNow()), &journal.board);
  journal.board.switches_on = options.switches_on;
  journal.board.signal_hz = options.signal_hz;
  return journal;
}

}  // namespace

Session::Session(const Options& options, const host::Waveform& waveform)
    : options(options),
      waveform(waveform),
      state(KeepState()),
      signals(WatchSignals(options.headless)),
      run_journal(PowerOn(options)),
      board(run_journal, marks),
      machine(board.Machine()),
      loop(machine, options.EffectiveSpeed(), waiter) {
  if (options.stop_at) loop.SetStopAt(*options.stop_at);
  loop.WatchSignals(
      signals->fd(), [this] { return signals->Take(); },
      [this](int signal) {
        if (signal != SIGWINCH) return true;
        if (resize) resize();
        return false;
      });
}

RunLoop::Stop Session::Run() {
  host::PlayWaveform(waveform, machine, 0);
  machine.Start(ProgramMain);
  const RunLoop::Stop stop = loop.Run();
  if (!machine.Ended()) machine.PowerOff();
  return stop;
}

namespace {

void Lost(const std::string& error, int* code) {
  Complain(error);
  if (*code == 0) *code = 1;
}

// The last screen as 25 lines of text, at exit.
class ScreenDump final : public FrontEnd {
 public:
  explicit ScreenDump(Session& run) : run_(run) {}
  bool Attach(std::string*) override { return true; }
  void Finish(RunLoop::Stop, int* code) override {
    std::string error;
    if (!host::WriteFile(run_.options.screen_dump, run_.machine.Screen().DumpUtf8(), &error)) {
      Lost(error, code);
    }
  }

 private:
  Session& run_;
};

// The session as a scenario that replays it.
class SessionRecording final : public FrontEnd {
 public:
  explicit SessionRecording(Session& run) : run_(run) {}
  bool Attach(std::string* error) override {
    // Refused now, not after the session it was to keep.
    if (!file_.Open(run_.options.record, error)) return false;
    recorder_ = std::make_unique<scenario::SessionRecorder>(run_.run_journal);
    return true;
  }
  void Finish(RunLoop::Stop, int* code) override {
    sim::Machine& machine = run_.machine;
    const bool ended_by_itself = machine.Ended() && !machine.PoweredOff();
    std::string error;
    if (!file_.Commit(recorder_->Yaml(machine.Now(),
                                      ended_by_itself ? std::optional<int>(machine.ExitCode()) : std::nullopt,
                                      scenario::EndOf(machine)),
                      &error)) {
      Lost(error, code);
      return;
    }
    const std::size_t inputs = recorder_->Inputs();
    Complain("recorded " + std::to_string(inputs) + (inputs == 1 ? " input to " : " inputs to ") +
             run_.options.record);
  }
  // A session that never came leaves no empty recording; a device or a
  // link named as the file stays.
  void Withdraw() override {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(run_.options.record, ec))) {
      std::filesystem::remove(run_.options.record, ec);
    }
  }

 private:
  Session& run_;
  host::OutputFile file_;
  std::unique_ptr<scenario::SessionRecorder> recorder_;
};

// Before the run, from the span recorded at the idle board's rate: the
// timeline of a virtual day is over half a gigabyte.
void WarnOfALargeTimeline(const Options& options, host::Speed speed) {
  constexpr std::uint64_t kLargeTimeline = 100'000'000;
  const sim::Nanos from = options.trace_from.value_or(0);
  std::optional<sim::Nanos> until = options.trace_until;
  if (options.stop_at && (!until || *options.stop_at < *until)) until = options.stop_at;
  if (!until) {
    if (speed.fast) {
      Complain("--trace: a fast run without --stop-at or --trace-until writes some " +
               trace::FormatSize(trace::kTimelineBytesPerSecond * 3600) +
               " a virtual hour, for as long as it runs");
    }
    return;
  }
  const sim::Nanos span = *until > from ? *until - from : 0;
  const std::uint64_t expected =
      static_cast<std::uint64_t>(span / sim::kSecond) * trace::kTimelineBytesPerSecond;
  if (expected > kLargeTimeline) {
    Complain("--trace: expect " + trace::FormatSize(expected) + " or more for " +
             VirtualTime(span) + " of virtual time; --trace-from and --trace-until bound it");
  }
}

// The timeline, the card's waveforms and the statistics.
class Tracing final : public FrontEnd {
 public:
  explicit Tracing(Session& run) : run_(run) {}
  bool Attach(std::string* error) override {
    const Options& options = run_.options;
    sim::Machine& machine = run_.machine;
    if (!options.trace.empty()) WarnOfALargeTimeline(options, run_.loop.speed());
    tracer_ = std::make_unique<trace::Tracer>(
        machine, trace::Outputs{options.trace, options.vcd, options.stats, kProgram.name});
    trace::Tracer* tracer = tracer_.get();
    // The window, as a scenario's trace-start and trace-stop steps make it.
    if (options.trace_from) {
      tracer->Stop();
      machine.Events().At(*options.trace_from, [tracer] { tracer->Start(); });
    }
    if (options.trace_until) {
      machine.Events().At(*options.trace_until, [tracer] { tracer->Stop(); });
    }
    return tracer->Open(error);
  }
  void Finish(RunLoop::Stop, int* code) override {
    std::string error;
    if (!tracer_->Finish(&error)) Lost(error, code);
    if (const std::string written = tracer_->WrittenText(); !written.empty()) {
      Complain("wrote " + written);
    }
    if (!host::WriteStream(stdout, "standard output", tracer_->StatisticsText(), &error)) {
      Lost(error, code);
    }
  }
  // Its files complete, of no time.
  void Withdraw() override {
    std::string ignored;
    tracer_->Finish(&ignored);
  }

 private:
  Session& run_;
  std::unique_ptr<trace::Tracer> tracer_;
};

// The journal and the power-on disk left behind for a look at them, when
// BOARDCTL_KEEP_JOURNAL=1.
class JournalKeeping final : public FrontEnd {
 public:
  explicit JournalKeeping(Session& run) : run_(run) {}
  bool Attach(std::string*) override { return true; }
  void Finish(RunLoop::Stop, int* code) override {
    const char* keep = std::getenv("BOARDCTL_KEEP_JOURNAL");
    if (!run_.state || !keep || std::string(keep) != "1") return;
    std::string error;
    // Where it cannot go, it is kept where it is, and said so.
    if (!run_.state->Keep(&error)) Complain(error);
    if (!host::WriteFile(run_.state->Path() + "/journal.txt", run_.run_journal.Text(), &error)) {
      Lost(error, code);
    } else {
      Complain("journal kept in " + run_.state->Path());
    }
  }

 private:
  Session& run_;
};

// Standard output and error: how the run ended, and its exit code, once the
// terminal is back.
class LastWords final : public FrontEnd {
 public:
  explicit LastWords(Session& run) : run_(run) {}
  bool Attach(std::string*) override { return true; }
  void Finish(RunLoop::Stop stop, int* code) override { *code = Report(run_.machine, stop, run_.loop.signal()); }

 private:
  static int Report(sim::Machine& machine, RunLoop::Stop stop, int signal) {
    switch (stop) {
      case RunLoop::Stop::kEnded:
        if (machine.PoweredOff()) return 0;
        if (!machine.FatalMessage().empty()) {
          std::fprintf(stderr, "%s\n", machine.FatalMessage().c_str());
        }
        std::printf("\r\nProgram terminated, exit code: %d\n", machine.ExitCode());
        std::fflush(stdout);
        return machine.ExitCode();
      case RunLoop::Stop::kIdle:
        if (const std::string deadlock = sim::DeadlockReport(machine.Kernel(), true);
            !deadlock.empty()) {
          Complain("stopped at " + VirtualTime(machine.Now()) + ", " + deadlock +
                   sim::TaskTable(machine.Kernel(), machine.Now()));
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

  Session& run_;
};

// The front panel in a browser, which can look back and take over at an
// earlier instant.
class WebFront final : public FrontEnd {
 public:
  explicit WebFront(Session& run) : run_(run) {}
  bool Attach(std::string* error_out) override {
    const Options& options = run_.options;
    std::string error;
    std::optional<web::ReviewSource> review;
    if (run_.review) review = web::ReviewSource(run_.review.get(), &run_.marks);
    panel_ = web::WebPanel::Open(*options.web, options.web_allow_hosts, run_.machine, run_.loop, &error, review);
    if (!panel_) {
      *error_out = error;
      return false;
    }
    Complain("front panel at " + panel_->Url());
    return true;
  }
  // Where a jump back left the old run, said once the terminal is back.
  void Finish(RunLoop::Stop, int*) override {
    for (const std::string& said : run_.later) Complain(said);
  }
  std::string Url() const { return panel_->Url(); }

 private:
  Session& run_;
  std::unique_ptr<web::WebPanel> panel_;
};

// One review for the whole run, whichever panel acts on it; none when the
// journal's folder could not be made.
void MakeReview(Session& run, bool tracing) {
  if (!run.state) return;
  journal::ReviewSession::LiveBoard live;
  live.now = [&run] { return run.machine.Now(); };
  live.hold = [&run](bool hold) { run.loop.SetPaused(hold); };
  if (tracing) {
    live.take_over_refused = "--trace, --vcd and --stats follow one board from its power-on: this run "
                             "cannot go on from an earlier instant";
  } else if (!run.waveform.empty()) {
    live.take_over_refused = "--signal-file plays its waveform from power-on: this run cannot go on "
                             "from an earlier instant";
  } else {
    live.take_over = [&run](sim::Nanos t, std::string* error) {
      std::optional<Branch> branch = run.board.TakeOver(t, *run.state, ProgramMain, error);
      if (branch && run.terminal_open) {
        run.later.push_back(TookOverText(*branch));
      } else if (branch) {
        Complain(TookOverText(*branch));
      }
      return branch;
    };
  }
  run.review = std::make_unique<journal::ReviewSession>(run.run_journal, run.state->PowerOnDisk(), ProgramMain,
                                                        std::move(live));
}

// Keys and what the panel does reach the journal through the keyboard and
// the card.
void Deliver(const KeyAction& key, sim::Machine& machine, Panel* panel, RunLoop& loop) {
  // Held under review, from either panel, the board takes no key: the
  // panel takes the review's, and nothing but the quit gets past it.
  const bool reviewing = panel && panel->Reviewing();
  if (loop.Paused() && !reviewing && key.kind != KeyAction::kQuit) return;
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

// The board's screen and its panel in the terminal the program runs in.
class TerminalFront final : public FrontEnd {
 public:
  TerminalFront(Session& run, const WebFront* web) : run_(run), web_(web) {}
  bool Attach(std::string* error_out) override {
    RunLoop& loop = run_.loop;
    sim::Machine& machine = run_.machine;
    panel_ = terminal::MakePanel(machine, web_ ? web_->Url() : std::string(), run_.review.get());
    terminal_ = std::make_unique<Terminal>(panel_.get());
    if (!terminal_->Open(error_out)) return false;
    run_.terminal_open = true;
    run_.resize = [this] { terminal_->Resize(); };
    loop.AddInput(terminal_->InputFd(), [this, &machine, &loop] {
      for (const KeyAction& key : terminal_->ReadKeys()) Deliver(key, machine, panel_.get(), loop);
    });
    if (terminal_->HintTimerFd() >= 0) loop.AddInput(terminal_->HintTimerFd(), [this] { terminal_->HintTimeUp(); });
    loop.AddBeforeWait([this, &machine] { terminal_->Draw(machine.Screen()); });
    return true;
  }
  void Finish(RunLoop::Stop stop, int*) override {
    // A hung-up terminal takes no last screen.
    if (stop == RunLoop::Stop::kSignal && run_.loop.signal() == SIGHUP) {
      terminal_->Restore();
    } else {
      terminal_->Close(run_.machine.Screen());
    }
    Closed();
  }
  void Withdraw() override {
    terminal_->Restore();
    Closed();
  }

 private:
  void Closed() {
    run_.terminal_open = false;
    run_.resize = nullptr;
  }

  Session& run_;
  const WebFront* web_;
  std::unique_ptr<Panel> panel_;
  std::unique_ptr<Terminal> terminal_;
};

// An unbounded headless run shows nothing of itself: how it ends is said
// once everything else attached.
class HeadlessNote final : public FrontEnd {
 public:
  explicit HeadlessNote(Session& run) : run_(run) {}
  bool Attach(std::string*) override {
    Complain(std::string("running headless, ") +
             (run_.loop.speed().fast ? "as fast as it goes" : "paced to the wall clock") +
             ", until Ctrl-C or a signal ends it");
    return true;
  }
  void Finish(RunLoop::Stop, int*) override {}

 private:
  Session& run_;
};

}  // namespace

std::vector<std::unique_ptr<FrontEnd>> ChooseFrontEnds(Session& run) {
  const Options& options = run.options;
  // Finished in the reverse order: the terminal is back before anything is
  // said, the program's last words come before what the recordings say.
  std::vector<std::unique_ptr<FrontEnd>> chosen;
  if (!options.screen_dump.empty()) chosen.push_back(std::make_unique<ScreenDump>(run));
  if (!options.record.empty()) chosen.push_back(std::make_unique<SessionRecording>(run));
  const Tracing* tracing = nullptr;
  if (trace::Outputs{options.trace, options.vcd, options.stats}.Any()) {
    auto made = std::make_unique<Tracing>(run);
    tracing = made.get();
    chosen.push_back(std::move(made));
  }
  chosen.push_back(std::make_unique<JournalKeeping>(run));
  chosen.push_back(std::make_unique<LastWords>(run));
  MakeReview(run, tracing != nullptr);
  const WebFront* web = nullptr;
  if (options.web) {
    auto made = std::make_unique<WebFront>(run);
    web = made.get();
    chosen.push_back(std::move(made));
  }
  if (!options.headless) chosen.push_back(std::make_unique<TerminalFront>(run, web));
  if (options.headless && !options.stop_at) chosen.push_back(std::make_unique<HeadlessNote>(run));
  return chosen;
}

}  // namespace launcher
