// boardctl --scenario FILE --web PORT: a failed run held at its failure in
// the browser's panel, stepped back from, until a signal ends it with the
// scenario's exit code.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pty_run.h"
#include "scratch_folder.h"

namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class LookBack : public ::testing::Test {
 protected:
  // Starts the run; the panel's port once its line says where it is, or 0.
  int Start(const std::string& yaml) {
    const std::string file = (folder_ / "led.yaml").string();
    std::ofstream(file) << yaml;
    run_.emplace(BOARDCTL_PATH, std::vector<std::string>{"--scenario", file, "--web", "0"},
                 std::vector<std::string>{}, /*read_output=*/true);
    const std::string url = "front panel at http://127.0.0.1:";
    const bool open = run_->ReadUntil(pty_run::Deadline(std::chrono::seconds(20)), [&](const std::string& said) {
      return said.find(url) != std::string::npos && said.find("Ctrl-C ends it\n") != std::string::npos;
    });
    said_ = run_->Said();
    report_ = run_->Output();
    return open ? std::atoi(said_.c_str() + said_.find(url) + url.size()) : 0;
  }

  // Ends the run with sig; its exit code.
  int Stop(int sig) { return run_->End(pty_run::Deadline(std::chrono::seconds(10)), sig); }

  ScratchFolder folder_{"boardctl-look-back"};
  std::optional<pty_run::Background> run_;
  std::string said_;    // standard error: the panel's lines
  std::string report_;  // standard output: the scenario's report
};

