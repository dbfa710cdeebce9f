#include "terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>

#include <utf8.h>

#include "terminal/colors.h"
#include "terminal/panel.h"
#include "host/terminal_restore.h"
#include "sim/cp437.h"

namespace terminal {

namespace {

constexpr int kColumns = sim::Screen::kColumns;
constexpr int kRows = sim::Screen::kRows;

// Character classes only: the program's number formatting stays as on the
// board.
void UseUtf8Locale() {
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
    if (key_defined(k.sequence) == 0) define_key(k.sequence, k.key);
  }
}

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
    int attrs = terminal_.AttrFor(attr, &pair);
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

 private:
  Terminal& terminal_;
  int top_, rows_;
};

Terminal::Terminal(Panel* panel) : panel_(panel) {}

Terminal::~Terminal() { Restore(); }

int Terminal::InputFd() const { return STDIN_FILENO; }

bool Terminal::Open(std::string* error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *error = "standard input and output must be a terminal (or use --headless)";
    return false;
  }
  UseUtf8Locale();
  tcgetattr(STDIN_FILENO, &saved_);
  const char* term = std::getenv("TERM");
  screen_ = newterm(term, stdout, stdin);
  if (screen_ == nullptr) {
    *error = std::string("cannot use the terminal type \"") + (term ? term : "") +
             "\" (or use --headless)";
    return false;
  }
  open_ = true;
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
  if (has_colors()) start_color();

  for (int byte = 0; byte < 256; ++byte) {
    wchar_t wc = static_cast<wchar_t>(sim::Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
    glyphs_[byte] = (wc == 0 || wcwidth(wc) != 1) ? L' ' : wc;
  }
  full_redraw_ = true;
  return true;
}

void Terminal::Restore() {
  if (!open_) return;
  open_ = false;
  curs_set(1);
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  host::DisarmEmergencyRestore();
}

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

bool Terminal::TooSmall() const {
  int panel_rows = panel_ ? panel_->Height() : 0;
  return COLS < kColumns || LINES < kRows + panel_rows;
}

void Terminal::DrawTooSmall() {
  int panel_rows = panel_ ? panel_->Height() : 0;
  erase();
  std::string message = "The terminal is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                        "; the board's screen needs " + std::to_string(kColumns) + "x" +
                        std::to_string(kRows + panel_rows) + ". Make it larger.";
  mvaddnstr(0, 0, message.c_str(), COLS);
  curs_set(0);
  refresh();
  too_small_shown_ = true;
}

void Terminal::DrawScreen(const sim::Screen& screen) {
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      sim::Cell cell = screen.At(col, row);
      sim::Cell& shown = shown_[row * kColumns + col];
      if (!full_redraw_ && cell == shown) continue;
      shown = cell;
      short pair = 0;
      int attrs = AttrFor(cell.attr, &pair);
      wchar_t text[2] = {glyphs_[cell.ch], 0};
      cchar_t c;
      setcchar(&c, text, static_cast<attr_t>(attrs), pair, nullptr);
      mvadd_wch(row, col, &c);
    }
  }
}

void Terminal::DrawPanel() {
  if (!panel_) return;
  int rows = panel_->Height();
  short pair = 0;
  int attrs = AttrFor(0x07, &pair);
  for (int row = kRows; row < kRows + rows; ++row) {
    move(row, 0);
    attr_set(static_cast<attr_t>(attrs), pair, nullptr);
    clrtoeol();
  }
  attr_set(A_NORMAL, 0, nullptr);
  Surface surface(*this, kRows, rows);
  panel_->Draw(surface);
}

void Terminal::Draw(const sim::Screen& screen) {
  if (!open_) return;
  if (TooSmall()) {
    if (!too_small_shown_) DrawTooSmall();
    return;
  }
  if (too_small_shown_) {
    too_small_shown_ = false;
    full_redraw_ = true;
    erase();
  }
  bool screen_changed = full_redraw_ || screen.Version() != screen_version_;
  bool panel_changed = panel_ && (full_redraw_ || panel_->Version() != panel_version_);
  if (!screen_changed && !panel_changed) return;
  if (screen_changed) DrawScreen(screen);
  if (panel_changed) DrawPanel();
  screen_version_ = screen.Version();
  if (panel_) panel_version_ = panel_->Version();
  full_redraw_ = false;

  if (screen.CursorVisible()) {
    curs_set(1);
    move(screen.CursorY(), screen.CursorX());
  } else {
    curs_set(0);
  }
  refresh();
}

void Terminal::Resize() {
  if (!open_) return;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  // resizeterm queues a KEY_RESIZE, read and dropped with the keys.
  too_small_shown_ = false;
  full_redraw_ = true;
  clearok(curscr, TRUE);
}

std::vector<KeyAction> Terminal::ReadKeys() {
  std::vector<TerminalKey> keys;
  wint_t key;
  int status;
  while (open_ && (status = get_wch(&key)) != ERR) {
    if (status == KEY_CODE_YES && key == KEY_RESIZE) {
      too_small_shown_ = false;
      full_redraw_ = true;
      continue;
    }
    keys.push_back({status, key});
  }
  // A terminal that is not our controlling one hangs up without a SIGHUP:
  // stop as if it had come, rather than poll a dead descriptor for ever.
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (open_ && ::poll(&input, 1, 0) == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    ::raise(SIGHUP);
  }
  return DecodeKeys(keys);
}

}  // namespace terminal
