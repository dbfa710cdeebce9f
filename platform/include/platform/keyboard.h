// Keyboard and mouse drivers.
#pragma once

void KeyboardInit();
// Blocks until a key comes. A key without a character gives 0, then its scan
// code on the next call.
int KeyboardGetKey();

// port -1: the PS/2 mouse. doubleClickMs 0: 300 ms. Nothing of the mouse
// reaches the program.
void MouseInit(int port, int line, int doubleClickMs, int xFactor,
               int yFactor);
