// The simulated PC: the hardware models, advanced by one event queue in
// virtual time, with the runtime on top (kernel, text windows, keyboard
// driver) and the CPU between them: its interrupt flag and vectors, and the
// one door by which requests reach it. Program code takes no virtual time:
// the clock moves only when every task is blocked or delayed.
//
// The host side (front ends, scenarios, tests) drives a Machine through this
// class; the program sees only the platform headers.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "sim/event_queue.h"
#include "sim/interrupts.h"
#include "sim/pic.h"
#include "sim/port_bus.h"
#include "sim/rtc.h"
#include "sim/time.h"

namespace sim {

class Disk;
class Kernel;
class Screen;
class KeyboardController;
struct KeyboardDriverState;
class TextWindows;
class IoCard;

struct MachineConfig {
  // Real-time clock at power-on, as local broken-down time.
  int year = 2003, month = 10, day = 27, hour = 14, minute = 5, second = 9;
  // I/O card start state: switch n on when bit n is set; signal at channel
  // 1's clock input in Hz (0: none).
  std::uint8_t switches_on = 0;
  std::uint32_t signal_hz = 100000;
  // The virtual instant of power-on: later than 0 when the board comes on
  // again after a power cut, so that time and the clock go on from the cut.
  Nanos power_on_at = 0;
  // A timer event at every tick, as a ticking kernel takes them, instead of
  // one at each delay's end: to check the two against each other.
  bool ticking_kernel = false;
};

class Machine final : public InterruptDoor {
 public:
  // disk: the board's disk, which outlives the machine; none: a disk of its
  // own over the current folder.
  explicit Machine(const MachineConfig& config = {}, sim::Disk* disk = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine whose program is running on this thread. Platform calls made
  // with no machine are a host bug and abort.
  // Inline: every platform call starts here.
  static Machine& Current() {
    Machine* machine = live_;
    if (!machine) [[unlikely]]
      return CurrentAfterCut();
    return *machine;
  }
  static Machine* CurrentOrNull() { return current_; }
  // Current() while its power is on, else null: for a call whose common
  // path keeps no frame, leaving the rest to Current().
  static Machine* Live() { return live_; }

  // Power-on: main_routine becomes the main task, ready to run at once.
  void Start(std::function<int()> main_routine);

  // Runs tasks, interrupt routines and due events until nothing is ready at
  // the current instant. Does not move the clock.
  void Settle();
  // Settles, then moves the clock event by event up to t, settling at each.
  // Returns early if the program ends.
  void RunUntil(Nanos t) { RunUntil(t, nullptr, nullptr); }
  // As RunUntil, and returns early, before the clock would move on, once
  // hold(arg) is true; a lone delay still ends inside its call.
  void RunUntil(Nanos t, bool (*hold)(void*), void* arg);
  // Settles, then runs to the next event; false if there is none.
  bool Step();

  Nanos Now() const { return events_.Now(); }
  // The running task idles until t, nothing else ready: the clock goes there
  // at once if no event or interrupt comes first and the host's RunUntil
  // reaches that far, as the host would have taken it there itself. Any
  // unmasked request, due or not, leaves it to the host.
  bool IdleUntil(Nanos t) {
    const Pic8259& master = pic_.Master();
    if (t > idle_limit_ || events_.NextTime() <= t ||
        (interrupts_enabled_ && (master.irr & ~master.imr)))
      return false;
    events_.AdvanceTo(t);
    return true;
  }
  // Grows with every Settle: two host inputs with the same count reached the
  // board with nothing run between them.
  std::uint64_t Settles() const { return settles_; }
  Nanos NextEventTime() { return events_.NextTime(); }

  bool Ended() const { return ended_; }
  int ExitCode() const { return exit_code_; }
  // The fatal error that ended the run, or empty.
  const std::string& FatalMessage() const { return fatal_message_; }
  // Ends the run as by power-off: no task runs again, nothing more reaches
  // the disk.
  void PowerOff();
  // The power goes now, inside a disk write: as PowerOff. The task that
  // wrote gets its failed write back, and is left for good at its next
  // platform call (not inside the write, which may run under the standard
  // library's catch-all, where the task's unwinding would stop).
  void CutPower();
  bool PoweredOff() const { return powered_off_; }

  // Ends the run with code 1. The message is prefixed with the task or
  // interrupt routine running, and goes to the screen as the runtime prints
  // it. Never returns to the caller's task.
  [[noreturn]] void Fatal(const std::string& message);
  // The main routine returned.
  void Terminate(int exit_code);

  // CPU interrupt flag.
  bool InterruptsEnabled() const { return interrupts_enabled_; }
  void SetInterruptsEnabled(bool on) { interrupts_enabled_ = on; }
  // Interrupt routines, by line.
  using IrqRoutine = void (*)();
  void Hook(int line, IrqRoutine routine) { vectors_[line] = routine; }
  // Some line that is let through to the CPU has a routine other than the
  // keyboard driver's, and so may signal any semaphore or fill any mailbox.
  bool OtherRoutineMayRun() const;
  // The door for every device and the controllers. A machine that is not
  // current on this thread holds its requests until it next settles, so
  // that its routines always run with it current.
  void RaiseInterrupt(int line) override;
  void RecheckInterrupts() override;

  EventQueue& Events() { return events_; }
  PortBus& Ports() { return ports_; }
  PicPair& Pic() { return pic_; }
  sim::Kernel& Kernel() { return *kernel_; }
  const sim::Kernel& Kernel() const { return *kernel_; }
  sim::Screen& Screen() { return *screen_; }
  KeyboardController& Keyboard() { return *keyboard_; }
  KeyboardDriverState& KeyboardDriver() { return *keyboard_driver_; }
  TextWindows& Windows() { return *windows_; }
  IoCard& Card() { return *card_; }
  sim::Disk& Disk() { return *disk_; }
  const RealTimeClock& Rtc() const { return rtc_; }
  const MachineConfig& Config() const { return config_; }

 private:
  // The CPU would take a routine now: without one, delivering does nothing.
  bool InterruptDue() const { return interrupts_enabled_ && pic_.Pending() >= 0; }
  // Makes this machine current and runs the routines the CPU takes now.
  void DeliverInterrupts();
  void TakeInterrupts();
  // A task that goes on after the power went: back to the host for good.
  void LeaveCutTask();

  [[noreturn]] static void NoMachine();
  // Out of line, so that the calls' common path keeps no frame.
  [[gnu::cold]] static Machine& CurrentAfterCut();
  static constinit thread_local Machine* current_;
  // current_ while its power is on, else null: the calls' one test.
  static constinit thread_local Machine* live_;
  // Makes m current, and gives back what was, for Restore.
  struct Outer {
    Machine* current;
    Machine* live;
  };
  static Outer MakeCurrent(Machine* m);
  static void Restore(const Outer& outer) {
    current_ = outer.current;
    live_ = outer.live;
  }

  MachineConfig config_;
  EventQueue events_;
  PortBus ports_;
  PicPair pic_;
  bool interrupts_enabled_ = true;
  IrqRoutine vectors_[16] = {};
  RealTimeClock rtc_;
  std::unique_ptr<sim::Kernel> kernel_;
  std::unique_ptr<sim::Screen> screen_;
  std::unique_ptr<KeyboardController> keyboard_;
  std::unique_ptr<KeyboardDriverState> keyboard_driver_;
  std::unique_ptr<TextWindows> windows_;
  std::unique_ptr<IoCard> card_;
  std::unique_ptr<sim::Disk> own_disk_;
  sim::Disk* disk_;
  std::uint64_t settles_ = 0;
  // How far IdleUntil may move the clock: RunUntil's end while it runs.
  Nanos idle_limit_ = std::numeric_limits<Nanos>::min();
  bool ended_ = false;
  bool powered_off_ = false;
  bool cut_ = false;
  int exit_code_ = 0;
  std::string fatal_message_;
  Outer previous_{};
};

// Thrown in host context to unwind out of a routine that hit a fatal error
// there (an interrupt routine run while the CPU idled).
struct MachineStopped {};

}  // namespace sim
