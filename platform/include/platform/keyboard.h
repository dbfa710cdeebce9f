/// @file
/// Keyboard and mouse drivers.
#pragma once

/// Starts the keyboard driver: hooks and unmasks line 1 and makes the
/// semaphore "keyboard" that KeyboardGetKey waits on. The driver keeps up to
/// 16 bytes; keys typed while they are all waiting are lost (a two-byte key
/// whole). A second call does nothing. Never blocks.
///
/// Fatal: before KernelInit.
void KeyboardInit();
/// Blocks until a key comes and returns its byte. A key without a character
/// gives 0, then its scan code on the next call. Shift, Ctrl, Alt, the locks
/// and Pause give nothing: the driver keeps them and the lock lamps.
///
/// From a task. Fatal: before KeyboardInit ("WaitSemaphore: bad semaphore
/// handle").
int KeyboardGetKey();

/// Keeps the mouse's settings. port -1: the PS/2 mouse, on line 12 whatever
/// line says. doubleClickMs 0: 300 ms. Nothing of the mouse reaches the
/// program. Never blocks, never fails.
void MouseInit(int port, int line, int doubleClickMs, int xFactor,
               int yFactor);
