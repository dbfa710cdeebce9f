#include "sim/machine.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sim/host_hooks.h"
#include "sim/io_card.h"
#include "sim/kernel.h"
#include "sim/keyboard.h"
#include "sim/screen.h"
#include "sim/text_windows.h"

namespace sim {

namespace {
thread_local Machine* g_current = nullptr;
}  // namespace

Machine& Machine::Current() {
  if (!g_current) CannotGoOn("boardctl: platform call with no machine running");
  return *g_current;
}

Machine* Machine::CurrentOrNull() { return g_current; }

Machine::Machine(const MachineConfig& config)
    : config_(config), ports_(events_) {
  previous_ = g_current;
  g_current = this;
  std::tm tm{};
  tm.tm_year = config.year - 1900;
  tm.tm_mon = config.month - 1;
  tm.tm_mday = config.day;
  tm.tm_hour = config.hour;
  tm.tm_min = config.minute;
  tm.tm_sec = config.second;
  // The clock holds local time; keep it free of the host's zone rules.
  clock_epoch_ = ::timegm(&tm);
  // As the BIOS leaves it: every line masked but the cascade.
  pic_.Master().imr = static_cast<std::uint8_t>(~(1u << PicPair::kCascadeLine));
  pic_.Slave().imr = 0xFF;
  ports_.Map(0x20, 0x21, &pic_);
  ports_.Map(0xA0, 0xA1, &pic_);
  kernel_ = std::make_unique<Kernel>(*this);
  screen_ = std::make_unique<Screen>();
  keyboard_ = std::make_unique<KeyboardController>(*this);
  windows_ = std::make_unique<TextWindows>(*this);
  card_ = std::make_unique<IoCard>(*this, config_);
}

Machine::~Machine() {
  g_current = this;
  kernel_->Stop();
  // The tasks unwind while the kernel and the devices can still be reached.
  kernel_->DestroyTasks();
  kernel_.reset();
  card_.reset();
  windows_.reset();
  keyboard_.reset();
  screen_.reset();
  g_current = previous_;
}

void Machine::Start(std::function<int()> main_routine) {
  kernel_->StartMain(std::move(main_routine));
}

void Machine::Settle() {
  Machine* outer = g_current;
  g_current = this;
  try {
    while (!ended_) {
      DeliverInterrupts();
      if (ended_) break;
      if (kernel_->AnyReady()) {
        kernel_->RunReady();
        continue;
      }
      if (!events_.FireOneDue()) break;
    }
  } catch (const MachineStopped&) {
  }
  g_current = outer;
}

void Machine::RunUntil(Nanos t) {
  Settle();
  while (!ended_) {
    const Nanos next = events_.NextTime();
    if (next > t) {
      if (t > Now()) events_.AdvanceTo(t);
      Settle();
      return;
    }
    events_.AdvanceTo(next);
    Settle();
  }
}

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
}

void Machine::Terminate(int exit_code) {
  if (ended_) return;
  ended_ = true;
  exit_code_ = exit_code;
  kernel_->Stop();
  screen_->Teletype("\r\nProgram terminated, exit code: " +
                    std::to_string(exit_code));
}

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

void Machine::DeliverInterrupts() {
  // Devices call in from the host side too; the routines must find us.
  Machine* outer = g_current;
  g_current = this;
  struct Restore {
    Machine* outer;
    ~Restore() { g_current = outer; }
  } restore{outer};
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

void Machine::TakeInterrupts() {
  while (!ended_ && interrupts_enabled_) {
    const int line = pic_.Pending();
    if (line < 0) return;
    pic_.Acknowledge(line);
    interrupts_enabled_ = false;
    kernel_->EnterInterrupt(line);
    if (IrqRoutine routine = vectors_[line]) {
      routine();
    } else {
      // The BIOS's default routine only acknowledges the controllers.
      if (line >= 8) pic_.Slave().EndOfInterrupt();
      pic_.Master().EndOfInterrupt();
    }
    kernel_->LeaveInterrupt();
  }
}

void Machine::LocalTime(int* year, int* month, int* day_of_week, int* day,
                        int* hour, int* minute, int* second) const {
  const std::time_t t = static_cast<std::time_t>(clock_epoch_ + Now() / kSecond);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  *year = tm.tm_year + 1900;
  *month = tm.tm_mon + 1;
  *day_of_week = tm.tm_wday;
  *day = tm.tm_mday;
  *hour = tm.tm_hour;
  *minute = tm.tm_min;
  *second = tm.tm_sec;
}

}  // namespace sim
