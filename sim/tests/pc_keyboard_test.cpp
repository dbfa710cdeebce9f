#include <string>
#include <vector>

#include "pc_fixture.h"
#include "platform/ports.h"
#include "sim/port_probe.h"

namespace pc_test {
namespace {

TEST_F(PcTest, ControllerHoldsBytesInOrderAndShowsThemInItsStatus) {
  sim::PortBus& ports = machine.Ports();
  EXPECT_EQ(ports.In(0x64) & 1, 0);
  machine.Keyboard().TypeScanCodes({0xE0, 0x1D});
  EXPECT_EQ(ports.In(0x64), 0x21);  // a scan code waits
  EXPECT_EQ(ports.In(0x60), 0xE0);
  EXPECT_EQ(ports.In(0x60), 0x1D);
  machine.Keyboard().TypeChar('a');
  machine.Keyboard().TypeScan(0x3B);
  EXPECT_EQ(machine.Keyboard().Waiting(), 3u);
  EXPECT_EQ(ports.In(0x64), 0x01);
  EXPECT_EQ(ports.In(0x64) & 1, 1);
  EXPECT_EQ(ports.In(0x60), 'a');
  EXPECT_EQ(ports.In(0x60), 0);
  EXPECT_EQ(ports.In(0x64) & 1, 1);
  EXPECT_EQ(ports.In(0x60), 0x3B);
  EXPECT_EQ(ports.In(0x64) & 1, 0);
  // An empty controller keeps showing its last byte.
  EXPECT_EQ(ports.In(0x60), 0x3B);
}

// The test's own routine on IRQ 1, reading one byte per interrupt.
std::vector<int> g_taken;
void TakeOneByte() {
  g_taken.push_back(PortIn(0x60));
  EndOfInterrupt(1);
}

TEST_F(PcTest, ControllerRaisesTheLineAgainForEveryByteLeft) {
  g_taken.clear();
  Run([] { HookIrq(1, TakeOneByte); });
  // Typed while the line is masked: one request stands for all three.
  Type("xyz");
  EXPECT_TRUE(g_taken.empty());
  machine.Ports().Out(0x21, machine.Ports().In(0x21) & ~0x02);
  machine.Settle();
  EXPECT_EQ(g_taken, (std::vector<int>{'x', 'y', 'z'}));
  EXPECT_EQ(machine.Keyboard().Waiting(), 0u);
}

// The driver's buffer: a task reads every key with KeyboardGetKey.
class KeyboardDriverTest : public PcTest {
 protected:
  void StartReader() {
    Run([this] {
      KeyboardInit();
      for (;;) keys_.push_back(KeyboardGetKey());
    });
  }
  // Types all of keys before the reader can run.
  void TypeBurst(const std::string& keys) {
    for (char c : keys) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
  }
  std::vector<int> keys_;
};

std::vector<int> Codes(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(KeyboardDriverTest, KeepsSixteenUnreadBytesAndLosesTheRest) {
  StartReader();
  TypeBurst("ABCDEFGHIJKLMNOPQRST");
  machine.Settle();
  EXPECT_EQ(keys_, Codes("ABCDEFGHIJKLMNOP"));
  Type("z");
  EXPECT_EQ(keys_, Codes("ABCDEFGHIJKLMNOPz"));
}

TEST_F(KeyboardDriverTest, TwoByteKeyIsKeptOrLostWhole) {
  StartReader();
  // Room for one byte only: the scan key goes, the next plain key fits.
  TypeBurst("abcdefghijklmno");
  machine.Keyboard().TypeScan(0x3B);
  TypeBurst("!");
  machine.Settle();
  EXPECT_EQ(keys_, Codes("abcdefghijklmno!"));

  keys_.clear();
  // Room for exactly two: the scan key fits, nothing after it does.
  TypeBurst("abcdefghijklmn");
  machine.Keyboard().TypeScan(0x3B);
  TypeBurst("!");
  machine.Settle();
  std::vector<int> expected = Codes("abcdefghijklmn");
  expected.push_back(0);
  expected.push_back(0x3B);
  EXPECT_EQ(keys_, expected);
}

TEST_F(KeyboardDriverTest, ReaderGetsKeysTypedOneAtATime) {
  StartReader();
  Type("a");
  machine.Keyboard().TypeScan(0x48);
  Type("\r");
  EXPECT_EQ(keys_, (std::vector<int>{'a', 0, 0x48, 13}));
}

// Shift, Ctrl, Alt, the locks and Pause give no byte and take no room in
// the ring, whatever their prefixes, even when it is nearly full.
TEST_F(KeyboardDriverTest, KeysWithoutABytePassTheRingBy) {
  StartReader();
  TypeBurst("abcdefghijklmno");
  machine.Keyboard().TypeScanCodes({0x2A, 0xE0, 0x1D, 0x38, 0x3A, 0xBA, 0xE1, 0x1D, 0x45, 0xE1,
                                    0x9D, 0xC5, 0xB8, 0xE0, 0x9D, 0xAA});
  TypeBurst("!");
  machine.Settle();
  EXPECT_EQ(keys_, Codes("abcdefghijklmno!"));
  EXPECT_EQ(machine.KeyboardDriver().held, 0);
}

TEST_F(KeyboardDriverTest, HeldKeysFollowTheirMakeAndBreakCodes) {
  using D = sim::KeyboardDriverState;
  StartReader();
  const sim::KeyboardDriverState& d = machine.KeyboardDriver();
  const struct {
    std::vector<std::uint8_t> codes;
    std::uint16_t held;
  } steps[] = {
      {{0x2A}, D::kLeftShift},
      {{0x36}, D::kLeftShift | D::kRightShift},
      {{0xAA}, D::kRightShift},
      {{0xE0, 0x1D}, D::kRightShift | D::kRightCtrl},
      {{0x1D, 0xE0, 0x38}, D::kRightShift | D::kRightCtrl | D::kLeftCtrl | D::kRightAlt},
      {{0x9D, 0xB6, 0xE0, 0xB8}, D::kRightCtrl},
      {{0x38, 0xE0, 0x9D}, D::kLeftAlt},
      {{0xB8}, 0},
  };
  for (const auto& step : steps) {
    machine.Keyboard().TypeScanCodes(step.codes);
    machine.Settle();
    EXPECT_EQ(d.held, step.held) << int{step.codes[0]};
  }
  EXPECT_TRUE(keys_.empty());
}

// A lock changes when it goes down, not while it repeats or comes up, and
// the keyboard is told its lights; the 45 inside Pause is not Num Lock.
TEST_F(KeyboardDriverTest, LocksToggleOnTheirMakeAndSetTheLights) {
  sim::PortProbe probe(machine.Ports());
  StartReader();
  const sim::KeyboardDriverState& d = machine.KeyboardDriver();
  machine.Keyboard().TypeScanCodes({0x3A, 0x3A, 0x3A, 0xBA});
  machine.Settle();
  EXPECT_EQ(d.locks, 4);
  machine.Keyboard().TypeScanCodes({0x45, 0xC5, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x46, 0xC6});
  machine.Settle();
  EXPECT_EQ(d.locks, 7);
  machine.Keyboard().TypeScanCodes({0x3A, 0xBA});
  machine.Settle();
  EXPECT_EQ(d.locks, 3);
  EXPECT_EQ(probe.Writes(0x60), (std::vector<std::uint8_t>{0xED, 4, 0xED, 6, 0xED, 7, 0xED, 3}));
  EXPECT_TRUE(keys_.empty());
}

TEST_F(PcTest, MouseInitTakesItsDefaultsAndTouchesNothing) {
  Run([] {
    KeyboardInit();
    MouseInit(-1, 12, 0, 5, 5);
  });
  ASSERT_TRUE(machine.KeyboardDriver().mouse.has_value());
  const sim::MouseSettings& m = *machine.KeyboardDriver().mouse;
  EXPECT_EQ(m.port, -1);
  EXPECT_EQ(m.line, 12);
  EXPECT_EQ(m.double_click_ms, 300);
  EXPECT_EQ(m.x_factor, 5);
  EXPECT_EQ(m.y_factor, 5);
  EXPECT_TRUE(machine.Pic().Masked(12));
  EXPECT_FALSE(machine.Pic().Masked(1));
}

}  // namespace
}  // namespace pc_test
