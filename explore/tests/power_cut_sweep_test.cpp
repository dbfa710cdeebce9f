// The sweep on small programs of its own: one that keeps its log as the
// program does, and one that loses it at every start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/keyboard.h"
#include "explore/power_cut_sweep.h"
#include "scenario_fixture.h"

namespace {

// As an operator console waits: for keys.
void WaitForEver() {
  KeyboardInit();
  for (;;) KeyboardGetKey();
}

// Two records at start, through the log file.
int Appender() {
  KernelInit(3);
  LogFile log("logfil.txt");
  log.Append(LogEntry("first"));
  log.Append(LogEntry("second"));
  WaitForEver();
  return 0;
}

// The same records, each in one write, with no repair at start; or with
// one that empties a log whose last line is unfinished.
int Careless(bool empty_a_damaged_log) {
  KernelInit(3);
  const std::int64_t size = FileSize("logfil.txt");
  if (empty_a_damaged_log && size > 0) {
    char last = 0;
    FileHandle in = FileOpen("logfil.txt", FileMode::kRead);
    FileSeek(in, size - 1);
    FileRead(in, &last, 1);
    FileClose(in);
    if (last != '\n') FileClose(FileOpen("logfil.txt", FileMode::kTruncate));
  }
  for (const char* text : {"first", "second"}) {
    std::ostringstream record;
    record << LogEntry(text);
    FileHandle out = FileOpen("logfil.txt", FileMode::kAppend);
    FileWrite(out, record.str().data(), static_cast<std::int32_t>(record.str().size()));
    FileClose(out);
  }
  WaitForEver();
  return 0;
}

class Sweep : public ScenarioTest {
 protected:
  std::string Sweeps(const scenario::MainRoutine& main, scenario::SweepFigures* figures, int* code,
                     const std::string& junit = "") {
    WriteFile("s.yaml", "disk:\n  logfil.txt: {records: [old]}\nsteps:\n  - wait: 1s\n");
    std::ostringstream out, err;
    *code = scenario::SweepPowerCuts(Path("s.yaml"), settings_, main, out, err, figures, junit);
    return out.str() + err.str();
  }
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Sweep, EveryByteOfEveryWriteAndNothingLost) {
  scenario::SweepFigures figures;
  int code = -1;
  const std::string said = Sweeps(Appender, &figures, &code);
  EXPECT_EQ(code, 0) << said;
  // Two records of nine lines each; their bytes are the cut points.
  EXPECT_EQ(figures.writes, 18);
  EXPECT_EQ(figures.cut_points, 7 + 8 + 2 * (6 + 4 + 3 + 4 + 4 + 3 + 3 + 3));
  EXPECT_EQ(figures.records_lost, 0);
  EXPECT_NE(said.find(", 0 records lost, 0 with an invariant broken"), std::string::npos) << said;
}

TEST_F(Sweep, FindsACutShortRecordLeftInTheLog) {
  scenario::SweepFigures figures;
  int code = -1;
  const std::string said = Sweeps([] { return Careless(false); }, &figures, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(figures.cut_points, 37 + 38);
  EXPECT_EQ(figures.records_lost, 0);
  EXPECT_GT(figures.breaks, 0);
  EXPECT_NE(said.find("cut in write 1 after 7 of its bytes: the log ends in a record that is not whole"),
            std::string::npos)
      << said;
}

TEST_F(Sweep, FindsRecordsLostAtPowerOn) {
  scenario::SweepFigures figures;
  int code = -1;
  const std::string said = Sweeps([] { return Careless(true); }, &figures, &code);
  EXPECT_EQ(code, 1);
  EXPECT_GT(figures.records_lost, 0);
  // The old record goes with the start of the first one.
  EXPECT_NE(said.find("cut in write 1 after 1 of its bytes: 1 of 1 whole records lost"), std::string::npos)
      << said;
}

// The report has a testcase for every cut point that broke, the ones past
// those printed too, and one for those that held.
TEST_F(Sweep, WritesEachBrokenCutPointToTheJunitReport) {
  for (const bool careless : {false, true}) {
    scenario::SweepFigures figures;
    int code = -1;
    Sweeps([careless] { return careless ? Careless(false) : Appender(); }, &figures, &code, Path("j.xml"));
    const std::string junit = Read("j.xml");
    EXPECT_NE(junit.find("tests=\"" + std::to_string(figures.breaks + 1) + "\" failures=\"" +
                         std::to_string(figures.breaks) + "\""),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("name=\"" + std::to_string(figures.cut_points - figures.breaks) + " of " +
                         std::to_string(figures.cut_points) + " cut points\""),
              std::string::npos)
        << junit;
    if (careless) {
      EXPECT_GT(figures.breaks, 10);
      EXPECT_NE(junit.find("name=\"cut in write 1 after 7 of its bytes\""), std::string::npos) << junit;
    }
  }
  int code = -1;
  scenario::SweepFigures figures;
  const std::string said = Sweeps(Appender, &figures, &code, Path("none/j.xml"));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(figures.cut_points, 0);
  EXPECT_NE(said.find("the JUnit report"), std::string::npos) << said;
}

TEST_F(Sweep, RefusesAScenarioWithPowerCutsOfItsOwn) {
  WriteFile("s.yaml", "steps:\n  - power-cut:\n");
  std::ostringstream out, err;
  EXPECT_EQ(scenario::SweepPowerCuts(Path("s.yaml"), settings_, StandinProgramMain, out, err), 2);
  EXPECT_NE(err.str().find("s.yaml:2: power-cut: the sweep makes the power cuts"), std::string::npos)
      << err.str();
}

}  // namespace

TEST_F(Sweep, ScreenshotsOfTheRunWithoutACutGoWhereAsked) {
  namespace fs = std::filesystem;
  const fs::path cwd = fs::current_path();
  fs::create_directories(Path("out"));
  fs::create_directories(Path("work"));
  fs::current_path(Path("work"));
  settings_.output_dir = Path("out");
  WriteFile("s.yaml", "steps:\n  - wait: 1s\n  - screenshot: shot.png\n");
  std::ostringstream out, err;
  const int code = scenario::SweepPowerCuts(Path("s.yaml"), settings_, Appender, out, err);
  fs::current_path(cwd);
  EXPECT_EQ(code, 0) << out.str() << err.str();
  EXPECT_TRUE(fs::exists(Path("out/shot.png")));
  EXPECT_TRUE(fs::is_empty(Path("work")));
}
