// Which program this executable is; defined by the program's build.
#pragma once

#include "launcher/options.h"

namespace launcher {
extern const ProgramInfo kProgram;
}
