// What the terminal says in words of its own: the message in place of a
// screen that cannot be shown, and the line at start on how to get out.
#pragma once

#include <string>
#include <vector>

#include "terminal/layout.h"

namespace terminal {

// text in lines of at most width cells, broken at spaces; a word longer than
// a line is broken where the line ends.
std::vector<std::string> WrapAtWords(const std::string& text, int width);

// Why the terminal of cols x rows shows no board: too small for it, or too
// large for the screen library. panel_rows: the panel's under the screen.
std::string SizeMessage(int cols, int rows, int panel_rows, Layout::Fit fit);

// The keys a new user needs first, as they hold in a layout of that fit:
// where the panel shows, it lists the rest. Empty where no board shows.
std::string StartHint(Layout::Fit fit);

}  // namespace terminal
