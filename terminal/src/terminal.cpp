#include "terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <cwchar>

#include <utf8.h>

#include "terminal/colors.h"
#include "terminal/messages.h"
#include "terminal/panel.h"
#include "host/terminal_restore.h"
#include "sim/cp437.h"

namespace terminal {

namespace {

constexpr int kColumns = sim::Screen::kColumns;
constexpr int kRows = sim::Screen::kRows;
// How long the line on how to get out shows at start, unless a key comes.
constexpr int kHintSeconds = 6;

// Character classes only: the program's number formatting stays as on the
// board.
void UseUtf8Locale() {
  // The user's locale is tried first. If its character set is not UTF-8, C.UTF-8 replaces it,
  // because wcwidth and the wide curses calls below depend on LC_CTYPE.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Cursor keys as terminals send them outside keypad-transmit mode, which
// terminfo lists only in the other form.
void DefineNormalModeKeys() {
  static const struct {
    const char* sequence;
    int key;
  } kKeys[] = {{"\033[A", KEY_UP},   {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT},
               {"\033[D", KEY_LEFT}, {"\033[H", KEY_HOME}, {"\033[F", KEY_END},
               {"\033OH", KEY_HOME}, {"\033OF", KEY_END},  {"\033[1~", KEY_HOME},
               {"\033[4~", KEY_END}};
  for (const auto& k : kKeys) {
    // Zero means the sequence is neither bound nor in conflict with a bound one, so what terminfo
    // defines is left as it is.
    if (key_defined(k.sequence) == 0) define_key(k.sequence, k.key);
  }
}

// Needs a current terminal, from setupterm or newterm. tigetstr reports an absent capability as
// null and a name that is no string capability as -1; both become an empty string, so results can
// be joined without checks.
std::string Capability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

}  // namespace

class Terminal::Surface : public PanelSurface {
 public:
  Surface(Terminal& terminal, int top, int rows) : terminal_(terminal), top_(top), rows_(rows) {}
  void Put(int col, int row, std::string_view utf8, std::uint8_t attr) override {
    if (row < 0 || row >= rows_) return;
    short pair = 0;
    int attrs = terminal_.HostAttrFor(attr, &pair);
    // The panel's own texts: a broken one is cut where it breaks.
    const auto end = utf8::find_invalid(utf8.begin(), utf8.end());
    for (auto p = utf8.begin(); p != end && col < COLS;) {
      const auto wc = static_cast<wchar_t>(utf8::next(p, end));
      if (wc == 0) break;
      if (col >= 0) {
        wchar_t text[2] = {wcwidth(wc) == 1 ? wc : L'?', 0};
        cchar_t cell;
        setcchar(&cell, text, static_cast<attr_t>(attrs), pair, nullptr);
        mvadd_wch(top_ + row, col, &cell);
      }
      ++col;
    }
  }
  int Width() const override { return COLS; }

 private:
  Terminal& terminal_;
  int top_, rows_;
};

Terminal::Terminal(Panel* panel) : panel_(panel) {}

Terminal::~Terminal() {
  Restore();
  host::ReleaseStandardError();
  if (hint_timer_ >= 0) ::close(hint_timer_);
}

int Terminal::InputFd() const { return STDIN_FILENO; }

bool Terminal::Open(std::string* error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *error = "standard input and output must be a terminal (or use --headless)";
    return false;
  }
  UseUtf8Locale();
  tcgetattr(STDIN_FILENO, &saved_);
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    *error = "TERM is not set, so the terminal's type is not known (or use --headless)";
    return false;
  }
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    rows_ = size.ws_row;
    cols_ = size.ws_col;
  }
  // Too large for curses: it starts at the type's own size and is told later.
  const bool too_large = rows_ > kMaxSide || cols_ > kMaxSide;
  if (too_large) use_env(FALSE);
  int found = 0;
  if (setupterm(term, STDOUT_FILENO, &found) != OK) {
    *error = std::string("the terminal type \"") + term + "\" is " +
             (found == 0 ? "not in the terminfo database" : "not usable here") + " (or use --headless)";
    return false;
  }
  const bool addressable = !Capability("cup").empty();
  del_curterm(cur_term);
  if (!addressable) {
    *error = std::string("the terminal type \"") + term +
             "\" cannot move the cursor, which the board's screen needs (or use --headless)";
    return false;
  }
  screen_ = newterm(term, stdout, stdin);
  if (screen_ == nullptr) {
    *error = std::string("cannot set up the terminal of type \"") + term + "\" (or use --headless)";
    return false;
  }
  open_ = true;
  host::HoldStandardError();
  host::ArmEmergencyRestore(STDOUT_FILENO, saved_,
                      Capability("rmcup") + Capability("sgr0") + Capability("cnorm") +
                          Capability("rmkx"));
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  DefineNormalModeKeys();
  no_color_ = NoColorAsked(std::getenv("NO_COLOR"));
  if (has_colors()) start_color();
  // The host's own texts then take the terminal's colours, in pair 0.
  if (has_colors() && no_color_) use_default_colors();

  for (int byte = 0; byte < 256; ++byte) {
    wchar_t wc = static_cast<wchar_t>(sim::Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
    glyphs_[byte] = (wc == 0 || wcwidth(wc) != 1) ? L' ' : wc;
  }
  if (too_large || rows_ <= 0 || cols_ <= 0) TakeSize();
  full_redraw_ = true;
  // Wall time, not the board's: it is for the one who reads it.
  hint_timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  itimerspec after{};
  after.it_value.tv_sec = kHintSeconds;
  if (hint_timer_ >= 0) ::timerfd_settime(hint_timer_, 0, &after, nullptr);
  return true;
}

