// The run's one review, in process: the browser's panel and the terminal's
// over the same session, each showing what the other did; and a take-over
// whose rebuild of the board throws.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/run_loop.h"
#include "journal/journal.h"
#include "journal/review_session.h"
#include "journal/state_folder.h"
#include "journal/timeline.h"
#include "launcher/live_board.h"
#include "platform/runtime.h"
#include "scratch_folder.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/scan_codes.h"
#include "sim/screen.h"
#include "terminal/panel.h"
#include "web/web_panel.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What a panel drew, a text per row.
class TextSurface : public terminal::PanelSurface {
 public:
  // The first and last arguments are dropped and pieces are joined in the order they are put. The
  // bar after each piece means a search in a row matches only text that came in one call.
  void Put(int, int row, std::string_view utf8, std::uint8_t) override { rows[row] += std::string(utf8) + "|"; }
  std::map<int, std::string> rows;
};

// As the terminal's review line writes an instant.
std::string Clock(sim::Nanos t) {
  // Division cuts and does not round, so 1,999,999 ns counts as 1 ms. Hours go unpadded: 3,723,004
  // ms gives 1:02:03.004.
  const long long ms = t / sim::kMillisecond;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

// The board in real time on a thread of its own, with both panels over one
// review session, as the launcher builds them.
class TwoPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory is the whole process's, so the board's thread runs in the disk folder
    // too. The old one is kept because TearDown must leave the folder before disk_ removes it.
    old_dir_ = fs::current_path();
    fs::current_path(disk_.path());
    std::string error;
    state_ = journal::StateFolder::Make(disk_.path().string(), &error);
    ASSERT_TRUE(state_) << error;
    ASSERT_EQ(::pipe(jobs_), 0);
    // The thread holds a reference to this local. That holds up because SetUp waits for the value
    // below before it returns, and the thread does not touch the promise after setting it.
    std::promise<int> port;
    board_ = std::thread([this, &port] {
      // The board's objects are locals of this thread, so they are built, run and destroyed on it.
      // The tests reach them through jobs on the pipe or over HTTP. The lambdas below capture them
      // by reference, which needs them declared before whatever keeps the lambdas.
      sim::Machine machine;
      journal::Capture capture(machine, journal_);
      host::PollWaiter waiter;
      host::RunLoop loop(machine, host::Speed{}, waiter);
      journal::ReviewSession::LiveBoard live;
      live.now = [&machine] { return machine.Now(); };
      live.hold = [&loop](bool hold) { loop.SetPaused(hold); };
      journal::ReviewSession session(journal_, state_->PowerOnDisk(), ProgramMain, live);
      std::string error;
      std::unique_ptr<web::WebPanel> web =
          web::WebPanel::Open({"127.0.0.1", 0}, {}, machine, loop, &error, web::ReviewSource(&session));
      if (!web) {
        // The zero lets SetUp go on to fail its port check. Without a value it would wait forever,
        // since the promise lives on its stack and is never broken.
        ADD_FAILURE() << error;
        port.set_value(0);
        return;
      }
      std::unique_ptr<terminal::Panel> panel = terminal::MakePanel(machine, web->Url(), &session);
      // A borrowed pointer, good until the panel is reset after the loop ends. The tests use it
      // inside OnBoard jobs, so it is never touched from two threads at once.
      panel_ = panel.get();
      // One byte stands for one job, and a call takes one byte, so nothing is swallowed if more
      // are waiting. A "q" ends the loop; another byte runs job_.
      loop.AddInput(jobs_[0], [this, &loop] {
        char c = 0;
        if (::read(jobs_[0], &c, 1) != 1) return;
        if (c == 'q') {
          loop.RequestQuit();
          return;
        }
        // Held until after set_value, so the next OnBoard cannot replace done_ while it is still
        // being set. For the same reason a job must not call OnBoard itself: it would wait for the
        // lock its own thread holds.
        std::lock_guard lock(mutex_);
        job_();
        done_.set_value();
      });
      machine.Start(ProgramMain);
      // Half a simulated second passes before the port is handed over, so no test can send a key
      // to a board that has just been powered on.
      machine.RunUntil(500 * sim::kMillisecond);
      port.set_value(web->Port());
      loop.Run();
      panel.reset();
      web.reset();
    });
    port_ = port.get_future().get();
    ASSERT_GT(port_, 0);
  }

  void TearDown() override {
    // The quit goes through the same pipe as the jobs, so it is read after any job byte written
    // before it.
    [[maybe_unused]] ssize_t n = ::write(jobs_[1], "q", 1);
    // The thread reads the pipe and its session was built from state_, so it must be over before
    // the pipe is closed and state_ is reset.
    board_.join();
    ::close(jobs_[0]);
    ::close(jobs_[1]);
    fs::current_path(old_dir_);
    state_.reset();
  }

  // Runs fn on the board's thread, as a key the terminal reads.
  void OnBoard(std::function<void()> fn) {
    // The future is taken before the byte is written, so the job cannot finish unseen. Waiting for
    // it is what lets callers capture their locals by reference. There is one slot for a job, so
    // calls must come from one thread at a time.
    std::future<void> done;
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(fn);
      done_ = std::promise<void>();
      done = done_.get_future();
    }
    // If the write fails no job will run, and the assertion returns here instead of waiting for
    // it.
    ASSERT_EQ(::write(jobs_[1], "j", 1), 1);
    done.wait();
  }

  // The terminal panel's two lines.
  std::string Drawn() {
    std::string out;
    OnBoard([&] {
      TextSurface surface;
      panel_->Draw(surface);
      // Indexing makes an empty row where nothing was put, so there are two lines in either case.
      out = surface.rows[0] + "\n" + surface.rows[1];
    });
    return out;
  }

  // The screen the terminal shows in the board's place, as 25 lines; none
  // when it shows the live board.
  std::vector<std::string> TerminalScreen() {
    std::vector<std::string> rows;
    // The rows are copied out as text within the job, so the screen pointer is not used once the
    // board runs on.
    OnBoard([&] {
      if (const sim::Screen* screen = panel_->ShownScreen()) {
        for (int row = 0; row < sim::Screen::kRows; ++row) rows.push_back(screen->RowUtf8(row));
      }
    });
    return rows;
  }

  void Key(terminal::KeyAction key) {
    OnBoard([&] { EXPECT_TRUE(panel_->HandleKey(key)); });
  }

  Json Post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    httplib::Result res = client.Post(path, body, "application/json");
    EXPECT_TRUE(res) << path;
    // With no answer the caller gets a null value and the test goes on, already marked as failed.
    // A body that is not JSON gives a discarded value, not an exception.
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << path << " " << res->body;
    return Json::parse(res->body, nullptr, false);
  }

  Json State() {
    httplib::Client client("127.0.0.1", port_);
    httplib::Result res = client.Get("/api/state");
    EXPECT_TRUE(res);
    return res ? Json::parse(res->body, nullptr, false) : Json();
  }

  // The first frame of the page's event stream that holds; watching is
  // set once the stream has given its first frame.
  Json Frame(const std::function<bool(const Json&)>& holds, std::promise<void>* watching) {
    httplib::Client client("127.0.0.1", port_);
    // Bounds the wait for a frame that never comes: the request then ends and the result stays
    // null.
    client.set_read_timeout(5);
    std::string got;
    Json found;
    bool first = true;
    client.Get("/api/events", [&](const char* data, std::size_t size) {
      got.append(data, size);
      // A chunk may end inside an event or hold several, so the bytes gather in got and are cut at
      // each blank line. The erase stands in the loop's step so that continue runs it too;
      // otherwise a skipped event would be found again forever.
      for (std::size_t end; (end = got.find("\n\n")) != std::string::npos; got.erase(0, end + 2)) {
        const std::string frame = got.substr(0, end);
        if (frame.rfind("data: ", 0) != 0) continue;
        Json state = Json::parse(frame.substr(6), nullptr, false);
        // A promise can be set once; a second set_value would throw, hence the flag.
        if (first) watching->set_value();
        first = false;
        if (holds(state)) {
          found = std::move(state);
          // False cancels the request, which is how the read of an open stream ends once the frame
          // is found.
          return false;
        }
      }
      return true;
    });
    // If no frame came, the waiting test is released here and fails on the null result instead of
    // hanging.
    if (first) watching->set_value();
    return found;
  }

  ScratchFolder disk_{"review-session-test"};
  fs::path old_dir_;
  std::unique_ptr<journal::StateFolder> state_;
  journal::Journal journal_;
  std::thread board_;
  int port_ = 0;
  // The board's loop reads from the first end, and the test writes to the second.
  int jobs_[2] = {-1, -1};
  std::mutex mutex_;
  std::function<void()> job_;
  std::promise<void> done_;
  terminal::Panel* panel_ = nullptr;
};

