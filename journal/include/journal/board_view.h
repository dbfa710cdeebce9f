// The board at one instant of a journaled run, as a replay left it: what
// every front end shows of an instant under review.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/screen.h"
#include "sim/task_table.h"
#include "sim/time.h"

namespace journal {

struct BoardView {
  sim::Nanos time = 0;
  std::size_t inputs_taken = 0;
  std::array<sim::Cell, sim::Screen::kColumns * sim::Screen::kRows> cells{};
  int cursor_x = 0, cursor_y = 0;
  bool cursor_visible = false;
  std::string screen_text;  // as Screen::DumpUtf8
  std::uint8_t leds_lit = 0, switches_on = 0;
  std::uint32_t signal_hz = 0;
  sim::KernelTables kernel;  // the tasks and kernel objects
  std::string log;           // logfil.txt's bytes
  bool ended = false;
  // "the replay diverged at T: ..." when a fingerprint did not match; the
  // view is then the board where the replay stopped.
  std::string diverged;
  // The kernel's events since power-on, and the last of them: "task
  // Proc_Led ran: call MailboxGet \"mb_led_op\"", "interrupt routine 1
  // ran: call SignalSemaphore \"keyboard\"; Proc_Operator became ready".
  std::uint64_t event_index = 0;
  std::string event;
};

// The screen the view holds, cell by cell, with its cursor.
void CopyScreen(const BoardView& view, sim::Screen& screen);

}  // namespace journal
