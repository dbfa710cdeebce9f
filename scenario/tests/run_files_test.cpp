#include <gmock/gmock.h>
#include <utf8.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "scenario_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Files : public ScenarioTest {
 protected:
  // Empties both streams first, so expectations see the latest call's output alone; a test that
  // compares two runs must copy the text in between.
  int RunFiles(const std::vector<std::string>& names, const std::string& junit = "") {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(Path(n));
    out_.str("");
    err_.str("");
    // An empty junit name is passed on as it is, since Path would turn it into a path in the
    // test's folder.
    return scenario::RunFiles(paths, settings_, StandinProgramMain, junit.empty() ? "" : Path(junit), out_,
                              err_);
  }
  void SetUp() override {
    ScenarioTest::SetUp();
    WriteFile("good.yaml", "name: good one\nsteps:\n  - expect-leds: \"00000000\"\n");
    // No LED is lit at start, so this well-formed scenario fails at its step. It has no name, and
    // the report calls it "bad" after its file.
    WriteFile("bad.yaml", "steps:\n  - expect-leds: \"10000000\"\n");
    // The step kind is misspelt on purpose: the file is refused when it is parsed, which is a
    // different outcome from a failed expectation.
    WriteFile("broken.yaml", "steps:\n  - expect-led: \"10000000\"\n");
  }
  std::ostringstream out_, err_;
};

// The code is 0 when all pass, 1 when a scenario fails and 2 when a file is invalid or unreadable;
// the highest one wins, whatever the order of the files.
TEST_F(Files, ExitCodeIsTheWorstOutcome) {
  EXPECT_EQ(RunFiles({"good.yaml", "good.yaml"}), 0);
  EXPECT_EQ(out_.str(), "ok    good one (" + Path("good.yaml") + ")\nok    good one (" + Path("good.yaml") +
                            ")\nscenarios: 2 passed, 0 failed\n");
  EXPECT_EQ(RunFiles({"good.yaml", "bad.yaml"}), 1);
  EXPECT_THAT(out_.str(), HasSubstr("FAIL  bad (" + Path("bad.yaml") + ")\n" + Path("bad.yaml") +
                                    ":2: step 1, expect-leds"));
  // The line ends right after the failures: the invalid count appears when there is something to
  // count.
  EXPECT_THAT(out_.str(), HasSubstr("scenarios: 1 passed, 1 failed\n"));
  // An invalid file is not run; the others still are.
  EXPECT_EQ(RunFiles({"broken.yaml", "bad.yaml", "good.yaml"}), 2);
  EXPECT_THAT(out_.str(), HasSubstr(Path("broken.yaml") + ":2: unknown step \"expect-led\""));
  EXPECT_THAT(out_.str(), HasSubstr("scenarios: 1 passed, 1 failed, 1 invalid\n"));
  EXPECT_EQ(RunFiles({"missing.yaml"}), 2);
  EXPECT_THAT(out_.str(), HasSubstr(Path("missing.yaml") + ": cannot be read: No such file"));
  // The whole report is on one stream, in the order of the files.
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Files, AWarningGoesToStandardErrorAndTheFileStillRuns) {
  WriteFile("plain.yaml", "name: plain\nsteps:\n  - type: l\\r\n  - expect-leds: \"00000000\"\n");
  EXPECT_EQ(RunFiles({"plain.yaml"}), 0);
  EXPECT_EQ(err_.str(), Path("plain.yaml") + ":3: warning: type: l\\r is not quoted, so it types a backslash and an "
                                             "r; for Enter, quote it: type: \"l\\r\"\n");
  EXPECT_THAT(out_.str(), HasSubstr("ok    plain ("));
}

TEST_F(Files, AJUnitReportThatCannotBeWrittenSaysWhy) {
  // A folder under the report's own name makes opening it for writing fail. The scenario itself
  // passes, so the exit code of 1 comes from the report alone.
  std::filesystem::create_directories(Path("report.xml"));
  EXPECT_EQ(RunFiles({"good.yaml"}, "report.xml"), 1);
  EXPECT_EQ(err_.str(), "cannot write \"" + Path("report.xml") + "\": Is a directory\n");
}

