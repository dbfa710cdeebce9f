#include "sim/io_card.h"

namespace sim {

IoCard::IoCard(PortBus& ports, const EventQueue& clock, InterruptDoor& irq,
               std::uint8_t switches_on, std::uint32_t signal_hz)
    : clock_(clock),
      irq_(irq),
      switches_on_(switches_on),
      signal_(signal_hz),
      pit_({nullptr, &signal_, nullptr}) {
  pit_.SetCountListener(
      [this](int channel, std::uint16_t count) { Notify(CardChange::kCounter, count, channel); });
  // 0x301 to 0x303 are not decoded by the card.
  ports.Map(kLedSwitchPort, kLedSwitchPort, this);
  ports.Map(kPpiBase, kPitBase + 3, this);
}

IoCard::~IoCard() = default;

std::uint8_t IoCard::In(std::uint16_t port) {
  if (port == kLedSwitchPort) return static_cast<std::uint8_t>(~switches_on_);
  if (port >= kPitBase) return pit_.In(port - kPitBase, clock_.Now());
  if (port >= kPpiBase) return ppi_.In(port - kPpiBase);
  return 0xFF;
}

void IoCard::Out(std::uint16_t port, std::uint8_t value) {
  if (port == kLedSwitchPort) {
    const bool changed = value != leds_;
    leds_ = value;
    if (changed) Notify(CardChange::kLeds, value);
  } else if (port >= kPitBase) {
    pit_.Out(port - kPitBase, value, clock_.Now());
  } else if (port >= kPpiBase) {
    ppi_.Out(port - kPpiBase, value);
  }
}

void IoCard::PressButton() {
  Notify(CardChange::kButton, 0);
  irq_.RaiseInterrupt(kButtonLine);
}

void IoCard::SetSwitches(std::uint8_t on_mask) {
  if (on_mask == switches_on_) return;
  switches_on_ = on_mask;
  Notify(CardChange::kSwitches, on_mask);
}

void IoCard::SetSwitch(int n, bool on) {
  if (n < 0 || n > 7) return;
  const auto bit = static_cast<std::uint8_t>(1u << n);
  SetSwitches(static_cast<std::uint8_t>(on ? switches_on_ | bit : switches_on_ & ~bit));
}

void IoCard::SetSignalHz(std::uint32_t hz) {
  if (hz == signal_.Hz()) return;
  signal_.SetHz(hz, clock_.Now());
  Notify(CardChange::kSignal, hz);
}

void IoCard::Notify(CardChange::Kind kind, std::uint32_t value, int channel) {
  observers_.Notify(CardChange{kind, clock_.Now(), value, channel});
}

}  // namespace sim
