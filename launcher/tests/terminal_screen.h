// What a terminal shows of a program's output: a libvterm emulator fed every
// byte the program writes, read back as rows of text. The screen library
// sends only the cells that changed, so a text on the screen is often not in
// the bytes of the drawing that put it there.
#pragma once

#include <utf8.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

namespace pty_run {

class Screen {
 public:
  Screen(int cols, int rows) : vt_(vterm_new(Side(rows), Side(cols))) {
    vterm_set_utf8(vt_.get(), 1);
    // The answers to the program's queries are dropped: the program gets
    // only the keys a test types.
    vterm_output_set_callback(vt_.get(), [](const char*, std::size_t, void*) {}, nullptr);
    vterm_screen_enable_altscreen(Cells(), 1);
    vterm_screen_reset(Cells(), 1);
  }

  void Resize(int cols, int rows) { vterm_set_size(vt_.get(), Side(rows), Side(cols)); }
  void Feed(const char* bytes, std::size_t n) { vterm_input_write(vt_.get(), bytes, n); }

  int Rows() const { return Size().first; }
  int Cols() const { return Size().second; }

  // A row's text in UTF-8, to its last cell that is not blank.
  std::string Row(int row) const {
    std::string text = FullRow(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Every row, each to its last cell that is not blank, one a line.
  std::string Text() const {
    std::string text;
    for (int row = 0; row < Rows(); ++row) text += Row(row) + "\n";
    return text;
  }
  // The text stands in a row, or runs on from a row's right edge into the
  // next one, as the screen library wraps a long line.
  bool Shows(const std::string& text) const {
    std::string all;
    for (int row = 0; row < Rows(); ++row) all += FullRow(row);
    return all.find(text) != std::string::npos;
  }

  friend std::ostream& operator<<(std::ostream& out, const Screen& screen) {
    int last = screen.Rows() - 1;
    while (last >= 0 && screen.Row(last).empty()) --last;
    out << "the screen (" << screen.Cols() << "x" << screen.Rows() << "):\n";
    for (int row = 0; row <= last; ++row) out << std::setw(4) << row << " |" << screen.Row(row) << "\n";
    return out;
  }

 private:
  // libvterm keeps every cell. A larger terminal is emulated as its top-left
  // part, where the program's message about a size too large stands.
  static constexpr int kLargest = 512;
  static int Side(int n) { return std::clamp(n, 1, kLargest); }

  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };

  VTermScreen* Cells() const { return vterm_obtain_screen(vt_.get()); }
  std::pair<int, int> Size() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_.get(), &rows, &cols);
    return {rows, cols};
  }

  // Every cell of the row, a blank one as a space; a wide character once.
  std::string FullRow(int row) const {
    std::string text;
    const int cols = Cols();
    for (int col = 0; col < cols; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(Cells(), VTermPos{row, col}, &cell);
      if (cell.chars[0] == 0) text += ' ';
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        utf8::append(cell.chars[i], std::back_inserter(text));
      }
      if (cell.width > 1) col += cell.width - 1;
    }
    return text;
  }

  std::unique_ptr<VTerm, Free> vt_;
};

}  // namespace pty_run