TEST_F(Files, ReportLinesEscapeControlBytes) {
  // Here the escape byte is in the file name itself, while the YAML's \e and \a become ESC and BEL
  // when the name is parsed.
  WriteFile("\x1B[2Jx.yaml", "name: \"\\e]0;PWNED\\a\"\nsteps:\n  - expect-leds: \"00000000\"\n");
  WriteFile("fail.yaml", "name: \"\\e[31m\"\nsteps:\n  - expect-window: {title: \"\\e[2J\"}\n");
  WriteFile("invalid.yaml", "steps:\n  - \"\\e[2J\": 1\n");
  RunFiles({"\x1B[2Jx.yaml", "fail.yaml", "invalid.yaml"});
  // ESC is printed as \e and BEL, byte 7, as \x07.
  EXPECT_THAT(out_.str(), HasSubstr("ok    \\e]0;PWNED\\x07 (" + dir_.string() + "/\\e[2Jx.yaml)\n"));
  EXPECT_THAT(out_.str(), HasSubstr("FAIL  \\e[31m ("));
  EXPECT_THAT(out_.str(), HasSubstr("invalid.yaml:2: unknown step \"\\e[2J\""));
  EXPECT_EQ(out_.str().find('\x1B'), std::string::npos);
  EXPECT_EQ(err_.str().find('\x1B'), std::string::npos);
}

TEST_F(Files, JunitHasOneCasePerFile) {
  // The markup characters test XML escaping; the title holds byte 1, which XML 1.0 cannot carry
  // even as a character reference.
  WriteFile("odd <name>.yaml", "name: \"a & b\"\nsteps:\n  - expect-window: {title: \"\\x01\"}\n");
  // The file name holds a line break and byte 0xFF, which occurs nowhere in valid UTF-8; the
  // report puts a question mark for it.
  WriteFile("two\nlines \xff.yaml", "name: \"tab\\there\"\nsteps: []\n");
  // bad and odd fail, broken is invalid, and the other two pass: five tests, two failures, one
  // error, and 2 as the worst outcome.
  EXPECT_EQ(RunFiles({"good.yaml", "bad.yaml", "broken.yaml", "odd <name>.yaml", "two\nlines \xff.yaml"},
                     "report.xml"),
            2);
  std::ifstream in(Path("report.xml"));
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(xml, HasSubstr("<testsuite name=\"scenarios\" tests=\"5\" failures=\"2\" errors=\"1\""));
  // Attributes keep their breaks and tabs; the report is UTF-8 throughout.
  EXPECT_THAT(xml, HasSubstr("name=\"tab&#9;here\" classname=\"" + Path("two&#10;lines ?.yaml") + "\""));
  EXPECT_TRUE(utf8::is_valid(xml.begin(), xml.end()));
  EXPECT_THAT(xml, HasSubstr("<testcase name=\"good one\" classname=\"" + Path("good.yaml") + "\""));
  EXPECT_THAT(xml, HasSubstr("<failure message=\"" + Path("bad.yaml") +
                             ":2: step 1, expect-leds, failed at 0.01s virtual time\">"));
  EXPECT_THAT(xml, HasSubstr("<error message=\"" + Path("broken.yaml") + ":2: unknown step"));
  EXPECT_THAT(xml, HasSubstr("name=\"a &amp; b\" classname=\"" + Path("odd &lt;name&gt;.yaml") + "\""));
  EXPECT_THAT(xml, HasSubstr("no window &quot;\\x01&quot; is open"));
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
}

// A failure's report says how to look at the run again, quoting the file
// for the shell where it must.
TEST_F(Files, AFailureNamesTheCommandThatLooksAtIt) {
  settings_.program = "boardctl";
  WriteFile("it's bad.yaml", "steps:\n  - expect-leds: \"10000000\"\n");
  EXPECT_EQ(RunFiles({"bad.yaml", "it's bad.yaml"}, "report.xml"), 1);
  EXPECT_THAT(out_.str(), HasSubstr("  look at it: boardctl --scenario " + Path("bad.yaml") + " --web 8080\n"));
  // Within single quotes the shell has no escape for an apostrophe, so the quote is closed, \' is
  // written and the quote is opened again. The plain path above needs no quotes.
  EXPECT_THAT(out_.str(),
              HasSubstr("  look at it: boardctl --scenario '" + dir_.string() + "/it'\\''s bad.yaml' --web 8080\n"));
  std::ifstream in(Path("report.xml"));
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(xml, HasSubstr("look at it: boardctl --scenario " + Path("bad.yaml") + " --web 8080"));
  EXPECT_EQ(RunFiles({"good.yaml"}), 0);
  EXPECT_THAT(out_.str(), Not(HasSubstr("look at it")));
}