TEST_F(TwoPanels, ASeekInTheBrowserMovesTheTerminal) {
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n3\n"})")["ok"], true);
  const Json paused = Post("/api/pause", "{}");
  const std::int64_t live = paused["live_time_ns"];
  bool reviewing = false;
  OnBoard([&] { reviewing = panel_->Reviewing(); });
  EXPECT_TRUE(reviewing);
  EXPECT_EQ(TerminalScreen(), paused["screen"].get<std::vector<std::string>>());
  // One nanosecond before the first recorded key, so the screen there must differ from the paused
  // one, which shows the keys' effect.
  const std::int64_t t = journal_.inputs.front().time - 1;
  const Json seek = Post("/api/seek", Json{{"time_ns", t}}.dump());
  ASSERT_EQ(seek["time_ns"], t);
  EXPECT_NE(seek["screen"], paused["screen"]);
  EXPECT_NE(Drawn().find("review " + Clock(t) + " (live " + Clock(live) + ")"), std::string::npos) << Drawn();
  EXPECT_EQ(TerminalScreen(), seek["screen"].get<std::vector<std::string>>());
  // Its task table is the instant's too.
  Key({terminal::KeyAction::kTasks});
  std::vector<std::string> overlay;
  OnBoard([&] { overlay = panel_->Overlay(); });
  ASSERT_FALSE(overlay.empty());
  EXPECT_EQ(overlay.front(), "Tasks at " + Clock(t) + " under review (Shift-F12 hides them)");

  // Live again from the browser: the terminal shows the live board.
  EXPECT_EQ(Post("/api/live", "{}")["mode"], "live");
  EXPECT_TRUE(TerminalScreen().empty());
  // A review line starts with the word and its hour, which is 0 in a run this short, so the search
  // does not trip over the bare word elsewhere.
  EXPECT_EQ(Drawn().find("review 0:"), std::string::npos) << Drawn();
}

