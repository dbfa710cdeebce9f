// Putting the host terminal back from anywhere, a signal handler included.
#pragma once

#include <termios.h>

#include <string_view>

namespace host {

// Remembers how to restore fd: its settings before curses took it, and the
// control sequence that leaves full-screen mode.
void ArmEmergencyRestore(int fd, const termios& saved, std::string_view sequence);
// The terminal was restored the ordinary way.
void DisarmEmergencyRestore();
// Async-signal-safe; does nothing unless armed, and restores once.
void EmergencyRestoreTerminal();

}  // namespace host
