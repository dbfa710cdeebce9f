// The I/O card's 8254 counter/timer, its channels clocked by signals and
// their counts computed from virtual time when they are read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/signal.h"
#include "sim/time.h"

namespace sim {

// What a counter channel holds, for tests and traces.
struct CounterState {
  int mode = 0;            // M field of the last control word, 0..5
  int rw = 3;              // RW field: 1 low byte only, 2 high only, 3 both
  bool bcd = false;
  bool running = false;    // a count was loaded since the last control word
  bool null_count = true;  // control word written, count not yet loaded
  std::uint16_t loaded = 0;  // the count last loaded, as written
  std::uint16_t count = 0;   // the count now, as a read would give it
  bool count_latched = false;
  std::uint16_t latch = 0;
  bool status_latched = false;
  std::uint8_t status = 0;
};

class Pit8254Model {
 public:
  // clocks[ch]: the signal at channel ch's clock input, or null.
  explicit Pit8254Model(const std::array<const Signal*, 3>& clocks);

  // A counter's port (channel 0..2) and the control word's; the control
  // register cannot be read. Inline: a latch command and the reads of the
  // latched count are the program's every look at the counter.
  std::uint8_t ReadCounter(int channel, Nanos now) {
    Channel& c = channels_[channel];
    if (c.s.count_latched && !c.s.status_latched) [[likely]] {
      const std::uint8_t byte = ReadByte(c, c.s.latch);
      if (!c.read_high_next) c.s.count_latched = false;  // last byte read
      return byte;
    }
    return ReadStatusOrLive(c, now);
  }
  void WriteCounter(int channel, std::uint8_t value, Nanos now);
  void WriteControl(std::uint8_t value, Nanos now) {
    const int sc = value >> 6;
    if (sc != 3 && (value & 0x30) == 0) [[likely]] {
      LatchCount(channels_[sc], now);
    } else {
      ProgramOrReadBack(value, now);
    }
  }

  CounterState State(int channel, Nanos now) const;
  // Called when a channel is programmed (count frozen) or loaded (count
  // starts), with the count it holds from then on.
  void SetCountListener(std::function<void(int channel, std::uint16_t count)> fn) {
    count_listener_ = std::move(fn);
  }

 private:
  struct Channel {
    const Signal* clock = nullptr;
    CounterState s;
    std::uint32_t base = 0;          // count (binary value) at base_periods
    std::uint64_t base_periods = 0;  // clock periods at the load
    bool write_high_next = false;
    std::uint8_t pending_low = 0;
    bool read_high_next = false;
  };
  std::uint32_t Value(const Channel& c, Nanos now) const;
  std::uint16_t Count(const Channel& c, Nanos now) const;
  void ProgramOrReadBack(std::uint8_t value, Nanos now);
  void Program(int ch, std::uint8_t control, Nanos now);
  void LatchCount(Channel& c, Nanos now);
  void LatchStatus(Channel& c);
  void Load(int ch, std::uint16_t raw, Nanos now);
  static std::uint8_t ReadByte(Channel& c, std::uint16_t word) {
    const auto low = static_cast<std::uint8_t>(word & 0xFF);
    const auto high = static_cast<std::uint8_t>(word >> 8);
    if (c.s.rw == 1) return low;
    if (c.s.rw == 2) return high;
    c.read_high_next = !c.read_high_next;
    return c.read_high_next ? low : high;
  }
  std::uint8_t ReadStatusOrLive(Channel& c, Nanos now);

  Channel channels_[3];
  std::function<void(int, std::uint16_t)> count_listener_;
};

}  // namespace sim
