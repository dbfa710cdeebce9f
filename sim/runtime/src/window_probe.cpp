/*
 * Keeps a history of the bytes written to each window, control bytes included, by observing
 * TextWindows for as long as the probe exists.
 */
#include "sim/window_probe.h"

namespace sim {

WindowProbe::WindowProbe(TextWindows& windows)
    : windows_(windows), observer_(windows.AddWriteObserver([this](const WindowWrite& w) {
        // At the limit the earliest bytes stay and later ones are dropped, so offsets already
        // handed out remain valid.
        History& h = written_[w.window];
        if (h.bytes.size() < kHistoryLimit)
          h.bytes += static_cast<char>(w.byte);
        else
          h.truncated = true;
      })) {}

WindowProbe::~WindowProbe() { windows_.RemoveWriteObserver(observer_); }

std::string WindowProbe::Written(const TextWindow* window, std::size_t since) const {
  auto it = written_.find(window);
  // Passing an earlier Length as since gives just the newer bytes; substr would throw for an
  // offset past the end.
  if (it == written_.end() || since >= it->second.bytes.size()) return {};
  return it->second.bytes.substr(since);
}

std::size_t WindowProbe::Length(const TextWindow* window) const {
  auto it = written_.find(window);
  return it == written_.end() ? 0 : it->second.bytes.size();
}

bool WindowProbe::Truncated(const TextWindow* window) const {
  auto it = written_.find(window);
  return it != written_.end() && it->second.truncated;
}

}  // namespace sim
