// Runs the program linked in under the recorder through a fixed script and
// leaves the timeline, the dump and the statistics in the folder named on
// the command line. The checks read them back with readers of their own.
//
// The script, in virtual time:
//   1.00 s  "l" Enter          1.10 s  "3" Enter: LED 3 lit
//   1.50 s  button press
//   2.00 s  switch 2 on        2.20 s  button press
//   2.50 s  "l" Enter "3" Enter: LED 3 dark
//   3.00 s  "x" Enter: the program ends
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "trace/tracer.h"

namespace {

namespace fs = std::filesystem;

void Type(sim::Machine& machine, const std::string& keys) {
  for (char c : keys) {
    machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
    machine.RunUntil(machine.Now() + 10 * sim::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR PROGRAM_NAME\n", argv[0]);
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  fs::remove_all(out);
  fs::create_directories(out / "disk");
  fs::current_path(out / "disk");  // the program's log file lands here

  sim::Machine machine;
  trace::Outputs outputs;
  outputs.json_path = (out / "timeline.json").string();
  outputs.vcd_path = (out / "card.vcd").string();
  outputs.stats = true;
  outputs.process_name = argv[2];
  trace::Tracer tracer(machine, outputs);
  std::string error;
  if (!tracer.Open(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  machine.Start(ProgramMain);
  machine.RunUntil(1 * sim::kSecond);
  Type(machine, "l\r");
  machine.RunUntil(1100 * sim::kMillisecond);
  Type(machine, "3\r");
  machine.RunUntil(1500 * sim::kMillisecond);
  machine.Card().PressButton();
  machine.RunUntil(2000 * sim::kMillisecond);
  machine.Card().SetSwitch(2, true);
  machine.RunUntil(2200 * sim::kMillisecond);
  machine.Card().PressButton();
  machine.RunUntil(2500 * sim::kMillisecond);
  Type(machine, "l\r3\r");
  machine.RunUntil(3000 * sim::kMillisecond);
  Type(machine, "x\r");
  machine.RunUntil(4000 * sim::kMillisecond);
  if (!machine.Ended() || machine.ExitCode() != 0) {
    std::fprintf(stderr, "the program did not stop with 0: %s\n", machine.FatalMessage().c_str());
    return 1;
  }

  if (!tracer.Finish(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::ofstream(out / "stats.txt") << tracer.StatisticsText();
  return 0;
}
