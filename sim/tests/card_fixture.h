// A machine whose I/O card is reached over the port bus from the host side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "sim/io_card.h"
#include "sim/machine.h"

class CardFixture : public ::testing::Test {
 protected:
  explicit CardFixture(const sim::MachineConfig& config) : machine(config) {}
  void Out(std::uint16_t port, std::uint8_t value) { machine.Ports().Out(port, value); }
  std::uint8_t In(std::uint16_t port) { return machine.Ports().In(port); }

  sim::Machine machine;
  sim::IoCard& card = machine.Card();
};
