/*
 * Builds the texts for a terminal that cannot show the board, and the start hint, and wraps text
 * to a width. Nothing here keeps state. The limits quoted are the constants LayoutFor tests, so
 * message and layout agree.
 */
#include "terminal/messages.h"

#include <utf8.h>

namespace terminal {

namespace {

// Counts one cell per code point, stopping at the first invalid byte.
int Cells(const std::string& text) {
  return static_cast<int>(utf8::distance(text.begin(), utf8::find_invalid(text.begin(), text.end())));
}

}  // namespace

std::vector<std::string> WrapAtWords(const std::string& text, int width) {
  std::vector<std::string> lines;
  // With width 0 the cutting loop below would remove nothing and never end.
  if (width < 1) return lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
    at = space == std::string::npos ? text.size() : space + 1;
    // Neighbouring spaces give empty words, so runs of them shrink to one.
    if (word.empty()) continue;
    if (!line.empty() && Cells(line) + 1 + Cells(word) <= width) {
      line += " " + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line.clear();
    // Too long for any line: cut where each line ends.
    while (Cells(word) > width) {
      auto cut = word.begin();
      // Unchecked is enough: the loop condition has just counted more than width valid code
      // points.
      utf8::unchecked::advance(cut, width);
      lines.emplace_back(word.begin(), cut);
      word.erase(word.begin(), cut);
    }
    // The rest of a cut word can still take the next one: at width 5, "abcdefg hi" gives "abcde"
    // and "fg hi".
    line = word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string SizeMessage(int cols, int rows, int panel_rows, Layout::Fit fit) {
  const std::string size = "The terminal is " + std::to_string(cols) + "x" + std::to_string(rows) + ".";
  if (fit == Layout::kTooLarge) {
    return size + " The screen library takes at most " + std::to_string(kMaxSide) +
           " rows and columns. Make it smaller.";
  }
  // Any fit but kTooLarge gets this text, even one that shows the board.
  return size + " The board needs at least " + std::to_string(sim::Screen::kColumns) + " columns and " +
         std::to_string(kMinRows) + " rows; at " + std::to_string(sim::Screen::kColumns) + "x" +
         std::to_string(sim::Screen::kRows + panel_rows) + " it shows whole, with its panel. Make it larger.";
}

std::string StartHint(Layout::Fit fit) {
  switch (fit) {
    case Layout::kFull:
      return "Ctrl-] power off · Ctrl-C goes to the board · the panel below lists the rest";
    case Layout::kFolded:
      return "Ctrl-] power off · F12 panel · Ctrl-C goes to the board";
    case Layout::kTooSmall:
    case Layout::kTooLarge:
      break;
  }
  return {};
}

}  // namespace terminal
