// The main routine of boardctl: brings up the kernel and the console, creates
// the shared kernel objects, then sleeps until the operator orders a stop.
#include "platform/platform.h"

int ProgramMain() {
  KernelInit(3);
  EnablePreemption();
  SetTickInterval(10000);
  KeyboardInit();
  MouseInit(-1, 12, 0, 5, 5);
  ClearScreen(7);

  // Tasks hold references to these variables and read them at every use.
  SemaphoreHandle mainStop = NewSemaphore(0, 0, 0, "mainStop");
  SemaphoreHandle knapSwitch = NewSemaphore(0, 0, 0, "knapSwitch");
  MailboxHandle mb_led_op = NewMailbox(1, 4, "mb_led_op");
  MailboxHandle mb_vis_op = NewMailbox(1, 4, "mb_vis_op");
  (void)knapSwitch;
  (void)mb_led_op;
  (void)mb_vis_op;

  WindowHandle mainWindow = WindowOpen(5, 19, 36, 23, 500, 10, " Main: ");
  WindowPrintf(mainWindow, "Proces Main startet\n");

  WaitSemaphore(mainStop);

  WindowPrintf(mainWindow, "Stop modtaget\n");
  return 0;
}
