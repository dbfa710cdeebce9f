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

// Puts the program's statics back as they were when the process started,
// and empties the program's heap. Only sound while no board of the program
// is alive in the process.
void RestoreProgramImage();

// The machine's account of the boards alive in the process, on any thread:
// a power-on gives the program fresh statics when its board is the only
// one (none other can be using them).
void NoteBoardBuilt();
void NoteBoardGone();
void PowerOnProgram();
// In a child forked from a process with a board alive (a review's replay):
// the board it inherited never runs again there, and counts no more.
void ForgetInheritedBoards();

}  // namespace sim
