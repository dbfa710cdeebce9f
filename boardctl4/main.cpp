// The main routine of boardctl4: the board with four tasks and no log.
#include "board/counter8254.h"
#include "board/led_port.h"
#include "board/ppi8255.h"
#include "board/switch_port.h"
#include "platform/platform.h"
#include "tasks.h"

int ProgramMain() {
  KernelInit(3);
  EnablePreemption();
  SetTickInterval(10000);
  KeyboardInit();
  MouseInit(-1, 12, 0, 5, 5);
  ClearScreen(7);

  SemaphoreHandle mainStop = NewSemaphore(0, 0, 0, "mainStop");
  SemaphoreHandle knapSwitch = NewSemaphore(0, 0, 0, "knapSwitch");
  MailboxHandle mb_led_proc = NewMailbox(1, 4, "mb_led_proc");

  LedPort* leds = new LedPort();
  SwitchPort* switches = new SwitchPort();
  Counter8254* counter = new Counter8254(1, 3);
  Ppi8255* ppi = new Ppi8255(1, 1, 1);

  WindowHandle mainWindow = WindowOpen(5, 19, 74, 23, 500, 10, " Main: ");
  WindowPrintf(mainWindow, "Proces Main startet\n");

  ProcLed led(mb_led_proc, leds);
  SpawnTask(TaskEntry, 4, 0, 0, &led, "Proc_Led");
  ProcOperator operatorConsole(mb_led_proc, mainStop);
  SpawnTask(TaskEntry, 4, 0, 0, &operatorConsole, "Proc_Operator");
  ProcSwitch switchTask(knapSwitch, switches);
  SpawnTask(TaskEntry, 4, 0, 0, &switchTask, "Proc_Switch");
  ProcFrekvens frekvens(counter, ppi);
  SpawnTask(TaskEntry, 4, 0, 0, &frekvens, "Proc_Frekvens");

  WaitSemaphore(mainStop);

  WindowPrintf(mainWindow, "Stop modtaget\n");
  return 0;
}
