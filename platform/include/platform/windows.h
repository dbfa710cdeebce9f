/// @file
/// Text windows on the 80 by 25 screen, fed by an input routine.
///
/// A window writes into its text area at its cursor, which starts at the
/// top left (0, 0). A byte past the row's end goes on at the next row, and
/// a new line on the last row scrolls the area up. Bytes 8 (backspace:
/// back one column, blanked), 9 (tab, to the next multiple of 8), 10 (new
/// line), 12 (form feed: clears the area and puts the cursor home) and 13
/// (to the row's start) act; every other byte shows as its code page 437
/// glyph. Attributes are the PC's: background * 16 + foreground, the 16
/// colours.
///
/// No window call blocks but WindowGets. Each is fatal with a handle that
/// WindowOpen did not give ("TextWindows: Invalid window handle").
#pragma once

struct TextWindow;
using WindowHandle = TextWindow*;

/// Where WindowGets takes its keys from; the program installs
/// KeyboardGetKey.
using InputRoutine = int (*)();

/// Fills the whole screen with blanks of this attribute, the cursor home.
/// Open windows stay open, their frames and text wiped.
void ClearScreen(int attribute);

/// Draws a window's frame with its title in the top row and blanks its
/// inside. The outer frame, inclusive. The text area is columns left+2 to
/// right-2 and rows top+1 to bottom-1. bufferSize bytes hold each
/// WindowPrintf's text. Never fails: what falls off the screen is not
/// shown.
WindowHandle WindowOpen(int left, int top, int right, int bottom,
                        int bufferSize, int attribute, const char* title);
/// Writes printf's text at the cursor.
///
/// Fatal: a text as long as the window's buffer or longer ("TextWindows:
/// Window buffer too small").
void WindowPrintf(WindowHandle window, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
/// Writes one byte at the cursor.
void WindowPutChar(WindowHandle window, char byte);
/// Moves the cursor to column x, row y of the text area; a place outside it
/// is ignored.
void WindowGotoXY(WindowHandle window, int x, int y);
/// Makes routine the one WindowGets reads keys from, for every window.
void SetInputRoutine(InputRoutine routine);
/// Reads a line until Enter, echoing it at the cursor: Backspace takes back
/// a character, a key that gives 0 and a scan code is skipped, keys past
/// the room are dropped. Stores at most n-1 characters and a terminator,
/// writes a new line and returns buffer. Blocks in the input routine
/// (KeyboardGetKey: from a task).
///
/// Fatal: no input routine set ("TextWindows: No input routine defined").
char* WindowGets(WindowHandle window, char* buffer, int n);
