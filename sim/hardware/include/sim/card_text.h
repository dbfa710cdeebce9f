// The I/O card's settings as users write them, on the command line and in
// scenarios: switches as eight characters, switch 0 first, 1 = on; a signal
// frequency with a unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// "10000000" -> bit 0 set. Exactly eight of '0' and '1'.
std::optional<std::uint8_t> ParseSwitchBits(std::string_view text);
std::string FormatSwitchBits(std::uint8_t on_mask);

// "100kHz", "250 kHz", "1MHz", "1Hz", "2500", "0": whole hertz, at most
// 10 MHz. The unit (Hz, kHz, MHz, in any case) defaults to Hz.
std::optional<std::uint32_t> ParseFrequency(std::string_view text);
// What ParseFrequency takes, for the messages that turn a value down.
inline constexpr const char* kFrequencyForms =
    "a frequency up to 10 MHz in Hz, kHz or MHz (Hz without a unit), e.g. 100kHz, 1MHz, 2500, or 0 for none";
// "100 kHz", "1 Hz", "0 Hz", "2.5 kHz".
std::string FormatFrequency(std::uint32_t hz);

}  // namespace sim
