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
// Async-signal-safe; does nothing unless armed, and restores once. Lets
// held standard error go too.
void EmergencyRestoreTerminal();

// While a full-screen display owns the terminal, what is written to
// standard error would land in the middle of its picture: keep it in memory
// instead. Only when standard error is a terminal.
void HoldStandardError();
// Async-signal-safe: standard error as it was, and what it was given since.
void ReleaseStandardError();

}  // namespace host
