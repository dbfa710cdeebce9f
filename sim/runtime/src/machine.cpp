/*
 * Ties one simulated board together and drives it until its program ends. Start resets the
 * program's statics where it may and creates the main task; Settle then works through interrupts,
 * due events and ready tasks, while RunUntil and Step move the clock to the next event between
 * settlings. However the program ends, ended_ is set and the kernel stopped, and the loops test
 * that flag as they go. Platform calls find their board through thread-local pointers, which the
 * code entering a board sets and later puts back.
 */
#include "sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "sim/disk.h"
#include "sim/host_hooks.h"
#include "sim/io_card.h"
#include "sim/kernel.h"
#include "sim/keyboard.h"
#include "sim/keyboard_driver.h"
#include "sim/program_image.h"
#include "sim/screen.h"
#include "sim/text_windows.h"

namespace sim {

constinit thread_local Machine* Machine::current_ = nullptr;
constinit thread_local Machine* Machine::live_ = nullptr;

// Returns the former pair so that the caller can restore it. A board whose power was cut becomes
// current but not live, which sends its port calls down the slower path through Current().
Machine::Outer Machine::MakeCurrent(Machine* m) {
  const Outer outer{current_, live_};
  current_ = m;
  live_ = m && !m->cut_ ? m : nullptr;
  return outer;
}

void Machine::NoMachine() { CannotGoOn("boardctl: platform call with no machine running"); }

Machine& Machine::CurrentAfterCut() {
  if (!current_) NoMachine();
  current_->LeaveCutTask();
  return *current_;
}

Machine::Machine(const MachineConfig& config, sim::Disk* disk)
    : config_(config),
      events_(config.power_on_at),
      ports_(events_),
      pic_(*this),
      rtc_(events_, DateTime{config.year, config.month, config.day, config.hour,
                             config.minute, config.second}) {
  // Counted before Start, so PowerOnProgram sees 1 for a lone board and resets the statics; with 2
  // boards alive it leaves them alone.
  NoteBoardBuilt();
  previous_ = MakeCurrent(this);
  // As the BIOS leaves it: every line masked but the cascade.
  pic_.Master().imr = static_cast<std::uint8_t>(~(1u << PicPair::kCascadeLine));
  pic_.Slave().imr = 0xFF;
  pic_.MapPorts(ports_);
  kernel_ = std::make_unique<sim::Kernel>(*this);
  screen_ = std::make_unique<sim::Screen>();
  keyboard_ = std::make_unique<KeyboardController>(ports_, *this);
  keyboard_driver_ = std::make_unique<KeyboardDriverState>();
  windows_ = std::make_unique<TextWindows>(*this);
  card_ = std::make_unique<IoCard>(ports_, events_, *this, config_.switches_on,
                                   config_.signal_hz);
  // A disk passed in is only borrowed and has to outlive the board, whose destructor still calls
  // it.
  if (!disk) own_disk_ = std::make_unique<sim::Disk>();
  disk_ = disk ? disk : own_disk_.get();
  disk_->PowerOn([this] { CutPower(); });
}

Machine::~Machine() {
  // Destructors run by unwinding tasks may make platform calls, which have to find this board.
  MakeCurrent(this);
  kernel_->Stop();
  // Nothing that unwinds below reaches the disk.
  disk_->PowerOff();
  // The tasks unwind while the kernel and the devices can still be reached.
  kernel_->DestroyTasks();
  kernel_.reset();
  card_.reset();
  windows_.reset();
  keyboard_driver_.reset();
  keyboard_.reset();
  screen_.reset();
  // This is the pair saved at construction, so boards nested on one thread must be destroyed in
  // reverse order.
  Restore(previous_);
  NoteBoardGone();
}

void Machine::Start(std::function<int()> main_routine) {
  PowerOnProgram();
  kernel_->StartMain(std::move(main_routine));
}

void Machine::Settle() {
  ++settles_;
  const Outer outer = MakeCurrent(this);
  try {
    while (!ended_) {
      if (InterruptDue()) [[unlikely]] {
        DeliverInterrupts();
        if (ended_) break;
      }
      // Every event due now goes before the scheduler picks, so that delays
      // ending on the same tick make their tasks ready together.
      if (events_.FireOneDue()) continue;
      if (!kernel_->RunReady()) break;
    }
  } catch (const MachineStopped&) {
  }
  Restore(outer);
}

// Goes from event to event, settling at each. With the time at 10, events at 30 and 80 and t = 50,
// it stops at 30, then at 50, and leaves the event at 80 waiting.
void Machine::RunUntil(Nanos t, bool (*hold)(void*), void* arg) {
  // Puts the outer idle limit back on every way out, the early return for hold included.
  struct Limit {
    Nanos& limit;
    Nanos outer;
    ~Limit() { limit = outer; }
  } limit{idle_limit_, std::exchange(idle_limit_, t)};
  Settle();
  while (!ended_) {
    const Nanos next = events_.NextTime();
    // The hold is asked only when time would really move; if it says yes, the clock stays where it
    // is.
    if (hold && std::min(next, t) > Now() && hold(arg)) return;
    if (next > t) {
      if (t > Now()) events_.AdvanceTo(t);
      Settle();
      return;
    }
    events_.AdvanceTo(next);
    Settle();
  }
}

// False means the program had ended or no event is left. An end during the last Settle still gives
// true.
bool Machine::Step() {
  Settle();
  if (ended_) return false;
  const Nanos next = events_.NextTime();
  if (next == kNever) return false;
  events_.AdvanceTo(next);
  Settle();
  return true;
}

void Machine::PowerOff() {
  if (ended_) return;
  ended_ = true;
  powered_off_ = true;
  kernel_->Stop();
  disk_->PowerOff();
}

// PowerOff does nothing on a board that has already ended, but the cut is recorded all the same.
void Machine::CutPower() {
  PowerOff();
  cut_ = true;
  if (live_ == this) live_ = nullptr;
}

void Machine::LeaveCutTask() {
  // Destructors on the way out of an unwinding task still run.
  if (kernel_->InHostContext() || std::uncaught_exceptions() > 0) return;
  kernel_->AbandonToHost();
}

// The first ending wins: a later call changes neither the exit code nor the screen.
void Machine::Terminate(int exit_code) {
  if (ended_) return;
  ended_ = true;
  exit_code_ = exit_code;
  kernel_->Stop();
  screen_->Teletype("\r\nProgram terminated, exit code: " +
                    std::to_string(exit_code));
}

// Does not return to its caller. After an earlier end it keeps the first message and exit code,
// but still leaves the running code.
void Machine::Fatal(const std::string& message) {
  if (!ended_) {
    fatal_message_ = "Fatal error in " + kernel_->ContextName() + ": " + message;
    ended_ = true;
    exit_code_ = 1;
    screen_->Teletype("\r\n" + fatal_message_ +
                      "\r\nProgram terminated, exit code: 1");
  }
  if (!kernel_->InHostContext()) kernel_->AbandonToHost();
  kernel_->Stop();
  throw MachineStopped{};
}

void Machine::RaiseInterrupt(int line) {
  pic_.Raise(line);
  RecheckInterrupts();
}

// A board that is not current keeps the request pending until its next Settle.
void Machine::RecheckInterrupts() {
  if (current_ == this && InterruptDue()) DeliverInterrupts();
}

void Machine::DeliverInterrupts() {
  struct Back {
    Outer outer;
    ~Back() { Restore(outer); }
  } back{MakeCurrent(this)};
  // A fatal error in a routine the host side set off (a key, a press) ends
  // the run here rather than unwinding into the front end.
  if (kernel_->InHostContext() && !kernel_->InInterrupt()) {
    try {
      TakeInterrupts();
    } catch (const MachineStopped&) {
    }
    return;
  }
  TakeInterrupts();
}

bool Machine::OtherRoutineMayRun() const {
  for (int line = 0; line < 16; ++line) {
    const IrqRoutine routine = vectors_[line];
    if (!routine || routine == keyboard_driver_->routine) continue;
    // A slave line reaches the CPU through the master's cascade line.
    if (!pic_.Masked(line) && (line < 8 || !pic_.Masked(2))) return true;
  }
  return false;
}

void Machine::TakeInterrupts() {
  while (!ended_ && interrupts_enabled_) {
    const int line = pic_.Pending();
    if (line < 0) return;
    pic_.Acknowledge(line);
    // The routine starts with interrupts off. If it calls EnableInterrupts, a pending line is
    // taken in a nested call of this loop.
    interrupts_enabled_ = false;
    kernel_->EnterInterrupt(line);
    if (IrqRoutine routine = vectors_[line]) {
      routine();
    } else {
      // The BIOS's default routine only acknowledges the controllers.
      if (line >= 8) pic_.Slave().EndOfInterrupt();
      // Slave lines need this too, as they arrive through the master's cascade line.
      pic_.Master().EndOfInterrupt();
    }
    kernel_->LeaveInterrupt();
  }
}

}  // namespace sim
