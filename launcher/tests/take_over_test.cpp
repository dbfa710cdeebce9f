// Taking over at an earlier instant of a live run, end to end: boardctl
// headless with its web panel, driven over HTTP, then the run it left
// behind replayed through the scenario runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The first line of each nine-line record.
std::vector<std::string> RecordTexts(const std::string& log) {
  std::vector<std::string> texts;
  std::istringstream lines(log);
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    if (n % 9 == 0) texts.push_back(line.substr(0, line.find('\r')));
  }
  return texts;
}

// boardctl with its panel on a free port; its standard error is read as it
// comes, for the panel's address and what it says later.
class LiveRun {
 public:
  // With temp, the temporary folder is there and the board runs fast.
  LiveRun(const fs::path& disk, const fs::path& state, const fs::path& temp = {},
          const char* program = BOARDCTL_PATH)
      : run_(program, Args(disk, !temp.empty()),
             {"XDG_STATE_HOME=" + state.string(), "TMPDIR=" + (temp.empty() ? fs::temp_directory_path() : temp).string()}) {
    const std::string address = "front panel at http://127.0.0.1:";
    if (run_.ReadUntil(pty_run::Deadline(pty_run::kStepLimit), [&](const std::string& said) {
          return said.find('\n', said.find(address)) != std::string::npos;
        })) {
      port_ = std::atoi(run_.Said().c_str() + run_.Said().find(address) + address.size());
    }
  }

  static std::vector<std::string> Args(const fs::path& disk, bool fast) {
    std::vector<std::string> args = {"--headless", "--web",  "127.0.0.1:0",
                                      "--disk",     disk.string(), "--clock", "2003-10-27 14:05:09"};
    if (fast) args.insert(args.end(), {"--speed", "fast"});
    return args;
  }

  int Port() const { return port_; }

  Json Post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    httplib::Result res = client.Post(path, body, "application/json");
    EXPECT_TRUE(res) << path;
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << path << " " << body << ": " << res->body;
    return Json::parse(res->body, nullptr, false);
  }

  // Polls the board's state until holds says yes; the last state.
  Json WaitFor(const std::function<bool(const Json&)>& holds) {
    httplib::Client client("127.0.0.1", port_);
    const pty_run::Deadline deadline(pty_run::kStepLimit);
    Json state;
    while (!deadline.Passed()) {
      httplib::Result res = client.Get("/api/state");
      if (res && res->status == 200 && holds(state = Json::parse(res->body, nullptr, false))) return state;
      usleep(20'000);
    }
    ADD_FAILURE() << "the board never got there: " << state.dump(1);
    return state;
  }

  // The exit code, with all it said on standard error; sig sent first.
  int Wait(std::string* said, int sig = 0) {
    const int code = run_.End(pty_run::Deadline(pty_run::kStepLimit), sig);
    *said = run_.Said();
    return code;
  }

 private:
  pty_run::Background run_;
  int port_ = 0;
};

