// The program's own writable statics (its globals, function-local statics
// and static members) as one range of memory. A program built through
// boardsim_program_image() has its objects linked so that what they write
// lies in two sections, boardsim_program_data and boardsim_program_bss; the
// range is what a power-on puts back as the process found it, so that every
// board of a process starts its program as a fresh process would. A program
// linked any other way (the tests that link the program's libraries
// directly) has no range, and nothing is put back.
#pragma once

#include <cstddef>

namespace sim {

struct ProgramImage {
  // Bytes of the program's initialised and zeroed statics; 0 and 0 without
  // an image.
  std::size_t data_bytes = 0;
  std::size_t bss_bytes = 0;
};

ProgramImage ProgramImageOfThisProcess();

// Puts the program's statics back as they were when the process started.
// Only sound while no board of the program is alive in the process; the
// machine calls it at power-on when it is the only one.
void RestoreProgramImage();

}  // namespace sim
