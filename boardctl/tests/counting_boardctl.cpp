// boardctl, counting its power-ons in statics of three kinds: a plain
// global, a function-local static and a static member. A board whose
// program starts as a fresh process would sees 1 in each and is boardctl
// from there on; one that kept another board's statics says so and stops
// before boardctl's start-up, which every check of boardctl's screen sees.
#include "platform/platform.h"
#include "tasking/startup.h"

int BoardctlMain();

int g_power_ons = 0;

struct PowerOns {
  static int seen;
};
int PowerOns::seen = 0;

namespace {

int& LocalPowerOns() {
  static int n = 0;
  return n;
}

}  // namespace

int ProgramMain() {
  const int global = ++g_power_ons;
  const int member = ++PowerOns::seen;
  const int local = ++LocalPowerOns();
  if (global != 1 || member != 1 || local != 1) {
    StartKernelAndConsole();
    WindowHandle window = WindowOpen(5, 5, 60, 8, 500, 7, " Statics: ");
    WindowPrintf(window, "kept from another board: %d %d %d\n", global, member, local);
    return 1;
  }
  return BoardctlMain();
}
