// The interactive front end: the board's 80x25 screen and the panel below it
// in the host terminal (ncursesw), and the keyboard.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terminal/keys.h"
#include "terminal/layout.h"
#include "sim/screen.h"

struct screen;

namespace terminal {

class Panel;

class Terminal {
 public:
  explicit Terminal(Panel* panel);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over standard input and output. On failure: false and one line.
  bool Open(std::string* error);
  // Puts the terminal back as it was; safe to call more than once.
  void Restore();
  // Restores, then leaves the board's last screen in the terminal as text.
  void Close(const sim::Screen& last);

  int InputFd() const;
  // Sends what changed since the last call, if anything did.
  void Draw(const sim::Screen& screen);
  // The keys waiting on standard input; handles a resize itself. Only Ctrl-]
  // gets through while the screen cannot be shown; F12 shows and hides the
  // status line when the panel is folded into one.
  std::vector<KeyAction> ReadKeys();
  // The terminal's size changed (SIGWINCH).
  void Resize();
  // Readable when the line on how to get out has shown long enough; then
  // HintTimeUp takes it away.
  int HintTimerFd() const;
  void HintTimeUp();

 private:
  class Surface;
  // Reads the terminal's size; curses gets it only if it can take it.
  void TakeSize();
  Layout CurrentLayout(const sim::Screen& screen) const;
  void DrawMessage();
  void DrawScreen(const sim::Screen& screen);
  void DrawMarks();
  void DrawPanel();
  void DrawOverlay();
  // Rows of the board's screen under the panel's overlay.
  int OverlayRows() const;
  // The row of the board the start hint covers, or -1.
  int HintRow() const;
  void DrawHint();
  void HideHint();
  short PairFor(short fg, short bg);
  // The board's colours; HostAttrFor: the host's own, which NO_COLOR drops.
  int AttrFor(std::uint8_t pc_attr, short* pair);
  int HostAttrFor(std::uint8_t pc_attr, short* pair);

  Panel* panel_;
  bool open_ = false;
  termios saved_{};
  ::screen* screen_ = nullptr;
  // What the terminal shows now, so that unchanged cells are skipped.
  std::array<sim::Cell, sim::Screen::kColumns * sim::Screen::kRows> shown_{};
  bool full_redraw_ = true;
  std::uint64_t screen_version_ = 0;
  std::uint64_t panel_version_ = 0;
  int rows_ = 0, cols_ = 0;  // the terminal's, which curses may not have
  Layout layout_;
  std::optional<bool> status_wanted_;
  const sim::Screen* drawn_ = nullptr;
  bool message_shown_ = false;
  std::vector<std::string> overlay_;
  bool overlay_changed_ = false;
  std::map<int, short> pairs_;
  short next_pair_ = 1;
  wchar_t glyphs_[256] = {};
  bool no_color_ = false;
  bool hint_shown_ = true;
  int hint_timer_ = -1;
};

}  // namespace terminal
