// The four task classes of boardctl4: no log, and windows of its own layout.
#pragma once

#include "platform/kernel.h"
#include "tasking/process.h"

class ButtonIrq;
class Counter8254;
class LedPort;
class Ppi8255;
class SwitchPort;

class ProcLed : public Process {
 public:
  ProcLed(MailboxHandle& mailbox, LedPort* leds);
  void Run() override;

 private:
  MailboxHandle& mailbox;
  LedPort* leds;
};

class ProcOperator : public Process {
 public:
  ProcOperator(MailboxHandle& ledMailbox, SemaphoreHandle& stopSemaphore);
  void Run() override;

 private:
  MailboxHandle& ledMailbox;
  SemaphoreHandle& stopSemaphore;
};

class ProcSwitch : public Process {
 public:
  ProcSwitch(SemaphoreHandle& buttonSemaphore, SwitchPort* switches);
  void Run() override;

 private:
  SemaphoreHandle& buttonSemaphore;
  ButtonIrq* button;
  SwitchPort* switches;
};

class ProcFrekvens : public Process {
 public:
  ProcFrekvens(Counter8254* counter, Ppi8255* ppi);
  void Run() override;

 private:
  Counter8254* counter;
  Ppi8255* ppi;  // kept; the task does not use it
};
