// Folders a run makes for itself (the scenarios' scratch disks), removed on
// every exit the process can catch: a return, exit(), SIGINT, SIGTERM,
// SIGHUP and abort. A signal a SignalWatcher watches ends the run, which
// removes them on its way out; any other, before its earlier handling.
#pragma once

#include <string>

namespace host {

// Registers path; the first call installs the handlers. At most a few at
// once; past that, false, and the folder is the caller's alone to remove.
bool AddScratchFolder(const std::string& path);
// The caller removed it (or keeps it).
void ForgetScratchFolder(const std::string& path);
// Async-signal-safe: removes every folder registered, with what is in it.
void RemoveScratchFolders();

}  // namespace host