void Terminal::Restore() {
  if (!open_) return;
  // Cleared first, so a second call, as from the destructor after Close, returns at once. The
  // saved modes go back after endwin, and the emergency restore stays armed until everything is
  // done.
  open_ = false;
  curs_set(1);
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  host::DisarmEmergencyRestore();
}

void Terminal::Close(const sim::Screen& last) {
  if (!open_) return;
  // Curses must be finished before the printing below, so that the picture lands on the ordinary
  // screen and stays there.
  Restore();
  // Its rows without trailing blanks, and no blank rows below the last text.
  std::vector<std::string> rows;
  for (int row = 0; row < kRows; ++row) {
    std::string text = last.RowUtf8(row);
    // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
    // is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(std::move(text));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  for (const std::string& row : rows) std::printf("%s\n", row.c_str());
  std::fflush(stdout);
  // What was said meanwhile comes after the picture, nearest the prompt.
  host::ReleaseStandardError();
}

// Finds or makes the curses pair for two colours. The key packs both: foreground 15 on background
// 4 gives 15 * 256 + 4 = 3844. A refusal is not recorded in pairs_, so pairs made earlier keep
// working.
short Terminal::PairFor(short fg, short bg) {
  int key = fg * 256 + bg;
  auto it = pairs_.find(key);
  if (it != pairs_.end()) return it->second;
  // Out of pairs: the terminal's default colours.
  if (next_pair_ >= COLOR_PAIRS) return 0;
  short pair = next_pair_++;
  init_pair(pair, fg, bg);
  pairs_[key] = pair;
  return pair;
}

int Terminal::HostAttrFor(std::uint8_t pc_attr, short* pair) {
  if (!no_color_) return AttrFor(pc_attr, pair);
  *pair = 0;
  return MonochromeAttributes(pc_attr);
}

// Turns a PC attribute byte into curses attributes and a colour pair. Without colours, the bright
// bit gives bold and any background colour gives reverse: 0x1F has both 0x08 and 0x10 set, so it
// shows as bold and reversed.
int Terminal::AttrFor(std::uint8_t pc_attr, short* pair) {
  if (!has_colors()) {
    *pair = 0;
    int attrs = A_NORMAL;
    if (pc_attr & 0x08) attrs |= A_BOLD;
    if (pc_attr & 0x70) attrs |= A_REVERSE;
    return attrs;
  }
  CursesStyle style = StyleForAttribute(pc_attr, COLORS);
  *pair = PairFor(style.fg, style.bg);
  return style.bold ? A_BOLD : A_NORMAL;
}

// A null pointer tells LayoutFor that the user has not chosen about the status line. The current
// first_row goes in as well, so that the band can stay where it is while the cursor's window is in
// view.
Layout Terminal::CurrentLayout(const sim::Screen& screen) const {
  const bool wanted = status_wanted_.value_or(false);
  return LayoutFor(cols_, rows_, panel_ ? panel_->Height() : 0, status_wanted_ ? &wanted : nullptr,
                   screen, layout_.first_row);
}

void Terminal::DrawMessage() {
  const std::string message = SizeMessage(cols_, rows_, panel_ ? panel_->Height() : 0, layout_.fit);
  // Drawn anew whole, not as the change from the message of the size before.
  clearok(curscr, TRUE);
  erase();
  attr_set(A_NORMAL, 0, nullptr);
  // What falls off the bottom is lost.
  const std::vector<std::string> wrapped = WrapAtWords(message, COLS);
  for (int row = 0; row < LINES && row < static_cast<int>(wrapped.size()); ++row) {
    mvaddstr(row, 0, wrapped[static_cast<std::size_t>(row)].c_str());
  }
  curs_set(0);
  refresh();
  message_shown_ = true;
}

void Terminal::DrawScreen(const sim::Screen& screen) {
  // Lines under the overlay are skipped, and their entries in shown_ go stale. That is why Draw
  // asks for a full redraw when the overlay shrinks: the comparison alone could leave overlay text
  // standing.
  for (int line = OverlayRows(); line < layout_.board_rows; ++line) {
    const int row = layout_.first_row + line;
    for (int col = 0; col < kColumns; ++col) {
      sim::Cell cell = screen.At(col, row);
      // Indexed by the board's row, not the terminal's line, so a scrolled band compares against
      // the right cell.
      sim::Cell& shown = shown_[row * kColumns + col];
      if (!full_redraw_ && cell == shown) continue;
      shown = cell;
      short pair = 0;
      int attrs = AttrFor(cell.attr, &pair);
      wchar_t text[2] = {glyphs_[cell.ch], 0};
      cchar_t c;
      setcchar(&c, text, static_cast<attr_t>(attrs), pair, nullptr);
      mvadd_wch(line, col, &c);
    }
  }
}

// Rows of the board above and below the band shown, counted at the right
// edge, where the board's windows leave the screen blank.
void Terminal::DrawMarks() {
  constexpr std::uint8_t kMark = 0x70;
  const int above = layout_.first_row;
  const int below = kRows - layout_.first_row - layout_.board_rows;
  if (above > 0) {
    const std::string mark = "▲" + std::to_string(above);
    // The arrow is three bytes but one column, hence the + 3. With 80 columns and 12 rows above,
    // size() is 5 and the start is 80 - 1 - 5 + 3 = 77, so the mark fills columns 77 to 79.
    Surface(*this, 0, 1).Put(kColumns - 1 - static_cast<int>(mark.size()) + 3, 0, mark, kMark);
  }
  if (below > 0) {
    const std::string mark = "▼" + std::to_string(below);
    Surface(*this, layout_.board_rows - 1, 1)
        .Put(kColumns - 1 - static_cast<int>(mark.size()) + 3, 0, mark, kMark);
  }
}

int Terminal::OverlayRows() const {
  return std::min(static_cast<int>(overlay_.size()), layout_.board_rows);
}

void Terminal::DrawOverlay() {
  constexpr std::uint8_t kOverlay = 0x1F;  // bright white on blue
  Surface surface(*this, 0, OverlayRows());
  for (int row = 0; row < OverlayRows(); ++row) {
    std::string line = overlay_[static_cast<std::size_t>(row)];
    // Counted in code points, as Put advances, not in bytes. The padding carries the overlay's
    // background across the board's full width.
    const auto width = static_cast<int>(utf8::distance(line.begin(), utf8::find_invalid(line.begin(), line.end())));
    if (width < kColumns) line.append(static_cast<std::size_t>(kColumns - width), ' ');
    surface.Put(0, row, line, kOverlay);
  }
}

int Terminal::HintRow() const {
  if (!hint_shown_ || StartHint(layout_.fit).empty()) return -1;
  // Under the task table it waits.
  const int row = layout_.board_rows - 1;
  return row >= OverlayRows() ? row : -1;
}

void Terminal::DrawHint() {
  const int row = HintRow();
  if (row < 0) return;
  constexpr std::uint8_t kHint = 0x1F;  // as the overlay
  // Appended rather than " " + ...: g++ 12 at -O3 takes that for an
  // overlapping copy (-Wrestrict).
  std::string line(1, ' ');
  line.append(StartHint(layout_.fit)).append(1, ' ');
  Surface(*this, row, 1).Put(0, 0, line, kHint);
}

void Terminal::HideHint() {
  if (!hint_shown_) return;
  hint_shown_ = false;
  // The board's row under it comes back.
  full_redraw_ = true;
}

int Terminal::HintTimerFd() const { return hint_timer_; }

void Terminal::HintTimeUp() {
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(hint_timer_, &expirations, sizeof expirations);
  HideHint();
}

void Terminal::DrawPanel() {
  if (!panel_) return;
  const bool folded = layout_.fit == Layout::kFolded;
  if (folded && !layout_.status_line) return;
  const int top = layout_.board_rows;
  const int rows = folded ? 1 : panel_->Height();
  short pair = 0;
  int attrs = HostAttrFor(0x07, &pair);
  for (int row = top; row < top + rows; ++row) {
    move(row, 0);
    attr_set(static_cast<attr_t>(attrs), pair, nullptr);
    clrtoeol();
  }
  attr_set(A_NORMAL, 0, nullptr);
  Surface surface(*this, top, rows);
  if (folded) {
    panel_->DrawLine(surface);
  } else {
    panel_->Draw(surface);
  }
}

void Terminal::Draw(const sim::Screen& live) {
  if (!open_) return;
  const sim::Screen* reviewed = panel_ ? panel_->ShownScreen() : nullptr;
  const sim::Screen& screen = reviewed ? *reviewed : live;
  // Going into review or out of it, and every move under review, repaints
  // the whole terminal, so that the instant shown arrives as one picture.
  if ((drawn_ && drawn_ != &screen) || (reviewed && panel_->Version() != panel_version_)) {
    full_redraw_ = true;
    clearok(curscr, TRUE);
  }
  drawn_ = &screen;
  if (const Layout layout = CurrentLayout(screen); layout != layout_) {
    layout_ = layout;
    full_redraw_ = true;
    message_shown_ = false;
    erase();
  }
  if (layout_.fit == Layout::kTooSmall || layout_.fit == Layout::kTooLarge) {
    if (!message_shown_) DrawMessage();
    return;
  }
  if (std::vector<std::string> overlay = panel_ ? panel_->Overlay() : std::vector<std::string>{};
      overlay != overlay_) {
    // Rows it no longer covers are drawn again from the board's screen.
    if (overlay.size() < overlay_.size()) full_redraw_ = true;
    overlay_ = std::move(overlay);
    overlay_changed_ = true;
  }
  bool screen_changed = full_redraw_ || screen.Version() != screen_version_;
  bool panel_changed = panel_ && (full_redraw_ || panel_->Version() != panel_version_);
  if (!screen_changed && !panel_changed && !overlay_changed_) return;
  if (screen_changed || overlay_changed_) {
    DrawScreen(screen);
    DrawMarks();
    DrawOverlay();
    DrawHint();
    overlay_changed_ = false;
  }
  if (panel_changed) DrawPanel();
  screen_version_ = screen.Version();
  if (panel_) panel_version_ = panel_->Version();
  full_redraw_ = false;

  const int cursor_line = screen.CursorY() - layout_.first_row;
  if (screen.CursorVisible() && cursor_line >= OverlayRows() && cursor_line < layout_.board_rows &&
      cursor_line != HintRow()) {
    curs_set(1);
    move(cursor_line, screen.CursorX());
  } else {
    curs_set(0);
  }
  refresh();
}

void Terminal::TakeSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    cols_ = size.ws_col;
  }
  // A size curses cannot take never reaches it; the message needs little.
  constexpr int kForMessage = 100;
  const bool too_large = rows_ > kMaxSide || cols_ > kMaxSide;
  if (rows_ > 0 && cols_ > 0) {
    // Only curses gets the reduced size; rows_ and cols_ keep the real one, so the layout still
    // comes out as too large. A terminal of 1001 columns and 30 rows is given to curses as 100 by
    // 30.
    resizeterm(too_large ? std::min(rows_, kForMessage) : rows_,
               too_large ? std::min(cols_, kForMessage) : cols_);
  }
}