TEST_F(LookBack, AFailedRunOpensAtItsFailureAndStepsBackByInput) {
  const int port = Start(
      "name: LED 3 then the wrong LEDs\n"
      "steps:\n"
      "  - type: \"l\\r\"\n"
      "  - wait: 200ms\n"
      "  - type: \"3\\r\"\n"
      "  - wait: 500ms\n"
      "  - expect-leds: \"00000001\"\n");
  ASSERT_GT(port, 0) << said_;
  EXPECT_THAT(report_, HasSubstr("led.yaml:7: step 5, expect-leds, failed at 0.71s virtual time"));
  EXPECT_THAT(said_, Not(HasSubstr("expect-leds")));
  EXPECT_THAT(said_, HasSubstr("from 0.710 s, its failure"));
  httplib::Client client("127.0.0.1", port);
  auto post = [&](const std::string& path, const std::string& body, int status = 200) {
    httplib::Result res = client.Post(path, body, "application/json");
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, status) << path << " " << res->body;
    return Json::parse(res->body, nullptr, false);
  };

  httplib::Result res = client.Get("/api/state");
  ASSERT_TRUE(res);
  const Json at_failure = Json::parse(res->body, nullptr, false);
  EXPECT_EQ(at_failure["mode"], "review");
  EXPECT_EQ(at_failure["time_ns"], 710'000'000);
  EXPECT_EQ(at_failure["live_time_ns"], 710'000'000);
  EXPECT_EQ(at_failure["leds"], Json::array({0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(at_failure.contains("diverged")) << at_failure["diverged"];

  // Which expectation failed, where, marked on the timeline at its instant.
  res = client.Get("/api/timeline");
  ASSERT_TRUE(res);
  const Json timeline = Json::parse(res->body, nullptr, false);
  const std::string failed = (folder_ / "led.yaml").string() + ":7 failed: expected LEDs 00000001, found LEDs 00010000";
  EXPECT_EQ(timeline["failure"], Json({{"time_ns", 710'000'000}, {"text", failed}}));
  EXPECT_EQ(timeline["held"], true);
  EXPECT_EQ(timeline["can_take_over"], false);
  EXPECT_THAT(timeline["marks"].dump(), HasSubstr(R"({"kind":"failure","label":")" + failed.substr(0, 40)));
  // Each step of the file at the instant it was over: start-up takes 10 ms.
  EXPECT_EQ(timeline["steps"], Json::parse(R"([
      {"number": 1, "line": 3, "kind": "type", "time_ns": 10000000},
      {"number": 2, "line": 4, "kind": "wait", "time_ns": 210000000},
      {"number": 3, "line": 5, "kind": "type", "time_ns": 210000000},
      {"number": 4, "line": 6, "kind": "wait", "time_ns": 710000000},
      {"number": 5, "line": 7, "kind": "expect-leds", "time_ns": 710000000}])"));

  // The lanes of the run from its power-on: a lane for each task, and the
  // keyboard's routine once for each of the four keys.
  res = client.Get("/api/lanes");
  ASSERT_TRUE(res);
  const Json lanes = Json::parse(res->body, nullptr, false);
  EXPECT_EQ(lanes["to_ns"], 710'000'000);
  ASSERT_EQ(lanes["tasks"].size(), 6u) << lanes.dump(1);
  EXPECT_EQ(lanes["tasks"][2]["name"], "Proc_Led");
  EXPECT_EQ(lanes["tasks"][2]["changes"].back(), Json::parse(R"([210000000, "blocked", "mailbox mb_led_op"])"));
  ASSERT_EQ(lanes["interrupts"].size(), 1u) << lanes.dump(1);
  EXPECT_EQ(lanes["interrupts"][0]["line"], 1);
  EXPECT_EQ(lanes["interrupts"][0]["runs"].size(), 4u);

  // Back by inputs to the Enter that lit LED 3, to the 3 before it at the
  // same instant, then to the l's Enter.
  const Json dark = Json::array({0, 0, 0, 0, 0, 0, 0, 0});
  const Json at_enter = post("/api/step", R"({"by": "input", "count": -1})");
  EXPECT_EQ(at_enter["time_ns"], 210'000'000);
  EXPECT_EQ(at_enter["leds"], at_failure["leds"]);
  const Json at_three = post("/api/step", R"({"by": "input", "count": -1})");
  EXPECT_EQ(at_three["time_ns"], 210'000'000);
  EXPECT_EQ(at_three["leds"], dark);
  EXPECT_NE(at_three["screen"], at_enter["screen"]);
  EXPECT_FALSE(at_three.contains("diverged")) << at_three["diverged"];
  const Json view = post("/api/step", R"({"by": "input", "count": -1})");
  EXPECT_EQ(view["leds"], dark);
  EXPECT_GT(view["time_ns"], 0);
  EXPECT_LT(view["time_ns"], 200'000'000);

  // The run is over: no live board to go back to, no keys to take.
  EXPECT_THAT(post("/api/live", "", 409)["error"].get<std::string>(), HasSubstr("the run is over"));
  post("/api/keys", R"({"text": "x"})", 409);
  EXPECT_THAT(post("/api/branch", "", 409)["error"].get<std::string>(), HasSubstr("the scenario's run is over"));
  EXPECT_EQ(post("/api/seek", R"({"time_ns": 999999999999})")["time_ns"], 710'000'000);

  EXPECT_EQ(Stop(SIGTERM), 1);
}

TEST_F(LookBack, APassingRunOpensAtItsEndAndCtrlCEndsItWithCodeZero) {
  const int port = Start("steps:\n  - type: \"l\\r3\\r\"\n  - wait: 1s\n");
  ASSERT_GT(port, 0) << said_;
  EXPECT_THAT(said_, HasSubstr(", its end; Ctrl-C ends it"));
  httplib::Result res = httplib::Client("127.0.0.1", port).Get("/api/state");
  ASSERT_TRUE(res);
  const Json state = Json::parse(res->body, nullptr, false);
  EXPECT_EQ(state["mode"], "review");
  EXPECT_EQ(state["time_ns"], state["live_time_ns"]);
  EXPECT_EQ(Stop(SIGINT), 0);
}

}  // namespace

TEST_F(LookBack, AFailureAfterAPowerCutIsLookedBackAtFromTheCut) {
  const int port = Start(
      "steps:\n  - type: \"l\\r3\\r\"\n  - wait: 500ms\n  - power-cut:\n  - power-on:\n"
      "  - wait: 1s\n  - expect-leds: \"00000001\"\n");
  ASSERT_GT(port, 0) << said_;
  EXPECT_THAT(said_, HasSubstr("from 0.510 s, the power cut; Ctrl-C ends it"));
  // The lanes are the first board's, up to the cut.
  httplib::Result res = httplib::Client("127.0.0.1", port).Get("/api/lanes?from_ns=0&to_ns=5000000000");
  ASSERT_TRUE(res);
  const Json lanes = Json::parse(res->body, nullptr, false);
  EXPECT_EQ(lanes["recording"], false);
  ASSERT_EQ(lanes["tasks"].size(), 6u) << lanes.dump(1);
  for (const Json& lane : lanes["tasks"]) {
    EXPECT_LE(lane["changes"].back()[0].get<std::int64_t>(), 510'000'000) << lane.dump();
  }
  EXPECT_EQ(Stop(SIGTERM), 1);
}
