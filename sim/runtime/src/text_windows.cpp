#include "sim/text_windows.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "format.h"
#include "sim/cp437.h"
#include "sim/machine.h"
#include "sim/screen.h"

namespace sim {

namespace {

constexpr std::uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0,
                       kBottomRight = 0xD9, kHorizontal = 0xC4, kVertical = 0xB3;

// The bytes Put does more with than show: 8, 9, 10, 12 and 13.
bool IsControl(std::uint8_t byte) { return byte < 14 && ((0x3700u >> byte) & 1u) != 0; }

// False only when no byte of the n is below 14, so none is a control byte;
// eight bytes are tested at once. A short tail is read as a whole word too
// while the buffer's capacity holds it, the bytes past n made 0xFF.
bool MayHoldControl(const std::uint8_t* bytes, int n, int capacity) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const auto below_14 = [](std::uint64_t word) {
    return ((word - 14 * kOnes) & ~word & kHighs) != 0;
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    if (below_14(word)) return true;
  }
  if (i == n) return false;
  if (i + 8 <= capacity) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    const int past = 8 * (n - i);
    word |= std::endian::native == std::endian::little ? ~std::uint64_t{0} << past
                                                         : ~std::uint64_t{0} >> past;
    return below_14(word);
  }
  for (; i < n; ++i) {
    if (bytes[i] < 14) return true;
  }
  return false;
}

}  // namespace

TextWindows::TextWindows(Machine& machine) : machine_(machine) {}
TextWindows::~TextWindows() = default;

void TextWindows::ClearScreen(int attribute) {
  Screen& screen = machine_.Screen();
  screen.Fill(Cell{' ', static_cast<std::uint8_t>(attribute)});
  screen.SetCursor(0, 0, screen.CursorVisible());
}

TextWindow* TextWindows::Open(int left, int top, int right, int bottom,
                              int buffer_size, int attribute,
                              const char* title) {
  auto w = std::make_unique<TextWindow>();
  w->left = left;
  w->top = top;
  w->right = right;
  w->bottom = bottom;
  w->area_left = left + 2;
  w->area_top = top + 1;
  w->width = right - left - 3;
  w->height = bottom - top - 1;
  if (w->width > 0 && w->height > 0 && w->area_left >= 0 && w->area_top >= 0 &&
      w->area_left + w->width <= Screen::kColumns && w->area_top + w->height <= Screen::kRows) {
    w->area_at = w->area_top * Screen::kColumns + w->area_left;
  }
  w->attribute = static_cast<std::uint8_t>(attribute);
  w->title = title != nullptr ? title : "";
  w->buffer.resize(buffer_size > 0 ? buffer_size : 0);

  Screen& screen = machine_.Screen();
  const std::uint8_t a = w->attribute;
  screen.FillRect(left + 1, top, right - 1, top, Cell{kHorizontal, a});
  screen.FillRect(left + 1, bottom, right - 1, bottom, Cell{kHorizontal, a});
  screen.FillRect(left, top + 1, left, bottom - 1, Cell{kVertical, a});
  screen.FillRect(right, top + 1, right, bottom - 1, Cell{kVertical, a});
  screen.Set(left, top, Cell{kTopLeft, a});
  screen.Set(right, top, Cell{kTopRight, a});
  screen.Set(left, bottom, Cell{kBottomLeft, a});
  screen.Set(right, bottom, Cell{kBottomRight, a});
  // The title never covers the top right corner.
  for (std::size_t i = 0; i < w->title.size() && left + 1 + static_cast<int>(i) < right; ++i) {
    screen.Set(left + 1 + static_cast<int>(i), top,
               Cell{static_cast<std::uint8_t>(w->title[i]), a});
  }
  // The margin columns beside the text area belong to the window too.
  screen.FillRect(left + 1, top + 1, right - 1, bottom - 1, Cell{' ', a});

  TextWindow* handle = w.get();
  windows_.push_back(std::move(w));
  open_.insert(handle);
  return handle;
}

TextWindow* TextWindows::CheckAnew(TextWindow* window) const {
  if (open_.count(window) == 0) machine_.Fatal("TextWindows: Invalid window handle");
  last_checked_ = window;
  return window;
}

void TextWindows::TellObservers(const TextWindow& w, std::uint8_t byte) const {
  writes_.Notify(WindowWrite{&w, byte});
}

