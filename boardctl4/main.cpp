// The main routine of boardctl4: the board with four tasks and no log.
#include "platform/platform.h"
#include "tasking/startup.h"
#include "tasks.h"

int ProgramMain() {
  StartKernelAndConsole();

  SemaphoreHandle mainStop = NewSemaphore(0, 0, 0, "mainStop");
  SemaphoreHandle knapSwitch = NewSemaphore(0, 0, 0, "knapSwitch");
  MailboxHandle mb_led_proc = NewMailbox(1, 4, "mb_led_proc");

  const BoardObjects board = CreateBoardObjects();

  WindowHandle mainWindow = WindowOpen(5, 19, 74, 23, 500, 10, " Main: ");
  WindowPrintf(mainWindow, "Proces Main startet\n");

  // The tasks keep references to the handles declared above, and the task objects are themselves
  // locals, so all of them stay valid only while this function has not returned.
  ProcLed led(mb_led_proc, board.leds);
  SpawnTask(TaskEntry, 4, 0, 0, &led, "Proc_Led");
  ProcOperator operatorConsole(mb_led_proc, mainStop);
  SpawnTask(TaskEntry, 4, 0, 0, &operatorConsole, "Proc_Operator");
  ProcSwitch switchTask(knapSwitch, board.switches);
  SpawnTask(TaskEntry, 4, 0, 0, &switchTask, "Proc_Switch");
  ProcFrekvens frekvens(board.counter, board.ppi);
  SpawnTask(TaskEntry, 4, 0, 0, &frekvens, "Proc_Frekvens");

  // Holds this stack frame in place until the operator task's x command signals the semaphore.
  WaitSemaphore(mainStop);

  WindowPrintf(mainWindow, "Stop modtaget\n");
  return 0;
}