TEST_F(TwoPanels, AStepInTheTerminalMovesTheBrowser) {
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n3\n"})")["ok"], true);
  Key({terminal::KeyAction::kReview});
  const Json paused = State();
  const std::int64_t live = paused["live_time_ns"];
  EXPECT_EQ(paused["mode"], "review");
  EXPECT_EQ(paused["time_ns"], live);
  EXPECT_EQ(TerminalScreen(), paused["screen"].get<std::vector<std::string>>());
  // A page watching from before gets the instant without asking.
  std::promise<void> watching;
  // The time must be below live because the stream may first give the review as it stands, at the
  // live instant itself. Just the frame sent after the Home key has an earlier time.
  std::future<Json> frame = std::async(std::launch::async, [&] {
    return Frame([&](const Json& s) { return s["mode"] == "review" && s["time_ns"] < live; }, &watching);
  });
  // The key waits until the stream is open; otherwise the frame could show the state after the
  // step, and not that the step was pushed.
  watching.get_future().wait();
  Key({terminal::KeyAction::kScan, sim::scan::kHome});
  const Json state = State();
  const std::int64_t t = state["time_ns"];
  EXPECT_EQ(t, 0);
  EXPECT_NE(Drawn().find("review " + Clock(t)), std::string::npos) << Drawn();
  EXPECT_EQ(state["screen"].get<std::vector<std::string>>(), TerminalScreen());
  EXPECT_NE(state["screen"], paused["screen"]);
  const Json sent = frame.get();
  EXPECT_EQ(sent["time_ns"], t);
  EXPECT_EQ(sent["screen"], state["screen"]);
  // And Shift-F11 in the terminal is live again for the browser.
  Key({terminal::KeyAction::kReview});
  EXPECT_EQ(State()["mode"], "live");
}

