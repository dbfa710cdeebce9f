/*
 * Runs the board's four tasks: each opens a window of its own and then stays in a loop, which for
 * the operator is the menu below and for the others a shared routine. The operator and LED tasks
 * refer to the same mailbox handle, which ties the LED menu to the LED loop. Handles are held by
 * reference and ports by pointer, so the caller must keep them alive while the tasks run.
 */
#include "tasks.h"

#include "board/button_irq.h"
#include "platform/keyboard.h"
#include "platform/windows.h"
#include "tasking/console.h"
#include "tasking/device_tasks.h"

namespace {
// The cursor stays right after the prompt.
void ShowLedMenu(WindowHandle window) {
  WindowPutChar(window, 12);
  WindowGotoXY(window, 0, 0);
  WindowPrintf(window, "LED:\nn: toggle nr n [0-7]\na toggle all\nx exit\n");
  WindowPrintf(window, "Indtast kommando:");
}
}  // namespace

ProcLed::ProcLed(MailboxHandle& mailbox, LedPort* leds)
    : mailbox(mailbox), leds(leds) {}

void ProcLed::Run() {
  WindowHandle window = WindowOpen(5, 12, 36, 17, 500, 7, " LEDs: ");
  RunLedLoop(window, mailbox, *leds);
}

ProcOperator::ProcOperator(MailboxHandle& ledMailbox,
                           SemaphoreHandle& stopSemaphore)
    : ledMailbox(ledMailbox), stopSemaphore(stopSemaphore) {}

void ProcOperator::Run() {
  char input[2];
  WindowHandle window = WindowOpen(5, 2, 36, 10, 500, 13, " Operator: ");
  SetInputRoutine(KeyboardGetKey);
  for (;;) {
    WindowPutChar(window, 12);
    WindowGotoXY(window, 0, 0);
    WindowPrintf(window, "h: HELP\nl: LED\nx: EXIT\n");
    // Three menu lines put this prompt on row 3. Its 17 characters fill columns 0 to 16, so input
    // at column 18 leaves column 17 blank.
    WindowPrintf(window, "Indtast kommando:");
    // One blank column after the prompt.
    WindowGotoXY(window, 18, 3);
    WindowGets(window, input, 2);
    switch (input[0]) {
      case 'h':
        ShowHelpPrompt(window, input);
        break;
      case 'l':
        RunLedMenu(window, input, ledMailbox, ShowLedMenu);
        break;
      case 'x':
        // Signals the main routine and stays in the loop; this task does not end itself.
        SignalSemaphore(stopSemaphore);
        break;
      default:
        WindowPrintf(window, "Forkert!         ");
        break;
    }
  }
}

// The button gets the address of the same handle that Run passes to the switch loop, so both work
// on one semaphore.
ProcSwitch::ProcSwitch(SemaphoreHandle& buttonSemaphore, SwitchPort* switches)
    : buttonSemaphore(buttonSemaphore),
      button(new ButtonIrq(5, &buttonSemaphore)),
      switches(switches) {}

void ProcSwitch::Run() {
  WindowHandle window = WindowOpen(42, 12, 74, 17, 500, 7, " SWITCH: ");
  RunSwitchLoop(window, buttonSemaphore, *switches, nullptr, nullptr);
}

ProcFrekvens::ProcFrekvens(Counter8254* counter, Ppi8255* ppi)
    : counter(counter), ppi(ppi) {}

void ProcFrekvens::Run() {
  WindowHandle window = WindowOpen(42, 2, 74, 10, 500, 8, " Frekvens: ");
  RunFrequencyLoop(window, *counter, "%d kHz\n");
}
