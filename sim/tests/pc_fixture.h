// A machine whose program is a lambda, for the screen, window and keyboard
// tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "platform/keyboard.h"
#include "platform/windows.h"
#include "sim/cp437.h"
#include "sim/keyboard.h"
#include "sim/keyboard_driver.h"
#include "sim/machine.h"
#include "sim/screen.h"
#include "sim/text_windows.h"

namespace pc_test {

class PcTest : public ::testing::Test {
 protected:
  // body runs in the task "Proc_Test" (priority 4) over a main task that
  // never ends, so the screen stays as the task leaves it and a fatal error
  // names that task.
  void Run(std::function<void()> body) {
    body_ = std::move(body);
    machine.Start([this] {
      KernelInit(3);
      SpawnTask([](void* p) { (*static_cast<std::function<void()>*>(p))(); }, 4, 0,
                0, &body_, "Proc_Test");
      WaitSemaphore(NewSemaphore(kCountingSemaphore, 0, 0, "never"));
      return 0;
    });
    machine.Settle();
  }

  void Type(std::string_view keys) {
    for (char c : keys) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
    machine.Settle();
  }

  std::vector<std::string> Lines(const char* title) {
    const TextWindow* w = machine.Windows().Find(title);
    if (w == nullptr) return {"no window " + std::string(title)};
    return machine.Windows().AreaLines(*w);
  }

  // Screen columns first..last of a row as glyphs.
  std::string Glyphs(int row, int first, int last) {
    std::string out;
    for (int col = first; col <= last; ++col) out += sim::Cp437ToUtf8(machine.Screen().At(col, row).ch);
    return out;
  }

  void ExpectFatal(std::string_view text) {
    EXPECT_TRUE(machine.Ended());
    EXPECT_EQ(machine.ExitCode(), 1);
    EXPECT_NE(machine.FatalMessage().find(text), std::string::npos) << machine.FatalMessage();
    EXPECT_NE(machine.FatalMessage().find("Proc_Test"), std::string::npos)
        << machine.FatalMessage();
  }

  sim::Machine machine;

 private:
  std::function<void()> body_;
};

}  // namespace pc_test
