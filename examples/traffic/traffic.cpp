// A pedestrian crossing on the board: the light is red (LED 0) until someone
// asks to cross, by the push-button or by typing g in the " Keys: " window;
// then it is green (LED 1) for two seconds. x ends the program.
//
// Three tasks: the button task waits on a semaphore that the push-button's
// interrupt routine signals, the keys task reads lines from the keyboard,
// and both send their requests through a mailbox to the light task, the only
// one that touches the LEDs and the " Crossing: " window.
#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr std::uint16_t kLedPort = 0x300;  // a 0 bit lights its LED
constexpr int kButtonLine = 5;
constexpr unsigned long kTickUs = 10000;
constexpr unsigned long kGreenTicks = 200;  // two seconds

SemaphoreHandle button;
SemaphoreHandle stop;
MailboxHandle requests;

void ButtonRoutine() {
  SignalSemaphore(button);
  EndOfInterrupt(kButtonLine);
}

void ShowLight(WindowHandle window, bool green, unsigned crossings) {
  PortOut(kLedPort, static_cast<std::uint8_t>(~(green ? 0x02 : 0x01)));
  WindowPutChar(window, 12);  // form feed: clears the window
  WindowPrintf(window, "Light: %s\nCrossings: %u\n", green ? "green" : "red", crossings);
}

void LightTask(void*) {
  WindowHandle window = WindowOpen(5, 2, 36, 6, 200, 10, " Crossing: ");
  unsigned crossings = 0;
  ShowLight(window, false, crossings);
  for (;;) {
    char from = 0;
    MailboxGet(requests, &from);
    ShowLight(window, true, ++crossings);
    DelayTicks(kGreenTicks);
    ShowLight(window, false, crossings);
  }
}

void ButtonTask(void*) {
  for (;;) {
    WaitSemaphore(button);
    const char from = 'b';
    MailboxPut(requests, &from);
  }
}

void KeysTask(void*) {
  WindowHandle window = WindowOpen(5, 8, 36, 12, 200, 13, " Keys: ");
  char line[2];
  for (;;) {
    WindowPrintf(window, "g: cross, x: exit\n> ");
    WindowGets(window, line, 2);
    if (line[0] == 'g') {
      const char from = 'k';
      MailboxPut(requests, &from);
    } else if (line[0] == 'x') {
      SignalSemaphore(stop);
    }
  }
}

}  // namespace

int ProgramMain() {
  KernelInit(3);
  EnablePreemption();
  SetTickInterval(kTickUs);
  KeyboardInit();
  SetInputRoutine(KeyboardGetKey);
  ClearScreen(7);

  button = NewSemaphore(kCountingSemaphore, 0, 0, "button");
  stop = NewSemaphore(kCountingSemaphore, 0, 0, "stop");
  requests = NewMailbox(1, 4, "requests");
  HookIrq(kButtonLine, ButtonRoutine);
  UnmaskIrq(kButtonLine);

  SpawnTask(LightTask, 4, 0, 0, nullptr, "Light");
  SpawnTask(ButtonTask, 5, 0, 0, nullptr, "Button");
  SpawnTask(KeysTask, 4, 0, 0, nullptr, "Keys");

  WaitSemaphore(stop);
  PortOut(kLedPort, 0xFF);
  return 0;
}
