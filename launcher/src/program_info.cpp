// Compiled into each program with its own name, version and commit.
#include "launcher/program_info.h"

#include "build_id.h"

namespace launcher {
const ProgramInfo kProgram = {BOARDCTL_PROGRAM_NAME, BOARDCTL_PROGRAM_VERSION, BOARDCTL_BUILD_COMMIT};
}
