// What a live run showed along the way, for the panel's timeline: each
// change of the LEDs and each record the program wrote to its log, with its
// virtual instant. The inputs are the journal's own; these are the board's
// answers, which the journal does not keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/disk.h"
#include "sim/machine.h"
#include "sim/time.h"

namespace journal {

struct Mark {
  enum Kind : std::uint8_t { kLeds, kLog, kFailure };
  Kind kind = kLeds;
  sim::Nanos time = 0;
  std::string label;  // "LEDs 00010000", the record's text, the fatal error
};

// Bounded: LED changes at one instant count once (the last pattern), a
// record's lines are one mark, and past kMaxMarks the oldest go, so that a
// long run keeps its latest stretch.
class Marks {
 public:
  static constexpr std::size_t kMaxMarks = 20000;

  void Add(Mark mark);
  // After a jump back: nothing after t happened.
  void CutAfter(sim::Nanos t);

  const std::deque<Mark>& All() const { return marks_; }
  std::size_t Dropped() const { return dropped_; }
  // What a log write was part of, so that one record makes one mark.
  int& LogLinesOfLast() { return log_lines_; }

 private:
  std::deque<Mark> marks_;
  std::size_t dropped_ = 0;
  int log_lines_ = 9;  // a whole record: the next write starts one
};

inline const char* KindName(Mark::Kind kind) {
  switch (kind) {
    case Mark::kLeds: return "leds";
    case Mark::kLog: return "log";
    case Mark::kFailure: return "failure";
  }
  return "mark";
}

// Attaches to a machine's card and disk and adds a mark as the LEDs change
// and as the log is written.
class MarkCapture {
 public:
  MarkCapture(sim::Machine& machine, Marks& marks);
  ~MarkCapture();
  MarkCapture(const MarkCapture&) = delete;
  MarkCapture& operator=(const MarkCapture&) = delete;

 private:
  void OnLeds(std::uint8_t lit);
  void OnWrite(const sim::DiskWrite& write);

  sim::Machine& machine_;
  Marks& marks_;
  int card_id_ = 0, write_id_ = 0;
  std::uint8_t lit_;
};

}  // namespace journal