void Terminal::Resize() {
  if (!open_) return;
  TakeSize();
  // resizeterm queues a KEY_RESIZE, read and dropped with the keys.
  message_shown_ = false;
  full_redraw_ = true;
  clearok(curscr, TRUE);
}

std::vector<KeyAction> Terminal::ReadKeys() {
  // Keys may come in before the SIGWINCH of the resize made ahead of them.
  if (winsize size{}; open_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
                      (size.ws_row != rows_ || size.ws_col != cols_)) {
    Resize();
  }
  std::vector<TerminalKey> keys;
  wint_t key;
  int status;
  while (open_ && (status = get_wch(&key)) != ERR) {
    if (status == KEY_CODE_YES && key == KEY_RESIZE) {
      message_shown_ = false;
      full_redraw_ = true;
      continue;
    }
    keys.push_back({status, key});
  }
  // The first key shows the line on how to get out was read, or not needed.
  if (!keys.empty() && layout_.fit != Layout::kTooSmall && layout_.fit != Layout::kTooLarge) HideHint();
  // A terminal that is not our controlling one hangs up without a SIGHUP:
  // stop as if it had come, rather than poll a dead descriptor for ever.
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (open_ && ::poll(&input, 1, 0) == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    ::raise(SIGHUP);
  }
  const Layout layout = drawn_ ? CurrentLayout(*drawn_) : layout_;
  std::vector<KeyAction> actions;
  for (const KeyAction& action : DecodeKeys(keys)) {
    // Keys typed at a screen the user cannot see would act unseen.
    if ((layout.fit == Layout::kTooSmall || layout.fit == Layout::kTooLarge) &&
        action.kind != KeyAction::kQuit) {
      continue;
    }
    if (layout.fit == Layout::kFolded && action == KeyAction{KeyAction::kScan, kScanF12}) {
      status_wanted_ = !layout.status_line;
      continue;
    }
    actions.push_back(action);
  }
  return actions;
}

}  // namespace terminal
