/*
 * Picks one switch's bit out of the port byte, inverting it.
 */
#include "board/switch_port.h"

#include "board/bit_mask.h"
#include "platform/ports.h"

int SwitchPort::IsOn(std::uint8_t n) const {
  const std::uint8_t bank = PortIn(0x300);
  return (bank & BitMask(n)) == 0 ? 1 : 0;
}
