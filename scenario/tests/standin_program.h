// A small program on the simulated board for the runner's tests, so that
// they do not hang on the board programs' tasks. It opens " Echo: " and
// reads lines there:
//   led N      toggles LED N (port 0x300, active-low)
//   log TEXT   appends a record with TEXT to logfil.txt
//   drop       takes the last record appended back out of logfil.txt: a
//              program that loses a record
//   half       writes the first line of a record and no more
//   port P V   writes byte V (hex) to port P (hex)
//   count      counts the signal at channel 1 for 100 ms, shows "counts: N"
//   exit N     ends the program with code N
//   fatal      a kernel misuse: ends the run with a fatal error
//   deadlock   two tasks take two locks in opposite order
//   anything else is echoed as "> line".
// A key without a character shows as "scan: NN" (hex). A task of its own
// shows " Button: " with "presses: N" and the switches, on every press.
#pragma once

int StandinProgramMain();
