// boardctl's main routine under another name, for the counting program to
// call.
#define ProgramMain BoardctlMain
#include "../main.cpp"