TEST(TakeOver, TheDiskGoesBackToTheInstantTheNewRecordsFollowAndTheOldRunReplays) {
  ScratchFolder scratch("take_over");
  const fs::path disk = scratch / "disk", state = scratch / "state";
  fs::create_directories(disk);
  fs::create_directories(state);  // a state home is the user's to make
  // A log from before the run, which the saved run must start from too.
  std::ofstream(disk / "logfil.txt", std::ios::binary)
      << "Gammel post\r\n2003\r\n10\r\n1\r\n27\r\n13\r\n0\r\n0\r\n0\r\n";
  LiveRun run(disk, state);
  ASSERT_GT(run.Port(), 0);

  auto lit = [](std::vector<int> leds) {
    return [leds = Json(leds)](const Json& state) { return state["leds"] == leds; };
  };
  run.WaitFor([](const Json& state) { return state["screen"].dump().find("Indtast kommando") != std::string::npos; });
  run.Post("/api/keys", R"({"text": "l\r"})");
  run.Post("/api/keys", R"({"text": "3\r"})");
  run.WaitFor(lit({0, 0, 0, 1, 0, 0, 0, 0}));
  const std::int64_t second_l = run.Post("/api/keys", R"({"text": "l\r"})")["time_ns"];
  run.Post("/api/keys", R"({"text": "5\r"})");
  run.WaitFor(lit({0, 0, 0, 1, 0, 1, 0, 0}));
  // Just before the second command: LED 3 lit, LED 5 not yet.
  const Json at = run.Post("/api/seek", "{\"time_ns\": " + std::to_string(second_l - 1) + "}");
  EXPECT_EQ(at["leds"], Json::array({0, 0, 0, 1, 0, 0, 0, 0}));
  const Json taken = run.Post("/api/branch", "{}");
  EXPECT_EQ(taken["mode"], "live");
  EXPECT_EQ(taken["took_over_at_ns"], second_l - 1);
  EXPECT_EQ(taken["leds"], Json::array({0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(taken.contains("diverged")) << taken["diverged"];
  const fs::path future = taken["branch"]["future"].get<std::string>();
  const fs::path disk_before = taken["branch"]["disk_before"].get<std::string>();
  EXPECT_EQ(future.parent_path().parent_path(), state / "boardctl");

  // Now LED 2 instead of LED 5, and the end.
  run.Post("/api/keys", R"({"text": "l\r"})");
  EXPECT_GT(run.Post("/api/keys", R"({"text": "2\r"})")["time_ns"].get<std::int64_t>(), second_l - 1);
  run.WaitFor(lit({0, 0, 1, 1, 0, 0, 0, 0}));
  run.Post("/api/keys", R"({"text": "x\r"})");
  std::string said;
  EXPECT_EQ(run.Wait(&said), 0) << said;
  EXPECT_THAT(said, HasSubstr("took over at " ));
  EXPECT_THAT(said, HasSubstr(future.string()));

  // The old run's disk, as it was at the jump, ends with the second command;
  // the disk now holds what it held before that, and then the new records.
  const std::string old_log = ReadFile(disk_before / "logfil.txt");
  std::vector<std::string> old_texts = RecordTexts(old_log);
  ASSERT_GE(old_texts.size(), 3u);
  EXPECT_EQ(old_texts.front(), "Gammel post");
  EXPECT_EQ(old_texts.end()[-1], "Kommando indtastet: l");
  EXPECT_EQ(old_texts.end()[-2], "Kommando indtastet: l");
  const std::string log = ReadFile(disk / "logfil.txt");
  std::size_t last_record = old_log.size();
  for (int lines = 0; lines < 10 && last_record > 0;) {
    if (old_log[--last_record] == '\n') ++lines;
  }
  const std::string at_t = old_log.substr(0, last_record + 1);
  EXPECT_EQ(log.substr(0, at_t.size()), at_t);
  std::vector<std::string> want = old_texts;
  want.pop_back();
  for (const char* text : {"Kommando indtastet: l", "Kommando indtastet: x", "Systemet lukkes"}) want.push_back(text);
  EXPECT_EQ(RecordTexts(log), want);

  // The run left behind replays on a disk of its own to its last screen,
  // which it checks row by row: LED 5 lit beside 3.
  const std::string yaml = ReadFile(future);
  EXPECT_THAT(yaml, HasSubstr("Gammel post"));
  EXPECT_THAT(yaml, HasSubstr("Leds: 00010100"));
  EXPECT_THAT(yaml, HasSubstr("  - expect-leds: \"00010100\"\n"));
  EXPECT_THAT(yaml, HasSubstr("  - expect-log: [\"Gammel post\","));
  fs::create_directories(scratch / "replay");
  pty_run::Captured replay =
      pty_run::RunHeadless(BOARDCTL_PATH, {"--scenario", future.string(), "--disk", (scratch / "replay").string()});
  EXPECT_EQ(replay.exit_code, 0) << replay.out << replay.err;
  EXPECT_THAT(replay.out, HasSubstr("1 passed, 0 failed"));
}

// SIGTERM while the board is built again and replayed, and right after:
// the run ends as any SIGTERM ends it, and takes its folders with it (the
// branch folder a take-over left is the user's).
TEST(TakeOver, ASigtermDuringOrRightAfterATakeOverEndsTheRunAndLeavesNoFolder) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ScratchFolder scratch("take_over_term");
    const fs::path disk = scratch / "disk", state = scratch / "state", temp = scratch / "temp";
    for (const fs::path& folder : {disk, state, temp}) fs::create_directories(folder);
    LiveRun run(disk, state, temp);
    ASSERT_GT(run.Port(), 0);
    run.WaitFor([](const Json& state) { return state["screen"].dump().find("Indtast kommando") != std::string::npos; });
    run.Post("/api/keys", R"({"text": "l\r3\r"})");
    run.WaitFor([](const Json& state) { return state["leds"] == Json::array({0, 0, 0, 1, 0, 0, 0, 0}); });
    // Far enough on that the board's replay to the instant takes a while.
    const std::int64_t at = run.WaitFor([](const Json& state) {
      return state["time_ns"].get<std::int64_t>() > 600'000'000'000;
    })["time_ns"];
    run.Post("/api/seek", "{\"time_ns\": " + std::to_string(at) + "}");
    std::string said;
    int code = 0;
    if (round % 2 == 0) {
      // During: the take-over is asked for, and the signal follows it at
      // once, or a moment later.
      std::thread branch([port = run.Port()] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60);
        client.Post("/api/branch", "{}", "application/json");
      });
      usleep(static_cast<useconds_t>(round * 2000));
      code = run.Wait(&said, SIGTERM);
      branch.join();
    } else {
      run.Post("/api/branch", "{}");
      code = run.Wait(&said, SIGTERM);
    }
    EXPECT_EQ(code, 143) << said;
    std::vector<std::string> left;
    for (const fs::path& folder : {state / "boardctl", temp}) {
      std::error_code ec;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind("branch-", 0) != 0) left.push_back(entry.path().string());
      }
    }
    EXPECT_THAT(left, ::testing::IsEmpty()) << said;
  }
}

