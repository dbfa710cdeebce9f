// Which program this executable is; defined by the program's build. It
// stands alone: each program compiles its definition with nothing else of
// the launcher's headers.
#pragma once

namespace launcher {

struct ProgramInfo {
  const char* name;
  const char* version;
  const char* commit = nullptr;  // git describe of the source tree; empty or null: unknown
  const char* about = "a program";  // what --help says it is, on the simulated PC
};

extern const ProgramInfo kProgram;

}  // namespace launcher