// Looked back at, the run's board is still there at its failure, with the
// journal of its inputs; its lines come out before the look begins.
TEST_F(Files, ALookBackSeesTheBoardAtTheFailureAfterTheReport) {
  WriteFile("led.yaml", "steps:\n  - type: \"led 5\\r\"\n  - wait: 1s\n  - expect-leds: \"00000000\"\n");
  int looks = 0;
  settings_.program = "boardctl";
  // Runs inside RunFiles, so out_ holds what had been printed by then. ASSERT_TRUE leaves just
  // this lambda, not the test.
  settings_.look_back = [&](const scenario::RunEnd& ending) {
    ++looks;
    EXPECT_THAT(out_.str(), HasSubstr("FAIL"));
    EXPECT_THAT(out_.str(), Not(HasSubstr("look at it")));
    ASSERT_TRUE(ending.outcome.failure);
    EXPECT_EQ(ending.at, ending.outcome.failure->time);
    EXPECT_EQ(ending.end, ending.machine.Now());
    EXPECT_EQ(ending.machine.Card().LitMask(), 1 << 5);
    // Five characters, the space among them, and Enter make six inputs.
    EXPECT_EQ(ending.journal.inputs.size(), 6u);  // "led 5" and Enter
    EXPECT_TRUE(ending.cut.empty());
    EXPECT_TRUE(std::filesystem::is_directory(ending.power_on_disk));
  };
  EXPECT_EQ(RunFiles({"led.yaml"}), 1);
  // Without this count the test would pass if the callback were not called, as its expectations
  // would not run.
  EXPECT_EQ(looks, 1);
  // Said once.
  const std::string err = out_.str();
  // The first and the last match are the same one, so the failure printed before the look is not
  // printed again after it.
  EXPECT_EQ(err.find("FAIL"), err.rfind("FAIL"));
  EXPECT_THAT(out_.str(), HasSubstr("scenarios: 0 passed, 1 failed\n"));
}

// A journal replays one board: after a power cut the look ends at the cut.
TEST_F(Files, ALookBackAfterAPowerCutEndsAtTheCut) {
  WriteFile("cut.yaml",
            "steps:\n  - type: \"led 1\\r\"\n  - power-cut: {at: 2s}\n  - power-on: {after: 1s}\n"
            "  - wait: 1s\n");
  // Empty until the callback sets it, and an empty optional equals no time, so a look that did not
  // happen fails the comparison below.
  std::optional<sim::Nanos> end;
  std::string cut;
  settings_.look_back = [&](const scenario::RunEnd& ending) {
    end = ending.end;
    cut = ending.cut;
    // Nothing failed here, so the look opens at its own end: 2 s, although the run goes on past
    // the cut.
    EXPECT_EQ(ending.at, ending.end);
  };
  EXPECT_EQ(RunFiles({"cut.yaml"}), 0) << err_.str();
  EXPECT_EQ(end, 2 * sim::kSecond);
  EXPECT_EQ(cut, "the review ends at the first power cut, at 2s");
}

// The second x becomes x-2, so the file really called x-2 has to move on to x-2-2. A name that is
// all extension, .yaml, is kept whole.
TEST(RunFolders, AreNamedAfterTheFilesAndUnique) {
  EXPECT_EQ(scenario::RunFolderNames({"a/x.yaml", "b/x.yaml", "x-2.yaml", "y.yml", "/.yaml"}),
            (std::vector<std::string>{"x", "x-2", "x-2-2", "y", ".yaml"}));
}

