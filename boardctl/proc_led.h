#pragma once

#include "platform/kernel.h"
#include "tasking/process.h"

class LedPort;
class LogFile;

// "Proc_Led": shows the LEDs and toggles them on command.
class ProcLed : public Process {
 public:
  ProcLed(MailboxHandle& mailbox, LedPort* leds, LogFile* log);
  void Run() override;

 private:
  MailboxHandle& mailbox;
  LedPort* leds;
  LogFile* log;
};
