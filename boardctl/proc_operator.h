#pragma once

#include "platform/kernel.h"
#include "tasking/process.h"

class LogFile;

// "Proc_Operator": reads one-letter commands, logs each accepted one, then
// sends it on or signals the stop.
class ProcOperator : public Process {
 public:
  ProcOperator(MailboxHandle& ledMailbox, MailboxHandle& visMailbox,
               SemaphoreHandle& stopSemaphore, LogFile* log);
  void Run() override;

 private:
  MailboxHandle& ledMailbox;
  MailboxHandle& visMailbox;
  SemaphoreHandle& stopSemaphore;
  LogFile* log;
};
