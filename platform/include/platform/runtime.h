// The program's main routine. The runtime calls it as the main task (before
// KernelInit it is just the routine's thread) and ends the program with its
// result once it returns.
#pragma once

int ProgramMain();
