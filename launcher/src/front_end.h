// A run's board, and the front ends it is shown and kept through: each
// attaches before the power-on and finishes after the run, in the reverse
// order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/run_loop.h"
#include "host/signals.h"
#include "host/waveform.h"
#include "journal/journal.h"
#include "journal/review_session.h"
#include "journal/state_folder.h"
#include "journal/timeline.h"
#include "launcher/live_board.h"
#include "launcher/options.h"
#include "sim/machine.h"

namespace launcher {

// "PROGRAM: message" on standard error.
void Complain(const std::string& message);

// The board of one run and what its front ends share.
struct Session {
  Session(const Options& options, const host::Waveform& waveform);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Plays the waveform from power-on, runs the program until a stop and
  // switches the board off.
  host::RunLoop::Stop Run();

  const Options& options;
  const host::Waveform& waveform;
  // Every run keeps its journal, with the board's files as they were at
  // power-on; none when they could not be kept.
  std::unique_ptr<journal::StateFolder> state;
  // Made after the journal's folder, whose removal on a signal it takes
  // over while the run watches: the run then ends in order and can keep it.
  std::unique_ptr<host::SignalWatcher> signals;
  journal::Journal run_journal;
  journal::Marks marks;
  LiveBoard board;
  sim::Machine& machine;
  host::PollWaiter waiter;
  host::RunLoop loop;
  // The one review of the run, both panels', when it keeps a journal.
  std::unique_ptr<journal::ReviewSession> review;
  // The terminal's, while it is open: what a resize calls, and whether
  // anything said must wait until it is closed.
  std::function<void()> resize;
  bool terminal_open = false;
  // Where a take-over left the old run, said once the terminal is back.
  std::vector<std::string> later;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Before the power-on. False and one line for the user when it cannot be
  // had; it then leaves nothing behind.
  virtual bool Attach(std::string* error) = 0;
  // After the run, with the exit code so far: one whose output is lost
  // turns a 0 into 1.
  virtual void Finish(host::RunLoop::Stop stop, int* code) = 0;
  // In place of Finish when one attached after it failed, so that the run
  // never came: what it began is closed, and nothing is said.
  virtual void Withdraw() {}
};

// The run's front ends in the order they attach.
std::vector<std::unique_ptr<FrontEnd>> ChooseFrontEnds(Session& run);

}  // namespace launcher
