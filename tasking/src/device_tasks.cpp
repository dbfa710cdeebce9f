/*
 * Endless task bodies, each redrawing its own window: the LED and switch loops draw before they
 * wait, so the state shows before any command or press arrives.
 */
#include "tasking/device_tasks.h"

#include "board/counter8254.h"
#include "board/led_port.h"
#include "board/switch_port.h"
#include "eventlog/log_file.h"

void RunLedLoop(WindowHandle window, MailboxHandle& mailbox, LedPort& leds) {
  char command;
  for (;;) {
    WindowPutChar(window, 12);
    WindowPrintf(window, "Leds: ");
    for (std::uint8_t n = 0; n < 8; ++n) WindowPrintf(window, "%d", leds.IsLit(n));
    MailboxGet(mailbox, &command);
    if (command == 'a') {
      // The complement is computed as an int; the cast keeps the low eight bits, so 0x08 becomes
      // 0xF7.
      leds.SetLitMask(static_cast<std::uint8_t>(~leds.GetLitMask()));
    } else {
      // Bytes outside "0" to "7" give 8 or more, which changes nothing.
      leds.Toggle(static_cast<std::uint8_t>(command - '0'));
    }
  }
}

void RunSwitchLoop(WindowHandle window, SemaphoreHandle& buttonSemaphore,
                   SwitchPort& switches, LogFile* log, const LogEntry* record) {
  for (;;) {
    WindowPutChar(window, 12);
    WindowPrintf(window, "Switches: ");
    for (std::uint8_t n = 0; n < 8; ++n)
      WindowPrintf(window, "%d", switches.IsOn(n));
    WaitSemaphore(buttonSemaphore);
    if (log) log->Append(*record);
  }
}

// Taking one from both readings cancels out in the difference. From 60000 to 4464, p is 59999 and
// q 4463, which the wrap raises to 69999: 10000 counts, 100 kHz. A single wrap is all it can tell,
// so 655 is the highest result.
std::int32_t FrequencyValue(std::uint16_t first, std::uint16_t second) {
  const std::int32_t p = std::int32_t{first} - 1;
  std::int32_t q = std::int32_t{second} - 1;
  // The counter wraps at 65536; a smaller correction would lose two counts
  // at every wrap and show 99 kHz for a steady 100 kHz.
  if (q < p) q += 65536;
  return ((q - p) * 10) / 1000;
}

void RunFrequencyLoop(WindowHandle window, Counter8254& counter,
                      const char* format) {
  counter.Load(1);
  for (;;) {
    const std::uint16_t first = counter.Read();
    DelayTicks(10);
    // Read before any drawing, so that the time spent drawing stays out of the gate.
    const std::uint16_t second = counter.Read();
    WindowPutChar(window, 12);
    WindowPrintf(window, format, FrequencyValue(first, second));
  }
}
