// The port bus on its own: which device answers a port, and what watchers
// are told, with and without watchers attached.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/event_queue.h"
#include "sim/port_bus.h"

namespace {

// Keeps what reached it in a log shared with the watchers, so that the
// order between the two shows.
struct LoggingDevice {
  static std::uint8_t In(void* device, std::uint16_t port) {
    auto& d = *static_cast<LoggingDevice*>(device);
    d.log.push_back(d.name + " in " + std::to_string(port));
    return static_cast<std::uint8_t>(port);
  }
  static void Out(void* device, std::uint16_t port, std::uint8_t value) {
    auto& d = *static_cast<LoggingDevice*>(device);
    d.log.push_back(d.name + " out " + std::to_string(port) + "=" + std::to_string(value));
  }
  sim::PortHandler Handler() { return {this, In, Out}; }

  std::string name;
  std::vector<std::string>& log;
};

class PortBusTest : public ::testing::Test {
 protected:
  void Watch(const std::string& who) {
    ids.push_back(bus.AddObserver([this, who](const sim::PortAccess& a) {
      log.push_back(who + (a.write ? " saw out " : " saw in ") + std::to_string(a.port) + "=" +
                    std::to_string(a.value) + "@" + std::to_string(a.time));
    }));
  }

  sim::EventQueue clock{5};
  sim::PortBus bus{clock};
  std::vector<std::string> log;
  std::vector<int> ids;
  LoggingDevice a{"a", log}, b{"b", log};
};

TEST_F(PortBusTest, PortsGoToTheirLatestClaimAndTheRestFloat) {
  bus.Map(0x40, 0x43, a.Handler());
  bus.Map(0x42, 0x42, b.Handler());
  bus.Map(0x2F0, 0x2F0, sim::PortHandler{});  // claimed, open
  bus.Map(0x1000, 0x1001, b.Handler());                // past the direct table
  EXPECT_EQ(bus.In(0x41), 0x41);
  EXPECT_EQ(bus.In(0x42), 0x42);
  bus.Out(0x1001, 7);
  EXPECT_EQ(bus.In(0x44), 0xFF);
  EXPECT_EQ(bus.In(0x2F0), 0xFF);
  EXPECT_EQ(bus.In(0x2000), 0xFF);
  bus.Out(0x44, 1);
  bus.Out(0x2000, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a in 65", "b in 66", "b out 4097=7"}));
}

// Watchers come and go; the accesses they miss still reach the device, one
// watcher leaving does not silence another, and a claim made while they
// watch holds after they leave.
TEST_F(PortBusTest, WatchersAreToldInOrderWhileTheyWatch) {
  bus.Map(0x40, 0x40, a.Handler());
  bus.Map(0x1000, 0x1000, b.Handler());
  bus.Out(0x40, 1);
  Watch("x");
  Watch("y");
  clock.AdvanceTo(9);
  bus.Out(0x40, 2);
  bus.In(0x1000);
  bus.Map(0x41, 0x41, b.Handler());
  bus.RemoveObserver(ids[0]);
  bus.In(0x40);
  bus.In(0x41);
  bus.RemoveObserver(ids[1]);
  bus.Out(0x40, 3);
  bus.In(0x1000);
  bus.In(0x41);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "a out 64=1",
                     "x saw out 64=2@9", "y saw out 64=2@9", "a out 64=2",
                     "b in 4096", "x saw in 4096=0@9", "y saw in 4096=0@9",
                     "a in 64", "y saw in 64=64@9",
                     "b in 65", "y saw in 65=65@9",
                     "a out 64=3", "b in 4096", "b in 65"}));
}

}  // namespace
