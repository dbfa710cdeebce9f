/*
 * Turns the kernel's untyped task parameter back into a Process and runs it.
 */
#include "tasking/process.h"

void TaskEntry(void* parameter) { static_cast<Process*>(parameter)->Run(); }
