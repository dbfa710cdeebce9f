// Text windows on the 80 by 25 screen, fed by an input routine.
#pragma once

struct TextWindow;
using WindowHandle = TextWindow*;

// Where WindowGets takes its keys from; the program installs KeyboardGetKey.
using InputRoutine = int (*)();

void ClearScreen(int attribute);

// The outer frame, inclusive. The text area is columns left+2 to right-2 and
// rows top+1 to bottom-1.
WindowHandle WindowOpen(int left, int top, int right, int bottom,
                        int bufferSize, int attribute, const char* title);
void WindowPrintf(WindowHandle window, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void WindowPutChar(WindowHandle window, char byte);
void WindowGotoXY(WindowHandle window, int x, int y);
void SetInputRoutine(InputRoutine routine);
// Reads a line until Enter; stores at most n-1 characters and a terminator.
char* WindowGets(WindowHandle window, char* buffer, int n);
