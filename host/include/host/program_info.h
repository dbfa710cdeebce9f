// Which program this executable is; defined by the program's build.
#pragma once

#include "host/options.h"

namespace host {
extern const ProgramInfo kProgram;
}
