// The main routine of boardctl: brings up the kernel and the console, creates
// the shared objects, starts the five tasks, then sleeps until the operator
// orders a stop.
#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/platform.h"
#include "tasking/startup.h"
#include "proc_frekvens.h"
#include "proc_led.h"
#include "proc_operator.h"
#include "proc_switch.h"
#include "proc_vislog.h"

int ProgramMain() {
  StartKernelAndConsole();

  // Tasks hold references to these variables and read them at every use.
  SemaphoreHandle mainStop = NewSemaphore(0, 0, 0, "mainStop");
  SemaphoreHandle knapSwitch = NewSemaphore(0, 0, 0, "knapSwitch");
  MailboxHandle mb_led_op = NewMailbox(1, 4, "mb_led_op");
  MailboxHandle mb_vis_op = NewMailbox(1, 4, "mb_vis_op");

  const BoardObjects board = CreateBoardObjects();
  LogFile* log = new LogFile("logfil.txt");

  WindowHandle mainWindow = WindowOpen(5, 19, 36, 23, 500, 10, " Main: ");
  WindowPrintf(mainWindow, "Proces Main startet\n");
  if (log->Damaged()) WindowPrintf(mainWindow, "Logfil skadet: logger ikke\n");

  // Each task outranks the main task, so it runs until it first blocks
  // before the next object is made.
  ProcVisLog visLog(mb_vis_op, log);
  SpawnTask(TaskEntry, 4, 0, 0, &visLog, "Proc_VisLog");
  ProcLed led(mb_led_op, board.leds, log);
  SpawnTask(TaskEntry, 4, 0, 0, &led, "Proc_Led");
  ProcOperator operatorConsole(mb_led_op, mb_vis_op, mainStop, log);
  SpawnTask(TaskEntry, 4, 0, 0, &operatorConsole, "Proc_Operator");
  ProcSwitch switchTask(knapSwitch, board.switches, log);
  SpawnTask(TaskEntry, 4, 0, 0, &switchTask, "Proc_Switch");
  ProcFrekvens frekvens(board.counter, board.ppi, log);
  SpawnTask(TaskEntry, 4, 0, 0, &frekvens, "Proc_Frekvens");

  WaitSemaphore(mainStop);

  LogEntry* stop = new LogEntry("Systemet lukkes");
  log->Append(*stop);
  WindowPrintf(mainWindow, "Stop modtaget\n");
  delete stop;
  // The task objects go as main returns, in reverse order; their tasks stay
  // blocked where they are until the program ends with it.
  return 0;
}