// A rebuild that throws, as one short of memory would: the old run is built
// again in its place and goes on, watched as before, and nothing was cut.
TEST(LiveBoard, ARebuildThatThrowsLeavesTheRunWhereItWas) {
  ScratchFolder disk("live-board-test"), home("live-board-state");
  const fs::path old_dir = fs::current_path();
  fs::current_path(disk.path());
  const char* old_home = std::getenv("XDG_STATE_HOME");
  // Copied, because setenv may invalidate what getenv returned. Afterwards old_home serves just to
  // tell an unset variable from an empty one.
  const std::string kept_home = old_home ? old_home : "";
  ::setenv("XDG_STATE_HOME", home.path().c_str(), 1);
  {
    std::string error;
    std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make(disk.path().string(), &error);
    ASSERT_TRUE(state) << error;
    journal::Journal run;
    journal::Marks marks;
    launcher::LiveBoard board(run, marks);
    // This reference is used after both take-overs below, so it relies on the board being rebuilt
    // at the same address, which the test checks after the one that fails.
    sim::Machine& machine = board.Machine();
    machine.Start(ProgramMain);
    machine.RunUntil(500 * sim::kMillisecond);
    for (char c : std::string("l\r3\r")) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
    machine.RunUntil(2 * sim::kSecond);
    ASSERT_NE(machine.Card().LitMask() & (1 << 3), 0);
    const std::string screen = machine.Screen().DumpUtf8();
    const std::size_t inputs = run.inputs.size();
    const std::size_t marked = marks.All().size();

    int builds = 0;
    board.SetBeforeBuild([&] {
      // The first call throws, in the build for the new instant. The second builds the old run
      // again, and the later take-over makes the third, hence the count of 3 below.
      if (builds++ == 0) throw std::runtime_error("no room for the stacks");
    });
    EXPECT_FALSE(board.TakeOver(sim::kSecond, *state, ProgramMain, &error));
    EXPECT_EQ(error, "cannot build the board again: no room for the stacks; it goes on from where it was");
    EXPECT_EQ(&board.Machine(), &machine);
    EXPECT_FALSE(machine.Ended());
    // The old run is back at 2 s where it stood, not at the 1 s asked for.
    EXPECT_EQ(machine.Now(), 2 * sim::kSecond);
    EXPECT_EQ(machine.Screen().DumpUtf8(), screen);
    EXPECT_EQ(run.inputs.size(), inputs);
    EXPECT_EQ(marks.All().size(), marked);
    for (const fs::directory_entry& entry : fs::directory_iterator(home.path() / "boardctl")) {
      EXPECT_NE(entry.path().filename().string().rfind("branch-", 0), 0u) << entry.path();
    }
    machine.Keyboard().TypeChar('v');
    machine.RunUntil(3 * sim::kSecond);
    // Exactly one more input shows that the rebuilt run still records into the same journal, and
    // records each key once.
    EXPECT_EQ(run.inputs.size(), inputs + 1);

    // Built, it goes back to before the keys.
    std::optional<launcher::Branch> branch = board.TakeOver(400 * sim::kMillisecond, *state, ProgramMain, &error);
    ASSERT_TRUE(branch) << error;
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(machine.Now(), 400 * sim::kMillisecond);
    // The keys were typed at 500 ms, so going back to 400 ms leaves no input in the journal and
    // LED 3 dark.
    EXPECT_TRUE(run.inputs.empty());
    EXPECT_EQ(machine.Card().LitMask() & (1 << 3), 0);
  }
  if (old_home) {
    ::setenv("XDG_STATE_HOME", kept_home.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  fs::current_path(old_dir);
}

std::string Contents(const fs::path& path) {
  // A file that cannot be opened reads as empty. Binary mode keeps the line ends, so logs compare
  // byte for byte.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A take-over cut short at each of its steps, as a kill would cut it: the
// disk holds the board's log as it was or as the take-over made it, whole,
// and the next run is told, with where the disk as it was is saved.
TEST(LiveBoard, ATakeOverCutShortAtAnyStepLeavesTheOldLogOrTheNewOneWhole) {
  ScratchFolder scratch("live-board-cut");
  const fs::path disk = scratch / "disk", home = scratch / "state";
  // In a child, which ends at the step named (none: the take-over ends).
  auto take_over = [&](const std::string& cut_at) {
    // Each round starts from the same disk and types the same keys at the same simulated times, so
    // logs from different rounds can be compared.
    fs::remove_all(disk);
    fs::remove_all(home);
    fs::create_directories(disk);
    fs::create_directories(home);
    std::ofstream(disk / "logfil.txt", std::ios::binary)
        << "Gammel post\r\n2003\r\n10\r\n1\r\n27\r\n13\r\n0\r\n0\r\n0\r\n";
    const pid_t pid = ::fork();
    // The child leaves by _exit on every path, so no destructor tidies up after a cut and it never
    // returns into the test runner. Codes 2 to 4 name a step that failed.
    if (pid == 0) {
      ::setenv("XDG_STATE_HOME", home.c_str(), 1);
      if (::chdir(disk.c_str()) != 0) ::_exit(2);
      std::string error;
      std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make(".", &error);
      if (!state) ::_exit(3);
      journal::Journal run;
      journal::Marks marks;
      launcher::LiveBoard board(run, marks);
      sim::Machine& machine = board.Machine();
      machine.Start(ProgramMain);
      machine.RunUntil(500 * sim::kMillisecond);
      for (char c : std::string("l\r3\r")) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
      machine.RunUntil(2 * sim::kSecond);
      // These keys come at 2 s, after the 1 s instant taken over at, so the old log has their
      // records and the new one does not.
      for (char c : std::string("l\r5\r")) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(c));
      machine.RunUntil(3 * sim::kSecond);
      // The temporary stream closes at the end of this statement, so the copy is on disk before
      // any _exit. It lies outside disk and home.
      std::ofstream(scratch / "old", std::ios::binary) << Contents("logfil.txt");
      board.SetAtStep([&](const char* step) {
        // A cut and a completed take-over both exit with 0. That the cut really came is shown by
        // the message the parent looks for afterwards.
        if (cut_at == step) ::_exit(0);
      });
      if (!board.TakeOver(sim::kSecond, *state, ProgramMain, &error)) ::_exit(4);
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  };
  take_over("");
  const std::string new_log = Contents(disk / "logfil.txt"), old_log = Contents(scratch / "old");
  // Were the two logs equal, finding either one after a cut would prove nothing.
  ASSERT_NE(new_log, old_log);
  ASSERT_NE(old_log.find("Gammel post"), std::string::npos);
  EXPECT_EQ(journal::ClearInterruptedTakeOver(disk.string()), "");

  for (const char* step : {"made", "replayed", "logfil.txt", "logfil.bad"}) {
    SCOPED_TRACE(step);
    take_over(step);
    const std::string log = Contents(disk / "logfil.txt");
    EXPECT_TRUE(log == old_log || log == new_log) << log;
    std::vector<fs::path> branches;
    for (const fs::directory_entry& entry : fs::directory_iterator(home / "boardctl")) {
      if (entry.path().filename().string().rfind("branch-", 0) == 0) branches.push_back(entry.path());
    }
    ASSERT_EQ(branches.size(), 1u);
    const std::string said = journal::ClearInterruptedTakeOver(disk.string());
    EXPECT_NE(said.find("cut short"), std::string::npos) << said;
    EXPECT_NE(said.find((branches[0] / "disk").string()), std::string::npos) << said;
    // The saved copy must be the old log whichever of the two the disk ended up with.
    EXPECT_EQ(Contents(branches[0] / "disk" / "logfil.txt"), old_log);
    // Looked at after the clearing call, which must have removed whatever the cut take-over left
    // beside the log.
    for (const fs::directory_entry& entry : fs::directory_iterator(disk)) {
      EXPECT_EQ(entry.path().filename(), "logfil.txt");
    }
    EXPECT_EQ(journal::ClearInterruptedTakeOver(disk.string()), "");  // said once
  }
}

}  // namespace
