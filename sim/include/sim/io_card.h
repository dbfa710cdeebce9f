// The I/O card at ports 0x300 to 0x30B, and its push-button on IRQ 5.
//
//   0x300         LEDs (written, active-low) and switches (read, on = 0)
//   0x304-0x307   8255 parallel ports A, B, C and control
//   0x308-0x30B   8254 counters 0, 1, 2 and control
//
// On this card the 8254's channel 1 is wired to the external signal and
// counts it upward: after a load it adds one per signal period to the loaded
// count, wrapping at 65536 (10000 in BCD), whatever mode it was given. The
// frequency task's arithmetic is written for that. Channels 0 and 2 have no
// clock and hold whatever count they were given.
//
// Counts are computed from virtual time when they are asked for; the signal
// schedules no events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/machine.h"

namespace sim {

// The signal at the card's counter input: a square wave counted in whole
// periods. Changing the frequency keeps the phase, so the count is
// continuous across the change.
class Signal {
 public:
  // Period counts wrap at this; both 65536 and 10000 divide it, so a binary
  // or BCD counter can take differences of them.
  static constexpr std::uint64_t kPeriodModulus = 65536ull * 625ull;

  explicit Signal(std::uint32_t hz) : hz_(hz) {}
  std::uint32_t Hz() const { return hz_; }
  void SetHz(std::uint32_t hz, Nanos now);
  // Periods completed since power-on, modulo kPeriodModulus.
  std::uint64_t Periods(Nanos now) const;

 private:
  // Phase in Hz x ns: one period is 1e9.
  std::uint64_t PhaseAt(Nanos now) const;

  std::uint32_t hz_;
  Nanos anchor_ = 0;
  std::uint64_t phase_ = 0;  // at anchor_, modulo kPeriodModulus periods
};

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

class Pit8254 {
 public:
  // clocks[ch]: the signal at channel ch's clock input, or null.
  explicit Pit8254(const std::array<const Signal*, 3>& clocks);

  // reg 0..2 a counter, 3 the control word.
  std::uint8_t In(int reg, Nanos now);
  void Out(int reg, std::uint8_t value, Nanos now);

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
  void Program(int ch, std::uint8_t control, Nanos now);
  void LatchCount(Channel& c, Nanos now);
  void LatchStatus(Channel& c);
  void Load(int ch, std::uint16_t raw, Nanos now);
  std::uint8_t ReadByte(Channel& c, std::uint16_t word);

  Channel channels_[3];
  std::function<void(int, std::uint16_t)> count_listener_;
};

class Ppi8255 {
 public:
  // reg 0..2 ports A, B, C, 3 the control word.
  std::uint8_t In(int reg) const;
  void Out(int reg, std::uint8_t value);

  std::uint8_t Control() const { return control_; }
  // The output latch of port 0..2, driven on its output bits only.
  std::uint8_t Latch(int port) const { return latch_[port]; }
  // Bits of port 0..2 that are inputs.
  std::uint8_t InputBits(int port) const;

 private:
  std::uint8_t control_ = 0x9B;  // after reset: mode 0, all inputs
  std::uint8_t latch_[3] = {};
};

// One change the card's front panel shows, for a waveform recorder.
struct CardChange {
  enum Kind {
    kLeds,      // value: the LED byte as written (active-low)
    kSwitches,  // value: on-mask
    kButton,    // a press
    kSignal,    // value: Hz
    kCounter,   // channel: 0..2; value: the count it holds or starts from
  };
  Kind kind;
  Nanos time;
  std::uint32_t value = 0;
  int channel = -1;
};

class IoCard : public PortDevice {
 public:
  static constexpr std::uint16_t kLedSwitchPort = 0x300;
  static constexpr std::uint16_t kPpiBase = 0x304;
  static constexpr std::uint16_t kPitBase = 0x308;
  static constexpr int kButtonLine = 5;
  static constexpr int kSignalChannel = 1;

  IoCard(Machine& machine, const MachineConfig& config);
  ~IoCard() override;

  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

  // Backend for front ends and scenarios; the program never calls these.
  // A press is a rising edge on IRQ 5.
  void PressButton();
  // Bit n set: switch n on.
  void SetSwitches(std::uint8_t on_mask);
  void SetSwitch(int n, bool on);
  std::uint8_t Switches() const { return switches_on_; }
  void SetSignalHz(std::uint32_t hz);
  std::uint32_t SignalHz() const { return signal_.Hz(); }
  // The LED byte as last written, active-low.
  std::uint8_t Leds() const { return leds_; }
  // Bit n set: LED n lit.
  std::uint8_t LitMask() const { return static_cast<std::uint8_t>(~leds_); }
  CounterState Counter(int channel) const { return pit_.State(channel, machine_.Now()); }
  const Ppi8255& Ppi() const { return ppi_; }

  void SetObserver(std::function<void(const CardChange&)> observer) { observer_ = std::move(observer); }
  // Observers beside that one, each until removed by the id it was given.
  int AddObserver(std::function<void(const CardChange&)> observer) {
    more_observers_.emplace_back(++last_observer_, std::move(observer));
    return last_observer_;
  }
  void RemoveObserver(int id) {
    std::erase_if(more_observers_, [id](const auto& o) { return o.first == id; });
  }

 private:
  void Notify(CardChange::Kind kind, std::uint32_t value, int channel = -1);

  Machine& machine_;
  std::uint8_t leds_ = 0xFF;
  std::uint8_t switches_on_;
  Signal signal_;
  Pit8254 pit_;
  Ppi8255 ppi_;
  std::function<void(const CardChange&)> observer_;
  std::vector<std::pair<int, std::function<void(const CardChange&)>>> more_observers_;
  int last_observer_ = 0;
};

}  // namespace sim
