// What the panel shows of the board at one instant, copied on the
// simulation's thread so that the server threads can read it at leisure.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "host/common_options.h"
#include "sim/screen.h"
#include "sim/time.h"

namespace sim {
class Machine;
}

namespace journal {
struct BoardView;
}

namespace web {

struct BoardState {
  sim::Screen screen;
  std::uint8_t leds_lit = 0;     // bit n: LED n lit
  std::uint8_t switches_on = 0;  // bit n: switch n on
  std::uint32_t signal_hz = 0;
  sim::Nanos time = 0;
  host::Speed speed;
};

// Simulation thread only.
BoardState CaptureState(sim::Machine& machine, const host::Speed& speed);
// The board under review, as the journal's replay showed it.
BoardState ViewState(const journal::BoardView& view, const host::Speed& speed);

// The state for scripts: LEDs and switches as 0/1 lists, number 0 first,
// and the screen as 25 lines of text. with_cells adds what the page draws:
// every cell's character and attribute bytes (base64, row by row) and the
// cursor.
nlohmann::json StateJson(const BoardState& state, bool with_cells);

// The speed as the API writes it, always text: "fast", or the ratio to real
// time ("1", "0.5"), in a form that --speed and the API read back.
nlohmann::json SpeedJson(const host::Speed& speed);

}  // namespace web
