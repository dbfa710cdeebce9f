// The loops of the LED, switch and frequency tasks, which both programs run
// in windows of their own. Each returns never.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "platform/windows.h"

class Counter8254;
class LedPort;
class LogEntry;
class LogFile;
class SwitchPort;

// Draws the LEDs, then applies each command byte from the mailbox: "a"
// inverts all eight, any other byte toggles LED (byte - "0").
[[noreturn]] void RunLedLoop(WindowHandle window, MailboxHandle& mailbox,
                             LedPort& leds);

// Draws the switches, then again after every press signalled on the
// semaphore. With a log, each press first appends the record.
[[noreturn]] void RunSwitchLoop(WindowHandle window,
                                SemaphoreHandle& buttonSemaphore,
                                SwitchPort& switches, LogFile* log,
                                const LogEntry* record);

// The frequency in kHz from two readings of a counter that counts the signal
// upward over a 10-tick gate.
std::int32_t FrequencyValue(std::uint16_t first, std::uint16_t second);

// Loads the counter once, then measures and prints with format for ever.
[[noreturn]] void RunFrequencyLoop(WindowHandle window, Counter8254& counter,
                                   const char* format);
