/*
 * Ties the simulated card's I/O ports to its parts: LEDs, switches, an 8255, an 8254 and a button
 * that raises interrupts. The constructor maps static handlers together with a pointer to the
 * card, so the card must stay at its address while the ports are in use. Each handler casts that
 * pointer back and passes the access on, adding the current virtual time for the counters. Changes
 * made by the program or from outside reach the observers through Notify, stamped with that same
 * clock.
 */
#include "sim/io_card.h"

#include <algorithm>

#include "sim/random.h"

namespace sim {

// Edge times count from the press, in ascending order, and the first is 0.
std::vector<Nanos> Bounce::Edges() const {
  switch (kind) {
    case kNone:
      break;
    case kPattern:
      return {0, 250 * kMicrosecond, 700 * kMicrosecond, 1400 * kMicrosecond,
              2600 * kMicrosecond};
    case kSeeded: {
      Random random(seed);
      std::vector<Nanos> edges{0};
      const std::int64_t more = random.Between(1, 5);
      for (std::int64_t i = 0; i < more; ++i) {
        // Drawn in whole microseconds up to 5000, which is 5 ms. The lower bound of 1 keeps the
        // edge at 0 unique, but later edges may coincide.
        edges.push_back(random.Between(1, 5 * kMillisecond / kMicrosecond) * kMicrosecond);
      }
      std::sort(edges.begin(), edges.end());
      return edges;
    }
  }
  return {0};
}

// Only counter 1 is clocked by the signal; without a clock, counters 0 and 2 stand still at their
// base value.
IoCard::IoCard(PortBus& ports, EventQueue& clock, InterruptDoor& irq,
               std::uint8_t switches_on, std::uint32_t signal_hz)
    : clock_(clock),
      irq_(irq),
      switches_on_(switches_on),
      signal_(signal_hz),
      pit_({nullptr, &signal_, nullptr}) {
  pit_.AddCountObserver([this](const CountSet& set) { Notify(CardChange::kCounter, set.count, set.channel); });
  // 0x301 to 0x303 are not decoded by the card.
  ports.Map(kLedSwitchPort, kLedSwitchPort, PortHandler{this, LedSwitchIn, LedSwitchOut});
  ports.Map(kPpiBase, kPpiBase + 3, PortHandler{this, PpiIn, PpiOut});
  ports.Map(kPitBase, kPitBase, PortHandler{this, CounterIn<0>, CounterOut<0>});
  ports.Map(kPitBase + 1, kPitBase + 1, PortHandler{this, CounterIn<1>, CounterOut<1>});
  ports.Map(kPitBase + 2, kPitBase + 2, PortHandler{this, CounterIn<2>, CounterOut<2>});
  // The control register cannot be read.
  ports.Map(kPitBase + 3, kPitBase + 3, PortHandler{this, PortHandler::OpenIn, PitControlOut});
}

IoCard::~IoCard() = default;

std::uint8_t IoCard::LedSwitchIn(void* card, std::uint16_t) {
  // Switches read active low: with 0x05 on, the port gives 0xFA.
  return static_cast<std::uint8_t>(~static_cast<IoCard*>(card)->switches_on_);
}

void IoCard::LedSwitchOut(void* card, std::uint16_t, std::uint8_t value) {
  IoCard& c = *static_cast<IoCard*>(card);
  const bool changed = value != c.leds_;
  c.leds_ = value;
  if (changed) c.Notify(CardChange::kLeds, value);
}

std::uint8_t IoCard::PpiIn(void* card, std::uint16_t port) {
  return static_cast<IoCard*>(card)->ppi_.In(port - kPpiBase);
}

void IoCard::PpiOut(void* card, std::uint16_t port, std::uint8_t value) {
  static_cast<IoCard*>(card)->ppi_.Out(port - kPpiBase, value);
}

template <int kChannel>
std::uint8_t IoCard::CounterIn(void* card, std::uint16_t) {
  IoCard& c = *static_cast<IoCard*>(card);
  return c.pit_.ReadCounter(kChannel, [&c] { return c.clock_.Now(); });
}

template <int kChannel>
void IoCard::CounterOut(void* card, std::uint16_t, std::uint8_t value) {
  IoCard& c = *static_cast<IoCard*>(card);
  // With both bytes selected, the first write only stores the low byte: 0x34, then 0x12, loads
  // 0x1234.
  c.pit_.WriteCounter(kChannel, value, c.clock_.Now());
}

void IoCard::PitControlOut(void* card, std::uint16_t, std::uint8_t value) {
  IoCard& c = *static_cast<IoCard*>(card);
  c.pit_.WriteControl(value, c.clock_.Now());
}

// Observers hear of the press before its first interrupt, which is raised within this call. Later
// edges wait in the event queue and hold the card's pointer, so the card must outlive them.
void IoCard::PressButton(const Bounce& bounce) {
  CardChange change{CardChange::kButton, clock_.Now()};
  change.bounce = bounce;
  Notify(change);
  for (Nanos edge : bounce.Edges()) {
    if (edge == 0) {
      irq_.RaiseInterrupt(kButtonLine);
    } else {
      clock_.After(edge, [this] { irq_.RaiseInterrupt(kButtonLine); });
    }
  }
}

void IoCard::SetSwitches(std::uint8_t on_mask) {
  if (on_mask == switches_on_) return;
  switches_on_ = on_mask;
  Notify(CardChange::kSwitches, on_mask);
}

void IoCard::SetSwitch(int n, bool on) {
  if (n < 0 || n > 7) return;
  const auto bit = static_cast<std::uint8_t>(1u << n);
  // For n = 2 the bit is 0x04, so switching it off turns 0x05 into 0x01.
  SetSwitches(static_cast<std::uint8_t>(on ? switches_on_ | bit : switches_on_ & ~bit));
}

void IoCard::SetSignalHz(std::uint32_t hz) {
  if (hz == signal_.Hz()) return;
  // The signal settles its phase at the old rate up to now, so periods already counted stand.
  signal_.SetHz(hz, clock_.Now());
  Notify(CardChange::kSignal, hz);
}

void IoCard::SetSignalJitter(const Jitter& jitter) {
  if (jitter == signal_.Jitter()) return;
  signal_.SetJitter(jitter, clock_.Now());
  CardChange change{CardChange::kSignal, clock_.Now(), signal_.Hz()};
  change.jitter = jitter;
  Notify(change);
}

void IoCard::Notify(CardChange change) { observers_.Notify(change); }

void IoCard::Notify(CardChange::Kind kind, std::uint32_t value, int channel) {
  CardChange change{kind, clock_.Now(), value, channel};
  // A change of rate alone still reports the jitter in force.
  if (kind == CardChange::kSignal) change.jitter = signal_.Jitter();
  Notify(change);
}

}  // namespace sim
