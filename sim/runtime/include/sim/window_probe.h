// Every byte written to each text window, oldest first, whatever the screen
// shows now: a text written and cleared in the same instant stays here. The
// windows keep no history; a probe is attached for as long as it lives.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "sim/text_windows.h"

namespace sim {

class WindowProbe {
 public:
  explicit WindowProbe(TextWindows& windows);
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;

  // The first kHistoryLimit bytes of each window are kept.
  static constexpr std::size_t kHistoryLimit = 16u << 20;
  // The bytes written to the window from offset since on.
  std::string Written(const TextWindow* window, std::size_t since = 0) const;
  // How many bytes the window was written so far: an offset to look back
  // from.
  std::size_t Length(const TextWindow* window) const;
  bool Truncated(const TextWindow* window) const;

 private:
  struct History {
    std::string bytes;
    bool truncated = false;
  };

  TextWindows& windows_;
  int observer_;
  std::unordered_map<const TextWindow*, History> written_;
};

}  // namespace sim
