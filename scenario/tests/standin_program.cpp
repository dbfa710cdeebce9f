/*
 * A small program for the scenario tests: it reads typed lines as commands that drive the card's
 * ports, the log file and the kernel, and echoes other lines in a window. Button presses take a
 * second path, from the interrupt routine through g_pressed to ButtonTask, which shows the count
 * and the switches. The semaphore must exist before that task and routine use it, and IRQ 5 is
 * unmasked only once its routine is hooked.
 */
#include "standin_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/platform.h"

namespace {

// Per thread, as boards may run on several at once.
thread_local SemaphoreHandle g_pressed;
thread_local WindowHandle g_button_window;

void ButtonRoutine() {
  SignalSemaphore(g_pressed);
  EndOfInterrupt(5);
}

void ButtonTask(void*) {
  g_button_window = WindowOpen(40, 2, 70, 4, 200, 7, " Button: ");
  unsigned presses = 0;
  for (;;) {
    WaitSemaphore(g_pressed);
    ++presses;
    // A switch that is on reads as 0, hence the inversion: a port value of 0x7E gives 0x81, shown
    // as 10000001 with switch 0 first.
    const unsigned on = ~PortIn(0x300) & 0xFFu;
    char bits[9] = {};
    for (int n = 0; n < 8; ++n) bits[n] = (on >> n) & 1 ? '1' : '0';
    WindowPutChar(g_button_window, 12);
    WindowPrintf(g_button_window, "presses: %u %s", presses, bits);
  }
}

// Two tasks that take two locks in opposite order, a tick apart.
SemaphoreHandle g_locks[2];
// The argument is only a flag: null takes lock 0 first, anything else lock 1. The delay lets the
// other task take its first lock, so each then waits for the one the other holds.
void TakeLocks(void* first) {
  const int a = first ? 1 : 0;
  WaitSemaphore(g_locks[a]);
  DelayTicks(1);
  WaitSemaphore(g_locks[1 - a]);
}

unsigned ReadCount() {
  PortOut(0x30B, 0x40);  // latch channel 1
  // Low byte first, in a statement of its own: within one expression the compiler could make the
  // two reads in either order and swap the bytes.
  const unsigned low = PortIn(0x309);
  return low | PortIn(0x309) << 8;
}

// Signal periods in 100 ms, counted from a tick so that the span is whole.
unsigned CountSignal() {
  PortOut(0x30B, 0x76);
  PortOut(0x309, 0);
  PortOut(0x309, 0);
  DelayTicks(1);
  const unsigned first = ReadCount();
  DelayTicks(10);
  return (ReadCount() - first) & 0xFFFFu;
}

}  // namespace

int StandinProgramMain() {
  KernelInit(3);
  SetTickInterval(10000);
  KeyboardInit();
  ClearScreen(7);
  // Made once and never released, as the programs make theirs.
  LogFile& log = *new LogFile("logfil.txt");
  g_pressed = NewSemaphore(0, 0, 0, "pressed");
  WindowHandle echo = WindowOpen(2, 2, 36, 12, 500, 13, " Echo: ");
  WindowPrintf(echo, "ready\n");
  SpawnTask(ButtonTask, 4, 0, 0, nullptr, "Proc_Button");
  HookIrq(5, ButtonRoutine);
  UnmaskIrq(5);
  std::uint8_t leds = 0xFF;
  PortOut(0x300, leds);

  char line[64];
  std::size_t length = 0;
  std::int64_t before_last = 0;
  for (;;) {
    const int key = KeyboardGetKey();
    // A 0 announces a key without a character; its scan code comes with the next read.
    if (key == 0) {
      WindowPrintf(echo, "scan: %02X\n", KeyboardGetKey());
      continue;
    }
    if (key != '\r') {
      // Holds 63 characters and the closing NUL; further ones are dropped until Enter.
      if (length + 1 < sizeof line) line[length++] = static_cast<char>(key);
      continue;
    }
    line[length] = '\0';
    length = 0;
    unsigned a = 0, b = 0;
    if (std::sscanf(line, "led %u", &a) == 1) {
      leds = static_cast<std::uint8_t>(leds ^ (1u << a));
      PortOut(0x300, leds);
    } else if (std::strncmp(line, "log ", 4) == 0) {
      // The size before the append is what "drop" cuts back to, removing this record and anything
      // added after it.
      before_last = FileSize("logfil.txt");
      log.Append(LogEntry(line + 4));
    } else if (std::strcmp(line, "drop") == 0) {
      FileShorten("logfil.txt", before_last);
    } else if (std::strcmp(line, "half") == 0) {
      const FileHandle file = FileOpen("logfil.txt", FileMode::kAppend);
      FileWrite(file, "half\r\n", 6);
      FileClose(file);
    } else if (std::sscanf(line, "port %x %x", &a, &b) == 2) {
      // Writes past the leds variable: after "port 300 fe", "led 1" still toggles from 0xFF and
      // writes 0xFD.
      PortOut(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(b));
    } else if (std::strcmp(line, "count") == 0) {
      WindowPrintf(echo, "counts: %u\n", CountSignal());
    } else if (std::sscanf(line, "exit %u", &a) == 1) {
      return static_cast<int>(a);
    } else if (std::strcmp(line, "fatal") == 0) {
      KernelInit(3);
    } else if (std::strcmp(line, "deadlock") == 0) {
      g_locks[0] = NewSemaphore(kResourceSemaphore, 1, 0, "lock A");
      g_locks[1] = NewSemaphore(kResourceSemaphore, 1, 0, "lock B");
      SpawnTask(TakeLocks, 5, 0, 0, nullptr, "Proc_AB");
      SpawnTask(TakeLocks, 5, 0, 0, &g_locks, "Proc_BA");
    } else {
      WindowPrintf(echo, "> %s\n", line);
    }
  }
}
