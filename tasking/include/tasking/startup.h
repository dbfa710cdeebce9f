// What both programs' main routines do alike at start-up.
#pragma once

class Counter8254;
class LedPort;
class Ppi8255;
class SwitchPort;

// The kernel as the main task of priority 3, preemption, the 10 ms tick, the
// keyboard and mouse drivers, and a cleared screen.
void StartKernelAndConsole();

// The card's objects, each made once on the heap and never released: all
// LEDs off, channel 1 in mode 3, the 8255 as three inputs.
struct BoardObjects {
  LedPort* leds;
  SwitchPort* switches;
  Counter8254* counter;
  Ppi8255* ppi;
};
BoardObjects CreateBoardObjects();
