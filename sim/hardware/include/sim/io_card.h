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

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/event_queue.h"
#include "sim/interrupts.h"
#include "sim/observers.h"
#include "sim/pit8254.h"
#include "sim/port_bus.h"
#include "sim/ppi8255.h"
#include "sim/signal.h"

namespace sim {

// Contact bounce: the rising edges one press of the push-button gives, as
// times after the first. No bounce is the one edge at 0.
struct Bounce {
  enum Kind { kNone, kPattern, kSeeded } kind = kNone;
  std::uint32_t seed = 0;  // kSeeded
  bool operator==(const Bounce&) const = default;
  // kPattern: five edges within 3 ms, the same each time; kSeeded: two to
  // six within 5 ms, drawn from the seed.
  std::vector<Nanos> Edges() const;
};

// One change the card's front panel shows, for a waveform recorder.
struct CardChange {
  enum Kind {
    kLeds,      // value: the LED byte as written (active-low)
    kSwitches,  // value: on-mask
    kButton,    // a press; bounce says how it bounced
    kSignal,    // value: Hz; jitter: its wander
    kCounter,   // channel: 0..2; value: the count it holds or starts from
  };
  Kind kind;
  Nanos time;
  std::uint32_t value = 0;
  int channel = -1;
  Bounce bounce = {};
  Jitter jitter = {};
};

class IoCard {
 public:
  static constexpr std::uint16_t kLedSwitchPort = 0x300;
  static constexpr std::uint16_t kPpiBase = 0x304;
  static constexpr std::uint16_t kPitBase = 0x308;
  static constexpr int kButtonLine = 5;
  static constexpr int kSignalChannel = 1;

  // clock: virtual time; irq: where the button's line goes.
  IoCard(PortBus& ports, EventQueue& clock, InterruptDoor& irq, std::uint8_t switches_on,
         std::uint32_t signal_hz);
  ~IoCard();
  IoCard(const IoCard&) = delete;
  IoCard& operator=(const IoCard&) = delete;

  // Backend for front ends and scenarios; the program never calls these.
  // A press is a rising edge on IRQ 5, or a few as the contact bounces.
  void PressButton(const Bounce& bounce = {});
  // Bit n set: switch n on.
  void SetSwitches(std::uint8_t on_mask);
  void SetSwitch(int n, bool on);
  std::uint8_t Switches() const { return switches_on_; }
  void SetSignalHz(std::uint32_t hz);
  std::uint32_t SignalHz() const { return signal_.Hz(); }
  void SetSignalJitter(const Jitter& jitter);
  const Jitter& SignalJitter() const { return signal_.Jitter(); }
  // The LED byte as last written, active-low.
  std::uint8_t Leds() const { return leds_; }
  // Bit n set: LED n lit.
  std::uint8_t LitMask() const { return static_cast<std::uint8_t>(~leds_); }
  CounterState Counter(int channel) const { return pit_.State(channel, clock_.Now()); }
  const Ppi8255Model& Ppi() const { return ppi_; }

  // Told of every change on the front panel.
  int AddObserver(Observers<CardChange>::Observer observer) {
    return observers_.Add(std::move(observer));
  }
  void RemoveObserver(int id) { observers_.Remove(id); }

 private:
  // The bus calls these, one pair per kind of port.
  static std::uint8_t LedSwitchIn(void* card, std::uint16_t port);
  static void LedSwitchOut(void* card, std::uint16_t port, std::uint8_t value);
  static std::uint8_t PpiIn(void* card, std::uint16_t port);
  static void PpiOut(void* card, std::uint16_t port, std::uint8_t value);
  // One pair per channel, so that a read need not work out which.
  template <int kChannel>
  static std::uint8_t CounterIn(void* card, std::uint16_t port);
  template <int kChannel>
  static void CounterOut(void* card, std::uint16_t port, std::uint8_t value);
  static void PitControlOut(void* card, std::uint16_t port, std::uint8_t value);

  void Notify(CardChange change);
  void Notify(CardChange::Kind kind, std::uint32_t value, int channel = -1);

  EventQueue& clock_;
  InterruptDoor& irq_;
  std::uint8_t leds_ = 0xFF;
  std::uint8_t switches_on_;
  Signal signal_;
  Pit8254Model pit_;
  Ppi8255Model ppi_;
  Observers<CardChange> observers_;
};

}  // namespace sim
