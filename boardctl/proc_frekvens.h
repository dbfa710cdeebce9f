#pragma once

#include "tasking/process.h"

class Counter8254;
class LogFile;
class Ppi8255;

// "Proc_Frekvens": shows the frequency counted by the 8254 in kHz, about
// ten times a second.
class ProcFrekvens : public Process {
 public:
  ProcFrekvens(Counter8254* counter, Ppi8255* ppi, LogFile* log);
  void Run() override;

 private:
  Counter8254* counter;
  Ppi8255* ppi;  // kept; the task does not use it
  LogFile* log;
};
