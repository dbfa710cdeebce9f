// What the log's fuzz targets share: a folder of their own for the log
// (libFuzzer's corpus paths stay relative to the folder it was started in),
// and each input run as the log file on a fresh simulated PC.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel.h"
#include "sim/machine.h"

namespace fuzzlog {

inline std::filesystem::path workDir;
inline std::string logName;
inline std::string sideName;  // where start-up keeps a damaged rest

inline void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// From LLVMFuzzerInitialize; the folder goes when the fuzzer exits.
inline void MakeFolder(const char* prefix) {
  std::string dir = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(dir.data()) == nullptr) abort();
  workDir = dir;
  logName = (workDir / "logfil.txt").string();
  sideName = (workDir / "logfil.bad").string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(workDir, ignored);
  });
}

// The bytes as the log file, no logfil.bad beside it, and body(bytes) as
// the main routine; it must end normally.
template <class Body>
void RunOnLog(const std::string& bytes, Body body) {
  std::ofstream(logName, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::remove(sideName);
  sim::Machine machine;
  machine.Start([&] {
    KernelInit(3);
    body(bytes);
    return 0;
  });
  machine.Settle();
  Check(machine.Ended() && machine.ExitCode() == 0);
}

}  // namespace fuzzlog
