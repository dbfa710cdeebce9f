// A long run's progress on standard error: a line redrawn in place on a
// terminal, a plain line every ten seconds otherwise (a CI log).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace scenario {

class Progress {
 public:
  // "explore: 5 of 100 runs, 40 runs/s, 0 failed"
  Progress(std::ostream& err, std::uint64_t total, std::string label = "explore", std::string unit = "runs")
      : err_(err),
        total_(total),
        label_(std::move(label)),
        unit_(std::move(unit)),
        tty_(::isatty(2) == 1),
        start_(Clock::now()),
        last_(start_) {}
  void Tick(std::uint64_t done, std::uint64_t failed, bool force = false) {
    const Clock::time_point now = Clock::now();
    const double since = std::chrono::duration<double>(now - last_).count();
    if (!force && since < (tty_ ? 0.1 : 10.0)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    char line[200];
    std::snprintf(line, sizeof line, "%s: %llu of %llu %s, %.0f %s/s, %llu failed", label_.c_str(),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), unit_.c_str(),
                  elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0, unit_.c_str(),
                  static_cast<unsigned long long>(failed));
    if (tty_) {
      err_ << "\r" << line << "\x1b[K" << std::flush;
      drawn_ = true;
    } else {
      err_ << line << "\n";
    }
  }
  // Clears a redrawn line, before other output or at the end.
  void Done() {
    if (drawn_) err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  std::uint64_t total_;
  std::string label_, unit_;
  bool tty_;
  bool drawn_ = false;
  Clock::time_point start_, last_;
};

}  // namespace scenario
