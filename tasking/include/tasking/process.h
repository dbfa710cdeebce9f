// The base of every task object, and the one entry function that binds a
// kernel task to its object.
#pragma once

class Process {
 public:
  // The task body.
  virtual void Run() = 0;

 protected:
  // Not virtual: no task object is ever destroyed through a Process.
  ~Process() = default;
};

// Handed to SpawnTask with the address of a task object as the parameter.
void TaskEntry(void* parameter);
