// Compiled into each program with its own name, version and commit, and the
// task commands' script for gdb to load with it.
#include "launcher/program_info.h"

#include "build_id.h"

namespace launcher {
const ProgramInfo kProgram = {BOARDCTL_PROGRAM_NAME, BOARDCTL_PROGRAM_VERSION, BOARDCTL_BUILD_COMMIT,
                              BOARDSIM_PROGRAM_ABOUT};
}

#ifdef BOARDSIM_GDB_SCRIPT
// gdb loads the task commands with the program (once the script's folder is
// on its auto-load safe path): a .debug_gdb_scripts entry of kind 1, a file.
asm(".pushsection \".debug_gdb_scripts\", \"MS\",@progbits,1\n"
    ".byte 1\n"
    ".asciz \"" BOARDSIM_GDB_SCRIPT "\"\n"
    ".popsection\n");
#endif
