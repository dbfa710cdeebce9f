#include <gmock/gmock.h>

#include <sstream>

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
    WriteFile("broken.yaml", "steps:\n  - expect-led: \"10000000\"\n");
  }
  std::ostringstream out_, err_;
};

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
  EXPECT_EQ(RunFiles({"good.yaml", "bad.yaml", "broken.yaml", "odd <name>.yaml"}, "report.xml"), 2);
  std::ifstream in(Path("report.xml"));
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(xml, HasSubstr("<testsuite name=\"scenarios\" tests=\"4\" failures=\"2\" errors=\"1\""));
  EXPECT_THAT(xml, HasSubstr("<testcase name=\"good one\" classname=\"" + Path("good.yaml") + "\""));
  EXPECT_THAT(xml, HasSubstr("<failure message=\"" + Path("bad.yaml") +
                             ":2: step 1, expect-leds, failed at 0.01s virtual time\">"));
  EXPECT_THAT(xml, HasSubstr("<error message=\"" + Path("broken.yaml") + ":2: unknown step"));
  EXPECT_THAT(xml, HasSubstr("name=\"a &amp; b\" classname=\"" + Path("odd &lt;name&gt;.yaml") + "\""));
  EXPECT_THAT(xml, HasSubstr("no window &quot;\\x01&quot; is open"));
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
}

}  // namespace
