// The board's front panel in the browser: the live screen, the LEDs, the
// switches, the push-button, the signal and the speed, served over HTTP with
// a small JSON API beside the page.
//
// The server answers on threads of its own and never touches the machine:
// what it is asked to do goes through a queue that the run loop drains on
// the simulation's thread, and what it shows is a snapshot that the
// simulation's thread hands over while a page watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {
class Machine;
}

namespace host {
class RunLoop;
}

namespace journal {
class Marks;
class ReviewSession;
}

namespace web {

class LaneRecorder;

// Where the panel listens.
struct WebAddress {
  std::string host;  // a name or an address, IPv6 without brackets
  int port = 0;      // 0: any free port
  bool operator==(const WebAddress&) const = default;
};

// "[ADDR:]PORT": "8080", "0.0.0.0:8080", "[::1]:8080"; loopback by default.
std::optional<WebAddress> ParseWebAddress(std::string_view text);

// What the panel's review needs: the run's one review session, which the
// other front ends share, and the LED changes and log records beside the
// journal's inputs, for GET /api/timeline (none: the timeline has the
// inputs only).
struct ReviewSource {
  // A finished run's failed expectation, shown with the run and marked on
  // its timeline: "FILE:LINE failed: expected ..., found ...".
  struct Failure {
    std::int64_t time_ns = 0;
    std::string text;
  };
  // A scenario's step, at the instant it was over, for stepping by steps.
  struct Step {
    std::int64_t time_ns = 0;
    int line = 0;
    std::string kind;  // "type", "expect-leds", ...
  };
  ReviewSource() = default;
  explicit ReviewSource(journal::ReviewSession* s, const journal::Marks* m = nullptr) : session(s), marks(m) {}
  journal::ReviewSession* session = nullptr;
  const journal::Marks* marks = nullptr;
  std::optional<Failure> failure;
  std::vector<Step> steps;
  // The task lanes of a run that went before the panel opened, recorded
  // from its power-on on the machine the panel is given; none: the panel
  // records its own from when it opens.
  LaneRecorder* lanes = nullptr;
};

class WebPanel {
 public:
  // Listens at address and hooks itself into the loop; call on the thread
  // that runs the machine, and close the panel before the loop runs again.
  // allowed_hosts: more names the panel answers to in Host, besides its own.
  // Null and one line for the user on failure. With review, the board can
  // be paused and any instant of the run shown again (/api/pause, /api/seek,
  // /api/step, /api/live, /api/timeline, /api/branch).
  static std::unique_ptr<WebPanel> Open(const WebAddress& address,
                                        const std::vector<std::string>& allowed_hosts,
                                        sim::Machine& machine, host::RunLoop& loop, std::string* error,
                                        std::optional<ReviewSource> review = std::nullopt);
  // On the machine's thread, with the machine still there: the pages get its
  // last screen and how the program ended before their streams close.
  ~WebPanel();
  WebPanel(const WebPanel&) = delete;
  WebPanel& operator=(const WebPanel&) = delete;

  // Pages that can watch at once; each holds a connection.
  static constexpr std::size_t kMaxPages = 32;

  // The port it listens on (the one picked when asked for port 0).
  int Port() const;
  // Where a browser finds the page.
  std::string Url() const;

  class Impl;

 private:
  explicit WebPanel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