// A take-over cut short in the disk folder is told of by the next run,
// with the folder where the disk as it was is saved, and said once.
TEST(TakeOver, ARunThatFindsATakeOverCutShortSaysSoAndNamesTheSavedDisk) {
  ScratchFolder scratch("take_over_cut");
  const fs::path disk = scratch / "disk", state = scratch / "state";
  fs::create_directories(disk / ".boardctl-take-over");
  fs::create_directories(state);
  std::ofstream(disk / ".boardctl-take-over.saved") << "/saved/branch-1/disk\n";
  for (bool again : {false, true}) {
    LiveRun run(disk, state);
    ASSERT_GT(run.Port(), 0);
    std::string said;
    EXPECT_EQ(run.Wait(&said, SIGTERM), 143) << said;
    EXPECT_EQ(said.find("cut short") != std::string::npos, !again) << said;
    EXPECT_EQ(said.find("/saved/branch-1/disk") != std::string::npos, !again) << said;
  }
  EXPECT_FALSE(fs::exists(disk / ".boardctl-take-over"));
  EXPECT_FALSE(fs::exists(disk / ".boardctl-take-over.saved"));
}

// /proc's account of a process: its parent and its group; none once gone
// (a zombie is gone too).
struct ProcStat {
  int parent = 0, group = 0;
};
std::optional<ProcStat> ReadStat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  char state = 0;
  ProcStat out;
  if (!(fields >> state >> out.parent >> out.group) || state == 'Z') return std::nullopt;
  return out;
}

// The processes whose parent is parent, or whose group is group.
std::vector<int> Processes(int parent, int group) {
  std::vector<int> pids;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (std::optional<ProcStat> stat = ReadStat(pid); stat && (stat->parent == parent || stat->group == group)) {
      pids.push_back(pid);
    }
  }
  return pids;
}

