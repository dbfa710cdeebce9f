// The lines below the 80x25 screen in the terminal: the board panel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/keys.h"
#include "sim/time.h"

namespace journal {
class ReviewSession;
}

namespace sim {
class Machine;
class Screen;
}

namespace terminal {

// Where a panel draws: rows 0 to Height()-1 below the screen, clipped to the
// terminal's width; colours as PC attribute bytes.
class PanelSurface {
 public:
  virtual ~PanelSurface() = default;
  virtual void Put(int col, int row, std::string_view utf8, std::uint8_t attr) = 0;
  // The columns there are, which texts may use.
  virtual int Width() const { return 80; }
};

class Panel {
 public:
  virtual ~Panel() = default;
  virtual int Height() const = 0;
  // Grows whenever Draw would draw something else.
  virtual std::uint64_t Version() const = 0;
  // The surface is blank when Draw is called.
  virtual void Draw(PanelSurface& surface) = 0;
  // The panel folded into row 0, for a terminal without room for Height().
  virtual void DrawLine(PanelSurface& surface) = 0;
  // Sees every key before the keyboard does (F1 to F11 are the board's);
  // true when the panel takes it.
  virtual bool HandleKey(const KeyAction&) { return false; }
  // Lines drawn over the board's screen from its top row, or none: the task
  // table, while Shift-F12 has it open.
  virtual std::vector<std::string> Overlay() { return {}; }
  // The screen to show in place of the board's, or null: the instant under
  // review while Shift-F11 has the run looked back at.
  virtual const sim::Screen* ShownScreen() const { return nullptr; }
  // While true every key but Ctrl-] is the panel's.
  virtual bool Reviewing() const { return false; }
};

// The panel of the terminal front end for this machine; address, if any, is
// where the browser's panel is served. review is the run's review session,
// shared with the other front ends; none: the run keeps no journal.
std::unique_ptr<Panel> MakePanel(sim::Machine& machine, std::string address = {},
                                 journal::ReviewSession* review = nullptr);

}  // namespace terminal