void TextWindows::Blank(TextWindow& w, int x, int y) {
  machine_.Screen().Set(w.AreaLeft() + x, w.AreaTop() + y, Cell{' ', w.attribute});
}

// The cursor goes home first, so that the fill is the last call.
void TextWindows::ClearArea(TextWindow& w) {
  w.x = 0;
  w.y = 0;
  Screen& screen = machine_.Screen();
  // A one-row area on the screen, as a status line's, is one run.
  if (w.height == 1 && w.area_at >= 0 && w.width >= 8) {
    screen.FillRowWithin(w.area_at, w.width, Cell{' ', w.attribute});
  } else {
    screen.FillRect(w.AreaLeft(), w.AreaTop(), w.AreaLeft() + w.Width() - 1, w.AreaTop() + w.Height() - 1,
                    Cell{' ', w.attribute});
  }
}

void TextWindows::NewLine(TextWindow& w) {
  w.x = 0;
  if (w.y + 1 < w.Height()) {
    ++w.y;
  } else if (w.Height() > 0) {
    machine_.Screen().ScrollUp(w.AreaLeft(), w.AreaTop(), w.AreaLeft() + w.Width() - 1,
                                  w.AreaTop() + w.Height() - 1, Cell{' ', w.attribute});
  }
}

void TextWindows::Show(TextWindow& w, std::uint8_t byte) {
  if (w.Width() <= 0 || w.Height() <= 0) return;
  machine_.Screen().Set(w.AreaLeft() + w.x, w.AreaTop() + w.y, Cell{byte, w.attribute});
  if (++w.x >= w.Width()) NewLine(w);
}

// The window checked last goes straight to Put, which then needs no
// registers kept across a call.
void TextWindows::PutChar(TextWindow* window, std::uint8_t byte) {
  if (!CheckedLast(window)) [[unlikely]] {
    PutCheckingAnew(window, byte);
  } else {
    Put(*window, byte);
  }
}

void TextWindows::PutCheckingAnew(TextWindow* window, std::uint8_t byte) {
  Put(*CheckAnew(window), byte);
}

void TextWindows::Put(TextWindow& w, std::uint8_t byte) {
  if (!writes_.Empty()) [[unlikely]] {
    PutTold(w, byte);
  } else {
    PutUntold(w, byte);
  }
}

void TextWindows::PutTold(TextWindow& w, std::uint8_t byte) {
  TellObservers(w, byte);
  PutUntold(w, byte);
}

// Kept small for the clear and plain bytes the program writes most, each
// ending in one call; the other control bytes are done apart.
void TextWindows::PutUntold(TextWindow& w, std::uint8_t byte) {
  if (byte == 12) {
    ClearArea(w);
  } else if (!IsControl(byte)) {
    Show(w, byte);
  } else {
    PutControl(w, byte);
  }
}

void TextWindows::PutControl(TextWindow& w, std::uint8_t byte) {
  switch (byte) {
    case 8:
      if (w.x > 0) Blank(w, --w.x, w.y);
      break;
    case 9:
      do {
        Show(w, ' ');
      } while (w.x % 8 != 0 && w.Width() > 0);
      break;
    case 10:
      NewLine(w);
      break;
    case 13:
      w.x = 0;
      break;
    default:
      break;
  }
}

void TextWindows::Printf(TextWindow* window, const char* format, std::va_list args) {
  TextWindow& w = *Check(window);
  const std::size_t size = w.buffer.size();
  std::va_list copy;
  va_copy(copy, args);
  int length = FormatPlain(w.buffer.data(), size, format, copy);
  va_end(copy);
  const bool plain = length >= 0;
  if (!plain) length = FormatGeneral(w.buffer.data(), size, format, args);
  if (length < 0 || static_cast<std::size_t>(length) >= size) [[unlikely]] {
    machine_.Fatal("TextWindows: Window buffer too small");
  }
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(w.buffer.data());
  // Most text is unobserved, plain and ends short of the row's end: one
  // run. The text area's width bounds the cursor, so a window with none
  // never takes this way.
  if (writes_.Empty() && length < w.Width() - w.x && w.Height() > 0 &&
      (plain || !MayHoldControl(bytes, length, static_cast<int>(size)))) {
    // A short run on an area on the screen, its bytes readable as a block
    // of eight, has had every bound SetRun checks.
    const int at = w.area_at + w.y * Screen::kColumns + w.x;
    if (w.area_at >= 0 && length > 0 && length <= 8 && size >= 8 &&
        at + 8 <= Screen::kColumns * Screen::kRows) {
      machine_.Screen().SetRunWithin(at, bytes, length, w.attribute);
    } else {
      machine_.Screen().SetRun(w.AreaLeft() + w.x, w.AreaTop() + w.y, bytes, length, w.attribute);
    }
    w.x += length;
    return;
  }
  Print(w, bytes, length);
}

