// The I/O card's 8254 counter/timer, its channels clocked by signals and
// their counts computed from virtual time when they are read.
#pragma once

#include <array>
#include <cstdint>

#include "sim/observers.h"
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

// A channel programmed (count frozen) or loaded (count starts), with the
// count it holds from then on.
struct CountSet {
  int channel = 0;
  std::uint16_t count = 0;
};

class Pit8254Model {
 public:
  // clocks[ch]: the signal at channel ch's clock input, or null.
  explicit Pit8254Model(const std::array<const Signal*, 3>& clocks);

  // A counter's port (channel 0..2) and the control word's; the control
  // register cannot be read. Inline: a latch command and the reads of the
  // latched count are the program's every look at the counter.
  // now() gives the time, asked only for a live count.
  template <typename Now>
  std::uint8_t ReadCounter(int channel, const Now& now) {
    Channel& c = channels_[channel];
    if (c.next < c.end) [[likely]] return c.out[c.next++];
    return ReadLive(c, now());
  }
  void WriteCounter(int channel, std::uint8_t value, Nanos now);
  void WriteControl(std::uint8_t value, Nanos now) {
    // A latch command, the channel's spelt out so that each latch is
    // worked out at a fixed place.
    if ((value & 0x30) == 0) [[likely]] {
      switch (value >> 6) {
        case 0: return LatchCount(channels_[0], now);
        case 1: return LatchCount(channels_[1], now);
        case 2: return LatchCount(channels_[2], now);
        default: break;
      }
    }
    ProgramOrReadBack(value, now);
  }

  CounterState State(int channel, Nanos now) const;
  int AddCountObserver(Observers<CountSet>::Observer observer) { return count_observers_.Add(std::move(observer)); }
  void RemoveCountObserver(int id) { count_observers_.Remove(id); }

 private:
  struct Channel {
    const Signal* clock = nullptr;
    // clock while a binary count runs on it, else null: the one test
    // before a latch takes the count from the signal.
    const Signal* binary_clock = nullptr;
    CounterState s;  // its latched flags are worked out from out[] below
    std::uint32_t base = 0;          // count (binary value) at base_periods
    std::uint64_t base_periods = 0;  // clock periods at the load
    // base - base_periods, lifted by Signal::kPeriodModulus: the binary
    // count is this plus the periods, in its low 16 bits.
    std::uint64_t offset = 0;
    bool write_high_next = false;
    std::uint8_t pending_low = 0;
    bool read_high_next = false;
    // The bytes the next reads give before the live count: out[next..end).
    // A latched count's bytes start at out[count_at] (1 or 2), in the order
    // they are read; a latched status sits at out[count_at - 1], ahead of
    // them, as the chip gives the status first.
    std::uint8_t out[3] = {};
    std::uint8_t next = 1, end = 1, count_at = 1;

    bool CountLatched() const { return next < end && count_at < end; }
    bool StatusLatched() const { return next < count_at; }
  };
  static std::uint32_t Value(const Channel& c, Nanos now);
  static std::uint16_t Count(const Channel& c, Nanos now);
  void ProgramOrReadBack(std::uint8_t value, Nanos now);
  void Program(int ch, std::uint8_t control, Nanos now);
  void LatchCount(Channel& c, Nanos now) {
    // A second latch before the first is read is ignored, as on the chip.
    if (c.CountLatched()) return;
    // The program's latches: the rest, and their frame, out of line.
    std::uint64_t periods;
    if (c.binary_clock != nullptr && c.binary_clock->QuickPeriods(now, periods)) [[likely]] {
      Latch(c, static_cast<std::uint16_t>(c.offset + periods));
      return;
    }
    LatchNewCount(c, now);
  }
  [[gnu::noinline]] static void LatchNewCount(Channel& c, Nanos now);
  static void Latch(Channel& c, std::uint16_t word) {
    c.s.latch = word;
    // A status latched alone sits at out[0] (next 0), its count after it;
    // with none, the count starts at out[1].
    c.next = c.next != 0;
    c.count_at = 1;
    const auto low = static_cast<std::uint8_t>(word & 0xFF);
    const auto high = static_cast<std::uint8_t>(word >> 8);
    if (c.s.rw == 3 && !c.read_high_next) [[likely]] {
      c.out[1] = low;
      c.out[2] = high;
      c.end = 3;
      return;
    }
    // One byte: the low or high only, or the high byte after a low one was
    // read live. Once the latch is read, the next word starts low again.
    c.out[1] = c.s.rw == 1 ? low : high;
    c.end = 2;
    c.read_high_next = false;
  }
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
  std::uint8_t ReadLive(Channel& c, Nanos now);

  Channel channels_[3];
  Observers<CountSet> count_observers_;
};

}  // namespace sim
