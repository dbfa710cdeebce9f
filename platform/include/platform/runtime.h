/// @file
/// The program's main routine.
#pragma once

/// Defined by the program. The runtime calls it at power-on on a stack of
/// its own; it is the main routine until it calls KernelInit, which makes it
/// the main task. Once it returns, no task runs again and the program ends
/// with its result as the exit code. A fatal error ends it with 1.
int ProgramMain();
