// The text-window library's state: open windows and the input routine.
// The platform calls of platform/windows.h land here, on the current
// machine's TextWindows; host code reads the windows through the views below.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/windows.h"
#include "sim/observers.h"

// One open window. Coordinates are screen cells; the cursor counts within
// the text area.
struct TextWindow {
  int left = 0, top = 0, right = 0, bottom = 0;  // outer frame, inclusive
  std::uint8_t attribute = 7;
  std::string title;
  std::vector<char> buffer;  // WindowPrintf's output, with its terminator
  int x = 0, y = 0;

  int AreaLeft() const { return area_left; }
  int AreaTop() const { return area_top; }
  int Width() const { return width; }
  int Height() const { return height; }

  // Fixed at open, so that each write need not work them out again.
  int area_left = 0, area_top = 0, width = 0, height = 0;
  // The screen index of the text area's first cell when the whole area
  // lies on the screen, else -1.
  int area_at = -1;
};

namespace sim {

class Machine;

// One byte passed to a window, control bytes included, as the program (or
// the line editing of Gets) wrote it.
struct WindowWrite {
  const TextWindow* window;
  std::uint8_t byte;
};

class TextWindows {
 public:
  explicit TextWindows(Machine& machine);
  ~TextWindows();
  TextWindows(const TextWindows&) = delete;
  TextWindows& operator=(const TextWindows&) = delete;

  // The platform calls. Misuse is fatal through Machine::Fatal.
  void ClearScreen(int attribute);
  TextWindow* Open(int left, int top, int right, int bottom, int buffer_size,
                   int attribute, const char* title);
  void Printf(TextWindow* window, const char* format, std::va_list args);
  void PutChar(TextWindow* window, std::uint8_t byte);
  void GotoXY(TextWindow* window, int x, int y);
  void SetInputRoutine(InputRoutine routine) { input_ = routine; }
  char* Gets(TextWindow* window, char* buffer, int n);

  // Host views. Windows in the order they were opened; a window is never
  // closed, so the pointers stay valid for the machine's life.
  const std::vector<std::unique_ptr<TextWindow>>& All() const { return windows_; }
  // The first window opened with this title, or null.
  const TextWindow* Find(std::string_view title) const;
  // The text area's rows as UTF-8 glyphs, trailing blanks dropped.
  std::vector<std::string> AreaLines(const TextWindow& window) const;
  bool HasInputRoutine() const { return input_ != nullptr; }
  // Told of every byte written to a window, before it shows.
  int AddWriteObserver(Observers<WindowWrite>::Observer observer) {
    return writes_.Add(std::move(observer));
  }
  void RemoveWriteObserver(int id) { writes_.Remove(id); }

 private:
  // The window last checked is usually the one asked about again.
  bool CheckedLast(const TextWindow* window) const {
    return window == last_checked_ && window != nullptr;
  }
  TextWindow* Check(TextWindow* window) const {
    return CheckedLast(window) ? window : CheckAnew(window);
  }
  [[gnu::noinline]] TextWindow* CheckAnew(TextWindow* window) const;
  [[gnu::noinline]] void PutCheckingAnew(TextWindow* window, std::uint8_t byte);
  // PutChar on a window already checked.
  [[gnu::always_inline]] inline void Put(TextWindow& w, std::uint8_t byte);
  [[gnu::noinline]] void PutTold(TextWindow& w, std::uint8_t byte);
  [[gnu::always_inline]] inline void PutUntold(TextWindow& w, std::uint8_t byte);
  [[gnu::noinline]] void PutControl(TextWindow& w, std::uint8_t byte);
  // Printf's text, once it is more than one plain run.
  [[gnu::noinline]] void Print(TextWindow& w, const std::uint8_t* bytes, int length);
  [[gnu::noinline]] void Show(TextWindow& w, std::uint8_t byte);
  void NewLine(TextWindow& w);
  void Blank(TextWindow& w, int x, int y);
  void ClearArea(TextWindow& w);
  void Tell(const TextWindow& w, std::uint8_t byte) const {
    if (!writes_.Empty()) TellObservers(w, byte);
  }
  // Apart, so that the calls that go unobserved stay small.
  [[gnu::noinline]] void TellObservers(const TextWindow& w, std::uint8_t byte) const;

  Machine& machine_;
  std::vector<std::unique_ptr<TextWindow>> windows_;
  std::unordered_set<const TextWindow*> open_;
  mutable TextWindow* last_checked_ = nullptr;  // open: windows never close
  InputRoutine input_ = nullptr;
  Observers<WindowWrite> writes_;
};

}  // namespace sim
