#include "sim/pit8254.h"

#include <algorithm>

namespace sim {

namespace {

// The count element's bits as a number in the channel's counting base.
std::uint32_t Decode(const CounterState& s, std::uint16_t raw) {
  if (!s.bcd) return raw;
  const std::uint32_t value =
      (raw >> 12) * 1000 + ((raw >> 8) & 0xF) * 100 + ((raw >> 4) & 0xF) * 10 + (raw & 0xF);
  return value % 10000;
}

std::uint16_t Encode(const CounterState& s, std::uint32_t value) {
  if (!s.bcd) return static_cast<std::uint16_t>(value);
  return static_cast<std::uint16_t>((value / 1000) << 12 | (value / 100 % 10) << 8 |
                                    (value / 10 % 10) << 4 | value % 10);
}

}  // namespace

Pit8254Model::Pit8254Model(const std::array<const Signal*, 3>& clocks) {
  for (int ch = 0; ch < 3; ++ch) channels_[ch].clock = clocks[ch];
}

std::uint32_t Pit8254Model::Value(const Channel& c, Nanos now) {
  if (!c.s.running || c.clock == nullptr) return c.base;
  // The periods since the load, give or take one kPeriodModulus, which
  // both wraps below divide.
  const std::uint64_t value = c.offset + c.clock->Periods(now);
  // A binary count wraps at 65536, a BCD one at 10000.
  return static_cast<std::uint32_t>(c.s.bcd ? value % 10000 : value & 0xFFFF);
}

std::uint16_t Pit8254Model::Count(const Channel& c, Nanos now) { return Encode(c.s, Value(c, now)); }

void Pit8254Model::Program(int ch, std::uint8_t control, Nanos now) {
  Channel& c = channels_[ch];
  // The count element keeps its bits; a new base reads them anew.
  const std::uint16_t raw = Count(c, now);
  c.s.rw = (control >> 4) & 3;
  const int mode = (control >> 1) & 7;
  c.s.mode = mode > 5 ? mode - 4 : mode;  // 6 and 7 are modes 2 and 3
  c.s.bcd = (control & 1) != 0;
  c.s.running = false;
  c.s.null_count = true;
  c.binary_clock = nullptr;
  c.next = c.end = c.count_at = 1;  // no latch
  c.base = Decode(c.s, raw);
  c.write_high_next = false;
  c.read_high_next = false;
  if (!count_observers_.Empty()) count_observers_.Notify({ch, Count(c, now)});
}

void Pit8254Model::LatchNewCount(Channel& c, Nanos now) { Latch(c, Count(c, now)); }

void Pit8254Model::LatchStatus(Channel& c) {
  if (c.StatusLatched()) return;
  // OUT is not modelled; the status shows it low.
  c.s.status = static_cast<std::uint8_t>((c.s.null_count ? 0x40 : 0) | c.s.rw << 4 |
                                         c.s.mode << 1 | (c.s.bcd ? 1 : 0));
  if (c.CountLatched()) {
    // Ahead of the count's bytes still to read.
    c.count_at = std::max(c.next, c.count_at);
    c.next = static_cast<std::uint8_t>(c.count_at - 1);
  } else {
    c.next = 0;
    c.end = c.count_at = 1;
  }
  c.out[c.next] = c.s.status;
}

void Pit8254Model::Load(int ch, std::uint16_t raw, Nanos now) {
  Channel& c = channels_[ch];
  c.s.loaded = raw;
  c.base = Decode(c.s, raw);
  c.base_periods = c.clock != nullptr ? c.clock->Periods(now) : 0;
  c.offset = c.base + Signal::kPeriodModulus - c.base_periods;
  c.s.running = true;
  c.s.null_count = false;
  c.binary_clock = c.s.bcd ? nullptr : c.clock;
  if (!count_observers_.Empty()) count_observers_.Notify({ch, Count(c, now)});
}

std::uint8_t Pit8254Model::ReadLive(Channel& c, Nanos now) { return ReadByte(c, Count(c, now)); }

void Pit8254Model::ProgramOrReadBack(std::uint8_t value, Nanos now) {
  const int sc = value >> 6;
  if (sc != 3) {
    Program(sc, value, now);
    return;
  }
  // Read-back: bit 5 low latches the counts, bit 4 low the status.
  for (int ch = 0; ch < 3; ++ch) {
    if ((value & (2 << ch)) == 0) continue;
    if ((value & 0x20) == 0) LatchCount(channels_[ch], now);
    if ((value & 0x10) == 0) LatchStatus(channels_[ch]);
  }
}

void Pit8254Model::WriteCounter(int channel, std::uint8_t value, Nanos now) {
  Channel& c = channels_[channel];
  switch (c.s.rw) {
    case 1:
      Load(channel, value, now);
      break;
    case 2:
      Load(channel, static_cast<std::uint16_t>(value << 8), now);
      break;
    default:
      if (!c.write_high_next) {
        c.pending_low = value;
        c.write_high_next = true;
        c.s.null_count = true;
      } else {
        c.write_high_next = false;
        Load(channel, static_cast<std::uint16_t>(c.pending_low | value << 8), now);
      }
      break;
  }
}

CounterState Pit8254Model::State(int channel, Nanos now) const {
  const Channel& c = channels_[channel];
  CounterState s = c.s;
  s.count = Count(c, now);
  s.count_latched = c.CountLatched();
  s.status_latched = c.StatusLatched();
  return s;
}

}  // namespace sim