// Gives an empty string for a file that cannot be opened, so comparisons with expected text fail
// instead of throwing.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Several files on one disk folder: each a subfolder of its own, emptied
// before its run and left after it; one file: the folder itself.
TEST_F(Files, SeveralFilesEachGetASubfolderOfTheDisk) {
  WriteFile("log.yaml", "steps:\n  - type: \"log hej\\r\"\n  - expect-log: [hej]\n  - screenshot: s.png\n");
  std::filesystem::create_directories(Path("sub/x"));
  WriteFile("sub/log.yaml", "steps:\n  - type: \"log hej\\r\"\n  - expect-log: [hej]\n");
  const std::filesystem::path disk = dir_ / "disk";
  // This is the folder the second log.yaml will get; the stale file in it shows whether it is
  // emptied before the run.
  std::filesystem::create_directories(disk / "log-2");
  std::ofstream(disk / "log-2" / "stale.txt") << "from before";
  settings_.disk = disk.string();
  settings_.output_dir.clear();
  EXPECT_EQ(RunFiles({"log.yaml", "log.yaml", "sub/log.yaml"}), 0) << err_.str();
  for (const char* sub : {"log", "log-2", "log-3"}) {
    // The first five bytes are the record's text and line end; the time stamp after them is left
    // out of the comparison.
    EXPECT_EQ(Slurp(disk / sub / "logfil.txt").substr(0, 5), "hej\r\n") << sub;
  }
  EXPECT_FALSE(std::filesystem::exists(disk / "log-2" / "stale.txt"));
  // Screenshots go beside the disk without an output folder.
  EXPECT_TRUE(std::filesystem::exists(disk / "log" / "s.png"));
  EXPECT_FALSE(std::filesystem::exists(disk / "logfil.txt"));

  // A file of the user's in the way is left alone, and the run fails.
  std::ofstream(disk / "sub") << "mine";
  WriteFile("sub.yaml", "steps: []\n");
  // The blocked folder counts as a failure, 1, not as an invalid file.
  EXPECT_EQ(RunFiles({"sub.yaml", "log.yaml"}), 1);
  EXPECT_THAT(out_.str(), HasSubstr("is in the way of the run's folder: it is not a folder"));
  EXPECT_EQ(Slurp(disk / "sub"), "mine");

  EXPECT_EQ(RunFiles({"log.yaml"}), 0) << err_.str();
  EXPECT_TRUE(std::filesystem::exists(disk / "logfil.txt"));
  EXPECT_TRUE(std::filesystem::exists(disk / "s.png"));

  // An output folder takes the screenshots, a subfolder each too.
  settings_.output_dir = Path("out");
  std::filesystem::create_directories(Path("out"));
  EXPECT_EQ(RunFiles({"log.yaml", "log.yaml"}), 0) << err_.str();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "log-2" / "s.png"));
  // The first run above left a screenshot here, so its absence shows both that the subfolder was
  // emptied and that the new one went to the output folder.
  EXPECT_FALSE(std::filesystem::exists(disk / "log-2" / "s.png"));
}

TEST_F(Files, WithoutAFolderNothingIsLeftBehind) {
  WriteFile("shot.yaml", "steps:\n  - screenshot: s.png\n");
  settings_.output_dir.clear();
  const auto before = std::filesystem::current_path();
  // A screenshot written to a relative path by mistake would land here, where the last check
  // looks. The current folder belongs to the whole process, so it is put back before that.
  std::filesystem::current_path(dir_);
  EXPECT_EQ(RunFiles({"shot.yaml", "shot.yaml"}), 0) << err_.str();
  std::filesystem::current_path(before);
  EXPECT_FALSE(std::filesystem::exists(Path("s.png")));
}

// Boards on threads of their own: the same report, in file order, and each
// disk its own.
TEST_F(Files, JobsRunTheFilesAtOnceAndReportInOrder) {
  WriteFile("count.yaml", R"(board: {signal: 50kHz, switches: "10000000"}
steps:
  - press-button: {count: 3, every: 7ms}
  - type: "count\r"
  - wait-window: {title: " Echo: ", equals: "ready\ncounts: 5000", timeout: 200ms}
  - type: "log counted\r"
  - expect-log: [counted]
  - wait: 20min
  - expect-window: {title: " Button: ", equals: "presses: 3 10000000"}
)");
  // With several files each run gets a subfolder, so expect-log in one count.yaml does not meet
  // the record of another.
  settings_.disk = Path("disk");
  std::filesystem::create_directories(Path("disk"));
  const std::vector<std::string> files = {"count.yaml", "good.yaml", "count.yaml", "bad.yaml",
                                          "count.yaml", "broken.yaml", "count.yaml"};
  // The baseline, taken before jobs is set. Seven files on four jobs then make some files wait for
  // a free thread.
  const int alone = RunFiles(files);
  const std::string alone_out = out_.str(), alone_err = err_.str();
  settings_.jobs = 4;
  EXPECT_EQ(RunFiles(files), alone);
  EXPECT_EQ(out_.str(), alone_out);
  EXPECT_EQ(err_.str(), alone_err);
  EXPECT_THAT(out_.str(), HasSubstr("scenarios: 5 passed, 1 failed, 1 invalid\n"));

  // Recordings are one per file, however the scenarios are named.
  settings_.trace.json_path = Path("t.json");
  // Both scenarios are called "good one", yet the recordings take the file's name, put before the
  // extension, with -2 for the repeat.
  EXPECT_EQ(RunFiles({"good.yaml", "good.yaml"}), 0);
  EXPECT_THAT(Slurp(Path("t.good.json")), HasSubstr("traceEvents"));
  EXPECT_THAT(Slurp(Path("t.good-2.json")), HasSubstr("traceEvents"));
}

}  // namespace