void TextWindows::Print(TextWindow& w, const std::uint8_t* bytes, int length) {
  const auto* const end = bytes + length;
  const int width = w.Width();
  if (!writes_.Empty() || width <= 0 || w.Height() <= 0) {
    for (; bytes != end; ++bytes) Put(w, *bytes);
    return;
  }
  // Plain text goes on the screen a row's worth at a time, as Put would
  // show it byte by byte. The area's place is read once: the bytes alias it.
  Screen& screen = machine_.Screen();
  const int area_left = w.AreaLeft(), area_top = w.AreaTop();
  const std::uint8_t attribute = w.attribute;
  while (bytes != end) {
    const auto* const row_end = bytes + std::min<std::ptrdiff_t>(width - w.x, end - bytes);
    const auto* run = bytes;
    while (run < row_end && !IsControl(*run)) ++run;
    if (run == bytes) {
      Put(w, *bytes++);
      continue;
    }
    const int n = static_cast<int>(run - bytes);
    screen.SetRun(area_left + w.x, area_top + w.y, bytes, n, attribute);
    bytes = run;
    w.x += n;
    if (w.x >= width) NewLine(w);
  }
}

void TextWindows::GotoXY(TextWindow* window, int x, int y) {
  TextWindow& w = *Check(window);
  if (x < 0 || x >= w.Width() || y < 0 || y >= w.Height()) return;
  w.x = x;
  w.y = y;
}

char* TextWindows::Gets(TextWindow* window, char* buffer, int n) {
  TextWindow& w = *Check(window);
  if (input_ == nullptr) machine_.Fatal("TextWindows: No input routine defined");
  Screen& screen = machine_.Screen();
  int stored = 0;
  for (;;) {
    screen.SetCursor(w.AreaLeft() + w.x, w.AreaTop() + w.y, true);
    const auto key = static_cast<std::uint8_t>(input_());
    if (key == 13) break;
    if (key == 0) {
      input_();
    } else if (key == 8) {
      if (stored == 0) continue;
      --stored;
      // An echo that wrapped left the cursor at the start of the next row.
      if (w.x == 0 && w.y > 0) {
        Tell(w, 8);
        w.x = w.Width() - 1;
        --w.y;
        Blank(w, w.x, w.y);
      } else {
        PutChar(&w, 8);
      }
    } else if (stored < n - 1) {
      buffer[stored++] = static_cast<char>(key);
      PutChar(&w, key);
    }
  }
  screen.SetCursor(screen.CursorX(), screen.CursorY(), false);
  // No room even for the terminator: the buffer is left alone.
  if (n > 0) buffer[stored] = '\0';
  PutChar(&w, 10);
  return buffer;
}

const TextWindow* TextWindows::Find(std::string_view title) const {
  for (const auto& w : windows_) {
    if (w->title == title) return w.get();
  }
  return nullptr;
}

std::vector<std::string> TextWindows::AreaLines(const TextWindow& w) const {
  const Screen& screen = machine_.Screen();
  std::vector<std::string> lines;
  for (int y = 0; y < w.Height(); ++y) {
    std::string line;
    std::size_t kept = 0;
    for (int x = 0; x < w.Width(); ++x) {
      const int col = w.AreaLeft() + x, row = w.AreaTop() + y;
      const std::uint8_t ch =
          (col >= 0 && col < Screen::kColumns && row >= 0 && row < Screen::kRows)
              ? screen.At(col, row).ch
              : ' ';
      line += Cp437ToUtf8(ch);
      if (ch != ' ' && ch != 0) kept = line.size();
    }
    line.resize(kept);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace sim
