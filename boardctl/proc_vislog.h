#pragma once

#include "platform/kernel.h"
#include "tasking/process.h"

class LogFile;

// "Proc_VisLog": lists the log's texts on "v", clears the log on "n".
class ProcVisLog : public Process {
 public:
  ProcVisLog(MailboxHandle& mailbox, LogFile* log);
  void Run() override;

 private:
  MailboxHandle& mailbox;
  char command;
  LogFile* log;
};
