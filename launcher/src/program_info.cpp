// Compiled into each program with its own name and version.
#include "launcher/program_info.h"

namespace launcher {
const ProgramInfo kProgram = {BOARDCTL_PROGRAM_NAME, BOARDCTL_PROGRAM_VERSION};
}
