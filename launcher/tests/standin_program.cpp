// Opens a window, greets (control bytes among the letters), reads a line,
// then shows every key as the keyboard driver gives it until "q", and ends
// with code 3. "f" makes a fatal error, "s" overflows a task's stack.
#include "platform/platform.h"

namespace {

int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth > 1'000'000 ? frame[0] : Recurse(depth + 1) + frame[0];
}

void Overflow(void*) { Recurse(0); }

}  // namespace

int ProgramMain() {
  KernelInit(3);
  KeyboardInit();
  SetInputRoutine(KeyboardGetKey);
  ClearScreen(7);
  WindowHandle window = WindowOpen(5, 2, 60, 12, 500, 13, " Standin: ");
  WindowPrintf(window, "Hej \x91\x9b\x86 \x92\x9d\x8f \x01\x1b\x7f\n");
  WindowPrintf(window, "Navn: ");
  char name[40];
  WindowGets(window, name, sizeof name);
  WindowPrintf(window, "Goddag %s\n", name);
  for (;;) {
    int key = KeyboardGetKey();
    if (key == 'q') break;
    if (key == 'f') WindowPrintf(WindowOpen(62, 2, 78, 5, 4, 7, " Lille: "), "for lang");
    if (key == 's') SpawnTask(Overflow, 5, 0, 0, nullptr, "Proc_Dyb");
    if (key == 0) {
      WindowPrintf(window, "[0 %d]", KeyboardGetKey());
    } else {
      WindowPrintf(window, "[%d]", key);
    }
  }
  WindowPrintf(window, "\nFarvel\n");
  return 3;
}
