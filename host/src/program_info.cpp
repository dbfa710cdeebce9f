// Compiled into each program with its own name and version.
#include "host/program_info.h"

namespace host {
const ProgramInfo kProgram = {BOARDCTL_PROGRAM_NAME, BOARDCTL_PROGRAM_VERSION};
}
