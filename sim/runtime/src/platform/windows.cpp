// The platform calls of platform/windows.h, on the text windows of the
// machine that is running now.
#include "platform/windows.h"

#include <cstdarg>
#include <cstdint>

#include "sim/machine.h"
#include "sim/text_windows.h"

void ClearScreen(int attribute) { sim::Machine::Current().Windows().ClearScreen(attribute); }

WindowHandle WindowOpen(int left, int top, int right, int bottom, int bufferSize,
                        int attribute, const char* title) {
  return sim::Machine::Current().Windows().Open(left, top, right, bottom, bufferSize,
                                                attribute, title);
}

// The arguments travel on as a va_list, so the format and the values must agree just as for
// printf.
void WindowPrintf(WindowHandle window, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  sim::Machine::Current().Windows().Printf(window, format, args);
  va_end(args);
}

void WindowPutChar(WindowHandle window, char byte) {
  // Plain char is signed on x86: byte 0xC4 would arrive as -60 if widened directly, while the cast
  // keeps it at 196.
  sim::Machine::Current().Windows().PutChar(window, static_cast<std::uint8_t>(byte));
}

void WindowGotoXY(WindowHandle window, int x, int y) {
  sim::Machine::Current().Windows().GotoXY(window, x, y);
}

// Set on the current machine's windows only; another machine needs a call of its own.
void SetInputRoutine(InputRoutine routine) {
  sim::Machine::Current().Windows().SetInputRoutine(routine);
}

char* WindowGets(WindowHandle window, char* buffer, int n) {
  return sim::Machine::Current().Windows().Gets(window, buffer, n);
}