// The review's processes stopped, all but the first, and then that one
// too: a seek still answers, the board goes live, and SIGTERM ends the run
// with none of them left.
TEST(TakeOver, StoppedReviewProcessesHoldNeitherTheSeeksNorTheEnd) {
  ScratchFolder scratch("take_over_stop");
  const fs::path disk = scratch / "disk", state = scratch / "state", temp = scratch / "temp";
  for (const fs::path& folder : {disk, state, temp}) fs::create_directories(folder);
  LiveRun run(disk, state, temp);
  ASSERT_GT(run.Port(), 0);
  const std::vector<int> programs = Processes(::getpid(), -1);
  ASSERT_EQ(programs.size(), 1u);
  const int program = programs[0];
  run.WaitFor([](const Json& state) { return state["screen"].dump().find("Indtast kommando") != std::string::npos; });
  run.Post("/api/keys", R"({"text": "l\r3\r"})");
  const std::int64_t end = run.WaitFor([](const Json& state) {
    return state["time_ns"].get<std::int64_t>() > 240'000'000'000;
  })["time_ns"];
  const std::string seek = "{\"time_ns\": " + std::to_string(end - 1'000'000'000) + "}";
  EXPECT_EQ(run.Post("/api/seek", seek)["time_ns"], end - 1'000'000'000);
  // The first process and the checkpoints it made, once they are made.
  std::vector<int> review;
  const pty_run::Deadline made(pty_run::kStepLimit);
  while (!made.Passed()) {
    const std::vector<int> first = Processes(program, -1);
    ASSERT_EQ(first.size(), 1u);
    review = Processes(-1, first[0]);
    if (review.size() >= 4) break;
    usleep(20'000);
  }
  ASSERT_GE(review.size(), 4u);
  const int first = ReadStat(review[0])->group;
  for (int pid : review) {
    if (pid != first) ::kill(pid, SIGSTOP);
  }
  EXPECT_EQ(run.Post("/api/seek", seek)["time_ns"], end - 1'000'000'000);
  EXPECT_EQ(run.Post("/api/live", "{}")["mode"], "live");
  // All of them now, with the first.
  EXPECT_EQ(run.Post("/api/seek", seek)["time_ns"], end - 1'000'000'000);
  for (int pid : Processes(-1, ReadStat(Processes(program, -1).at(0))->group)) ::kill(pid, SIGSTOP);
  {
    // From power-on again after the bound: the answer, or the panel's word
    // that the board is busy, and then the board answers again.
    httplib::Client client("127.0.0.1", run.Port());
    client.set_read_timeout(60);
    httplib::Result res = client.Post("/api/seek", seek, "application/json");
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->status == 200 || res->status == 503) << res->status << res->body;
    if (res->status == 200) {
      EXPECT_EQ(Json::parse(res->body)["time_ns"], end - 1'000'000'000);
    }
    run.WaitFor([](const Json&) { return true; });
  }
  const std::vector<int> left = Processes(-1, ReadStat(Processes(program, -1).at(0))->group);
  for (int pid : left) ::kill(pid, SIGSTOP);
  EXPECT_EQ(run.Post("/api/live", "{}")["mode"], "live");
  std::string said;
  EXPECT_EQ(run.Wait(&said, SIGTERM), 143) << said;
  const pty_run::Deadline gone(pty_run::kStepLimit);
  for (const std::vector<int>& pids : {review, left}) {
    for (int pid : pids) {
      while (ReadStat(pid) && !gone.Passed()) usleep(10'000);
      EXPECT_FALSE(ReadStat(pid)) << pid;
    }
  }
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(temp, ec)) << temp;
}

// A review's replays and a take-over build the board again in processes
// where the program has run: the counting program shows boardctl's screen
// only where its statics start as a fresh process has them.
TEST(TakeOver, ReplaysAndATakeOverStartTheProgramWithFreshStatics) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build links programs without an image: their statics carry over";
#endif
  ScratchFolder scratch("fresh_statics");
  const fs::path disk = scratch / "disk", state = scratch / "state";
  fs::create_directories(disk);
  fs::create_directories(state);
  LiveRun run(disk, state, {}, COUNTING_BOARDCTL_PATH);
  ASSERT_GT(run.Port(), 0);
  auto prompt = [](const Json& state) { return state["screen"].dump().find("Indtast kommando") != std::string::npos; };
  run.WaitFor(prompt);
  run.Post("/api/keys", R"({"text": "l\r3\r"})");
  run.WaitFor([](const Json& state) { return state["leds"] == Json::array({0, 0, 0, 1, 0, 0, 0, 0}); });
  const std::int64_t later = run.Post("/api/keys", R"({"text": "l\r5\r"})")["time_ns"];
  run.WaitFor([](const Json& state) { return state["leds"] == Json::array({0, 0, 0, 1, 0, 1, 0, 0}); });
  // A seek before the second command, one to the start, and one back.
  for (const std::int64_t t : {later - 1, std::int64_t{500'000'000}, later - 1}) {
    const Json at = run.Post("/api/seek", "{\"time_ns\": " + std::to_string(t) + "}");
    EXPECT_TRUE(prompt(at)) << t << ": " << at["screen"].dump();
    EXPECT_EQ(at["screen"].dump().find("Statics"), std::string::npos) << t;
  }
  const Json taken = run.Post("/api/branch", "{}");
  EXPECT_FALSE(taken.contains("diverged")) << taken["diverged"];
  EXPECT_TRUE(prompt(taken)) << taken["screen"].dump();
  EXPECT_EQ(taken["leds"], Json::array({0, 0, 0, 1, 0, 0, 0, 0}));
  run.Post("/api/keys", R"({"text": "x\r"})");
  std::string said;
  EXPECT_EQ(run.Wait(&said), 0) << said;
}

}  // namespace
