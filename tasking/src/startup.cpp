/*
 * Brings up the kernel before the drivers and the screen; a separate call makes the board objects
 * and hands their pointers to the caller.
 */
#include "tasking/startup.h"

#include "board/counter8254.h"
#include "board/led_port.h"
#include "board/ppi8255.h"
#include "board/switch_port.h"
#include "platform/platform.h"

void StartKernelAndConsole() {
  KernelInit(3);
  EnablePreemption();
  // In microseconds: the 10 ms tick that FrequencyValue's scaling relies on.
  SetTickInterval(10000);
  KeyboardInit();
  MouseInit(-1, 12, 0, 5, 5);
  ClearScreen(7);
}

BoardObjects CreateBoardObjects() {
  BoardObjects board;
  board.leds = new LedPort();
  board.switches = new SwitchPort();
  board.counter = new Counter8254(1, 3);
  board.ppi = new Ppi8255(1, 1, 1);
  return board;
}
