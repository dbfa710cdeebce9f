#pragma once

#include "platform/kernel.h"
#include "tasking/process.h"

class ButtonIrq;
class LogFile;
class SwitchPort;

// "Proc_Switch": shows the switches again at every push-button press and
// logs each refresh.
class ProcSwitch : public Process {
 public:
  ProcSwitch(SemaphoreHandle& buttonSemaphore, SwitchPort* switches,
             LogFile* log);
  void Run() override;

 private:
  SemaphoreHandle& buttonSemaphore;
  ButtonIrq* button;
  SwitchPort* switches;
  LogFile* log;
};
