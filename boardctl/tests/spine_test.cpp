#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/runtime.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/screen.h"
#include "sim/text_windows.h"

namespace {

std::vector<std::string> Lines(sim::Machine& m, const char* title) {
  const TextWindow* w = m.Windows().Find(title);
  return w ? m.Windows().AreaLines(*w) : std::vector<std::string>{};
}

TEST(Spine, StartsThenStopsInOrderOnMainStop) {
  sim::Machine m;
  m.Start(ProgramMain);
  m.RunUntil(sim::kSecond);
  ASSERT_FALSE(m.Ended());
  EXPECT_EQ(Lines(m, " Main: ")[0], "Proces Main startet");
  for (const char* name : {"mainStop", "knapSwitch"})
    EXPECT_NE(m.GetKernel().FindSemaphore(name), nullptr) << name;
  for (const char* name : {"mb_led_op", "mb_vis_op"})
    EXPECT_NE(m.GetKernel().FindMailbox(name), nullptr) << name;

  SignalSemaphore(m.GetKernel().FindSemaphore("mainStop"));
  m.Settle();
  ASSERT_TRUE(m.Ended());
  EXPECT_EQ(m.ExitCode(), 0);
  const std::vector<std::string> main_lines = Lines(m, " Main: ");
  EXPECT_EQ(main_lines[1], "Stop modtaget");
  EXPECT_NE(m.GetScreen().DumpUtf8().find("Program terminated, exit code: 0"),
            std::string::npos);
}

}  // namespace
