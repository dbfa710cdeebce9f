/*
 * Runs scenario files through scenario::RunFiles and command lines through host::ParseOptions, and
 * checks exit codes, report texts and the JUnit file. The fixture writes one file that passes, one
 * whose check fails and one that does not parse; tests add their own where they need more. A run
 * clears the two shared streams first, so the checks after it see that run's output alone and must
 * come before the next run.
 */
#include <gmock/gmock.h>

#include <sstream>

#include "host/options.h"
#include "scenario_fixture.h"

namespace {

using ::testing::HasSubstr;

class Files : public ScenarioTest {
 protected:
  int RunFiles(const std::vector<std::string>& names, const std::string& junit = "") {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(Path(n));
    out_.str("");
    err_.str("");
    return scenario::RunFiles(paths, settings_, StandinProgramMain, junit.empty() ? "" : Path(junit), out_,
                              err_);
  }
  void SetUp() override {
    ScenarioTest::SetUp();
    WriteFile("good.yaml", "name: good one\nsteps:\n  - expect-leds: \"00000000\"\n");
    WriteFile("bad.yaml", "steps:\n  - expect-leds: \"10000000\"\n");
    // The step name lacks its last s, so this file is refused while it is read; bad.yaml parses
    // and fails only once it runs.
    WriteFile("broken.yaml", "steps:\n  - expect-led: \"10000000\"\n");
  }
  std::ostringstream out_, err_;
};

// 0 means that all passed, 1 that a check failed and 2 that a file could not be read or parsed; 2
// wins over 1 when both happen.
TEST_F(Files, ExitCodeIsTheWorstOutcome) {
  EXPECT_EQ(RunFiles({"good.yaml", "good.yaml"}), 0);
  EXPECT_EQ(out_.str(), "ok    good one (" + Path("good.yaml") + ")\nok    good one (" + Path("good.yaml") +
                            ")\nscenarios: 2 passed, 0 failed\n");
  EXPECT_EQ(RunFiles({"good.yaml", "bad.yaml"}), 1);
  EXPECT_THAT(err_.str(), HasSubstr("FAIL  bad (" + Path("bad.yaml") + ")\n" + Path("bad.yaml") +
                                    ":2: step 1, expect-leds"));
  EXPECT_THAT(out_.str(), HasSubstr("scenarios: 1 passed, 1 failed\n"));
  // An invalid file is not run; the others still are.
  EXPECT_EQ(RunFiles({"broken.yaml", "bad.yaml", "good.yaml"}), 2);
  EXPECT_THAT(err_.str(), HasSubstr(Path("broken.yaml") + ":2: unknown step \"expect-led\""));
  EXPECT_THAT(out_.str(), HasSubstr("scenarios: 1 passed, 1 failed, 1 invalid\n"));
  EXPECT_EQ(RunFiles({"missing.yaml"}), 2);
  EXPECT_THAT(err_.str(), HasSubstr(Path("missing.yaml") + ": cannot be read: No such file"));
}

TEST_F(Files, ReportLinesEscapeControlBytes) {
  // The file name holds the raw escape byte, while the YAML text holds the two characters \e,
  // which turn into that byte only when parsed. Both ways into a report line are covered.
  WriteFile("\x1B[2Jx.yaml", "name: \"\\e]0;PWNED\\a\"\nsteps:\n  - expect-leds: \"00000000\"\n");
  WriteFile("fail.yaml", "name: \"\\e[31m\"\nsteps:\n  - expect-window: {title: \"\\e[2J\"}\n");
  WriteFile("invalid.yaml", "steps:\n  - \"\\e[2J\": 1\n");
  RunFiles({"\x1B[2Jx.yaml", "fail.yaml", "invalid.yaml"});
  EXPECT_THAT(out_.str(), HasSubstr("ok    \\e]0;PWNED\\x07 (" + dir_.string() + "/\\e[2Jx.yaml)\n"));
  EXPECT_THAT(err_.str(), HasSubstr("FAIL  \\e[31m ("));
  EXPECT_THAT(err_.str(), HasSubstr("invalid.yaml:2: unknown step \"\\e[2J\""));
  EXPECT_EQ(out_.str().find('\x1B'), std::string::npos);
  EXPECT_EQ(err_.str().find('\x1B'), std::string::npos);
}

TEST_F(Files, JunitHasOneCasePerFile) {
  WriteFile("odd <name>.yaml", "name: \"a & b\"\nsteps:\n  - expect-window: {title: \"\\x01\"}\n");
  // Four cases: bad.yaml and the odd file fail, broken.yaml is the one error, and that error makes
  // the exit code 2.
  EXPECT_EQ(RunFiles({"good.yaml", "bad.yaml", "broken.yaml", "odd <name>.yaml"}, "report.xml"), 2);
  std::ifstream in(Path("report.xml"));
  // The parentheses around the first iterator keep this from being read as a function declaration.
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(xml, HasSubstr("<testsuite name=\"scenarios\" tests=\"4\" failures=\"2\" errors=\"1\""));
  EXPECT_THAT(xml, HasSubstr("<testcase name=\"good one\" classname=\"" + Path("good.yaml") + "\""));
  EXPECT_THAT(xml, HasSubstr("<failure message=\"" + Path("bad.yaml") +
                             ":2: step 1, expect-leds, failed at 0.01s virtual time\">"));
  EXPECT_THAT(xml, HasSubstr("<error message=\"" + Path("broken.yaml") + ":2: unknown step"));
  EXPECT_THAT(xml, HasSubstr("name=\"a &amp; b\" classname=\"" + Path("odd &lt;name&gt;.yaml") + "\""));
  EXPECT_THAT(xml, HasSubstr("no window &quot;\\x01&quot; is open"));
  // XML 1.0 has no way to carry the character 0x01, not even as a reference, so the report must
  // hold its escaped form.
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
}

struct OptionCase {
  std::vector<std::string> args;
  const char* error;  // empty: accepted
};

TEST(ScenarioOptions, GoTogetherOrSaySo) {
  const host::ProgramInfo program{"boardctl", "1"};
  const OptionCase cases[] = {
      {{"--scenario", "a.yaml", "b.yaml", "--junit", "r.xml", "--speed", "realtime"}, ""},
      {{"--scenario", "a.yaml", "--scenario", "b.yaml", "--disk", "."}, ""},
      {{"--record", "s.yaml"}, ""},
      {{"--junit", "r.xml"}, "boardctl: --junit goes with --scenario\n"},
      {{"--scenario", "a.yaml", "--clock", "2003-10-27 14:05:09"}, "boardctl: --scenario does not go with --clock\n"},
      {{"--scenario", "a.yaml", "--stop-at", "1s"}, "boardctl: --scenario does not go with --stop-at\n"},
      {{"--scenario", "a.yaml", "--record", "s.yaml"}, "boardctl: --scenario does not go with --record\n"},
      {{"--record", "s.yaml", "--headless"}, "boardctl: --record needs the terminal, not --headless\n"},
      {{"--record", ""}, "boardctl: --record: the file name is empty\n"},
  };
  for (const OptionCase& c : cases) {
    host::Options options;
    host::ParseOutcome outcome = host::ParseOptions(program, c.args, &options);
    // The message prints the first two arguments, so a row needs at least two.
    EXPECT_EQ(outcome.err, c.error) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(outcome.run, std::string(c.error).empty());
  }
  host::Options options;
  // One --scenario takes several names, and a second one appends to the list instead of replacing
  // it.
  host::ParseOptions(program, {"--scenario", "a.yaml", "b.yaml", "--scenario", "c.yaml"}, &options);
  EXPECT_EQ(options.scenarios, (std::vector<std::string>{"a.yaml", "b.yaml", "c.yaml"}));
  EXPECT_FALSE(options.disk_given);
}

}  // namespace
