// The panel's HTTP API over loopback, against boardctl running on a
// simulated board in real time on a thread of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/common_options.h"
#include "host/run_loop.h"
#include "platform/runtime.h"
#include "http_server.h"
#include "journal/journal.h"
#include "journal/review_session.h"
#include "journal/state_folder.h"
#include "journal/timeline.h"
#include "loopback.h"
#include "requests.h"
#include "task_view.h"
#include "sim/machine.h"
#include "web/web_panel.h"

namespace web {
namespace {

using Json = nlohmann::json;

// Reads until the connection ends or until more holds; what came.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& more) {
  // The predicate sees all that has come so far, at first the empty string, and is asked only
  // between reads. A condition on time is therefore noticed only when recv returns, not while it
  // blocks.
  std::string got;
  char buffer[4096];
  while (more(got)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the peer closed and a negative value means an error. Both end the loop alike, so
    // callers have to judge by the text they got back.
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character on, not after the match, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One request as raw bytes; the status of the answer, or 0 if none came.
int RawStatus(int port, const std::string& request, std::string* reply = nullptr) {
  // A failed connection gives 0, the same value as an answer that is cut short, so a comparison
  // with an expected status fails in both cases.
  int fd = Connect(port);
  if (fd < 0) return 0;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[4096];
  // Stops at the blank line that ends the header. What reply receives is the header plus whatever
  // part of the body came in the same reads, which may be none.
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (reply) *reply = got;
  // "HTTP/1.1 " is 9 characters and the status takes the next 3, so 12 bytes are the least that
  // can hold both.
  if (got.rfind("HTTP/1.1 ", 0) != 0 || got.size() < 12) return 0;
  return std::stoi(got.substr(9, 3));
}

// Gives each test a board, journal and panel of its own. SetUp builds machine, run loop, review
// session and panel on a second thread and keeps them there as that thread's locals; the test's
// thread reaches them by HTTP, by the two pipes and by the atomics and promises below. TearDown
// stops the loop and joins the thread before it releases what the thread uses.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep the folders apart when several tests run at once in
    // separate processes.
    disk_ = std::filesystem::temp_directory_path() /
            ("web_panel_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(disk_);
    // The working directory belongs to the whole process, so relative paths used on the board's
    // thread resolve inside disk_ as well. The old one is kept for TearDown to go back to.
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(disk_);
    // In both pipes the run loop watches the read end [0] and the test writes to [1]. That is how
    // a test reaches the loop without touching it from the wrong thread.
    ASSERT_EQ(::pipe(quit_), 0);
    ASSERT_EQ(::pipe(other_), 0);
    std::string state_error;
    // Made before the board's thread starts, because that thread asks state_ for the power-on disk
    // when it builds the review session.
    state_ = journal::StateFolder::Make(disk_.string(), &state_error);
    ASSERT_TRUE(state_) << state_error;

    // A local that the thread captures by reference. This works because SetUp does not return
    // before the value is there, and the thread has to set it on every path or SetUp would wait
    // forever.
    std::promise<int> port;
    // A promise hands out its future once only, so it is taken here and kept for QuitAndClose.
    ended_ = ended_promise_.get_future();
    board_ = std::thread([this, &port] {
      // The machine lives on the thread that runs it.
      sim::Machine machine;
      // Both recorders are attached before the program starts. The timeline test counts on this:
      // the log records of the four starting processes have to be among the marks.
      journal::Capture capture(machine, journal_);
      journal::MarkCapture marks(machine, marks_);
      host::PollWaiter waiter;
      host::RunLoop loop(machine, host::Speed{}, waiter);
      std::string error;
      journal::ReviewSession::LiveBoard live;
      // The session reaches the live board only through these callbacks. Holding it means pausing
      // the run loop, which is why live time stands still during a review while the loop still
      // serves requests.
      live.now = [&machine] { return machine.Now(); };
      live.hold = [&loop](bool hold) { loop.SetPaused(hold); };
      // A virtual call, made on the board's thread long after construction, so a derived fixture's
      // answer is the one used.
      if (CanTakeOver()) {
        // The launcher's part; here it only says what it was asked.
        live.take_over = [this](sim::Nanos t, std::string* error) -> std::optional<journal::Branch> {
          // Only for the test that needs a request stuck on the board: the first promise tells the
          // test that the take-over has begun, then this thread blocks until GoOn. Both promises
          // work once, so a test can hold one take-over, not two.
          if (hold_take_over_) {
            taking_over_.set_value();
            go_on_.get_future().wait();
          }
          // Noted before the error check, so a take-over that then fails has left its instant here
          // too. A value of -1 means that no request got this far.
          taken_at_ = t;
          // Failure is an empty optional with the reason in error. The API passes the text on in a
          // 500 answer.
          if (take_over_error_) {
            *error = "the disk is gone";
            return std::nullopt;
          }
          // The paths are only text for the answer to carry; no branch is written to disk.
          journal::Branch out;
          out.folder = "/kept/branch-1";
          out.future = out.folder + "/future.yaml";
          out.disk_before = out.folder + "/disk";
          return out;
        };
      } else {
        // take_over stays unset in this case, and this text is what a client reads in the 409
        // answer.
        live.take_over_refused = "--trace cannot follow";
      }
      // The session replays from the same journal that the live board is still being recorded
      // into, so a later pause also reaches the inputs given since an earlier one.
      journal::ReviewSession session(journal_, state_->PowerOnDisk(), ProgramMain, live);
      // Port 0 lets the system choose a free port, so tests running side by side do not compete
      // for one. panel->Port() tells which it was.
      std::unique_ptr<WebPanel> panel =
          WebPanel::Open({"127.0.0.1", 0}, {}, machine, loop, &error, ReviewSource(&session, &marks_));
      // SetUp is waiting for the port. The 0 lets it go on and fail at its own check, where
      // returning without a value would leave it with a broken promise.
      if (!panel) {
        ADD_FAILURE() << error;
        port.set_value(0);
        return;
      }
      // The callback runs inside loop.Run() on the board's thread, so the loop is told to quit by
      // its own thread.
      loop.AddInput(quit_[0], [&loop] { loop.RequestQuit(); });
      // Another front end's moves on the same session, as the terminal's.
      loop.AddInput(other_[0], [this, &session] {
        char c = 0;
        // One byte is one move. Anything still in the pipe is left for the next call, so moves are
        // made one by one in the order written.
        if (::read(other_[0], &c, 1) != 1) return;
        std::string error;
        // '1' pauses, '<' goes one input back, and any other character goes live; the tests send
        // '0' for that. The first two return a view that is null on failure, GoLive a plain bool.
        const bool moved = c == '1'   ? session.Pause(&error) != nullptr
                           : c == '<' ? session.StepInputs(-1, &error) != nullptr
                                      : session.GoLive();
        EXPECT_TRUE(moved) << error;
      });
      // Up to its prompt, and the first readings of the signal.
      machine.Start(ProgramMain);
      // Half a simulated second passes before a test can send anything, so tests may count on the
      // program waiting at its prompt and on a time of at least 500 ms.
      machine.RunUntil(500 * sim::kMillisecond);
      // Given out only now. Handing over the port earlier would let a test's first request meet a
      // board that has not started up.
      port.set_value(panel->Port());
      loop.Run();
      // The panel goes before the promise is fulfilled, so a ready ended_ means that the panel has
      // closed and not merely that the loop has stopped. It also goes before the session, loop and
      // machine it was opened with.
      panel.reset();
      ended_promise_.set_value();
    });
    // Waits until the board is at its prompt. If the panel could not open, the value is 0 and the
    // check below ends the test before its body runs.
    port_ = port.get_future().get();
    ASSERT_GT(port_, 0);
  }

  // Tells whether the host offers a take-over. SetUp reads it once, while it fills in the live
  // board's callbacks.
  virtual bool CanTakeOver() const { return true; }

  void TearDown() override {
    GoOn();  // a failed test may have left the board held
    // Needed even after QuitAndClose or after the program has ended by itself, since a test may
    // have done neither. A byte too many just stays in the pipe.
    [[maybe_unused]] ssize_t n = ::write(quit_[1], "q", 1);
    // The join comes before the pipes are closed and the folder is removed, because the loop and
    // its callbacks use them until the thread ends.
    board_.join();
    ::close(quit_[0]);
    ::close(quit_[1]);
    ::close(other_[0]);
    ::close(other_[1]);
    // Leaves the folder before deleting it, so that the process is not left in a working directory
    // that no longer exists.
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(disk_);
    state_.reset();
  }

  // A new client for each call, hence a connection of its own. That lets a test post while another
  // of its requests, such as an event stream, is still open.
  httplib::Client Client() const { return httplib::Client("127.0.0.1", port_); }

  // Stops the board's loop; true once the panel has closed, whatever its
  // clients do (a hang would otherwise show only as the test's timeout).
  bool QuitAndClose() {
    [[maybe_unused]] ssize_t n = ::write(quit_[1], "q", 1);
    // Waiting does not use up the future. On a hang this returns false after 5 seconds, though
    // TearDown's join still has to wait for the thread.
    return ended_.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

  // The address with its port, as a Host header carries it and as an Origin or Referer has to
  // match it.
  std::string Self() const { return "127.0.0.1:" + std::to_string(port_); }

  Json State() {
    httplib::Result res = Client().Get("/api/state");
    // gtest's ASSERT macros return from a void function, and this one returns a value. So it
    // records the failure with EXPECT and leaves by hand before using a missing answer.
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    return Json::parse(res->body);
  }

  // Returns the status only, or 0 when no answer came, and records no failure itself, so refusals
  // can be compared as easily as successes.
  int Post(const std::string& path, const std::string& body, httplib::Headers headers = {},
           const char* type = "application/json") {
    httplib::Result res = Client().Post(path, headers, body, type);
    return res ? res->status : 0;
  }

  // For answers whose body matters. A caller expecting a refusal passes its status as want and
  // still gets the parsed error object.
  Json PostJson(const std::string& path, const std::string& body, int want = 200) {
    httplib::Result res = Client().Post(path, body, "application/json");
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, want) << path << " " << res->body;
    // With exceptions turned off, a body that is not JSON gives a discarded value, so the caller's
    // comparisons fail where a throw would end the test.
    return Json::parse(res->body, nullptr, false);
  }

  Json Timeline() {
    httplib::Result res = Client().Get("/api/timeline");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    return Json::parse(res->body);
  }

  // The text inside the window whose frame carries title, on the row below
  // the title.
  static std::string WindowLine(const Json& state, const std::string& title) {
    // The whole screen row comes back, including parts of windows beside the one asked for, so
    // callers search it for their text. A title on the last row has no row below it and counts as
    // not found.
    const Json& rows = state["screen"];
    for (std::size_t row = 0; row + 1 < rows.size(); ++row) {
      const std::string line = rows[row];
      std::size_t at = line.find(title);
      if (at != std::string::npos) return rows[row + 1].get<std::string>();
    }
    return "";
  }

  std::filesystem::path disk_;
  std::filesystem::path old_dir_;
  journal::Journal journal_;
  journal::Marks marks_;
  // Atomic because the board's thread writes it while the test's thread reads it. Board time
  // starts at 0, so -1 cannot be mistaken for an instant.
  std::atomic<std::int64_t> taken_at_{-1};
  // Set by the test before it asks for a take-over, read on the board's thread inside it.
  std::atomic<bool> take_over_error_{false};
  // Set: a take-over holds the board's thread from taking_over_ until go_on_.
  std::atomic<bool> hold_take_over_{false};
  std::promise<void> taking_over_, go_on_;
  // Both a test and TearDown call GoOn. Setting a promise a second time throws, so the flag lets
  // only the first call through.
  std::once_flag go_on_once_;
  void GoOn() {
    std::call_once(go_on_once_, [this] { go_on_.set_value(); });
  }
  // Belongs to the fixture and not to the thread, since a test may build a second review session
  // on the same power-on disk.
  std::unique_ptr<journal::StateFolder> state_;
  int quit_[2] = {-1, -1};
  int other_[2] = {-1, -1};
  // Has to be joined before the fixture is destroyed: destroying a std::thread that is still
  // joinable ends the process.
  std::thread board_;
  std::promise<void> ended_promise_;
  std::future<void> ended_;
  int port_ = 0;
};

TEST_F(PanelTest, StateShowsTheBoardAtPowerOn) {
  Json state = State();
  EXPECT_EQ(state["leds"], Json::array({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state["switches"], Json::array({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state["signal_hz"], 100000);
  EXPECT_EQ(state["speed"], "1");
  EXPECT_GE(state["time_ns"].get<std::int64_t>(), 0);
  ASSERT_EQ(state["screen"].size(), 25u);
  EXPECT_NE(WindowLine(state, " LEDs: ").find("Leds: 00000000"), std::string::npos);
  // The raw screen cells come with the event stream only; a plain state request carries the screen
  // as text rows.
  EXPECT_FALSE(state.contains("cells"));
}

TEST_F(PanelTest, TypedCommandLightsLedThree) {
  // Both "\n" and "\r" arrive as the Enter key, 0x0D. The first line picks the LED command and the
  // second names the LED; LED 3 is the fourth element of the array and the fourth digit in the
  // window.
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n"})"), 200);
  EXPECT_EQ(Post("/api/keys", R"({"text": "3\r"})"), 200);
  Json state = State();
  EXPECT_EQ(state["leds"], Json::array({0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_NE(WindowLine(state, " LEDs: ").find("Leds: 00010000"), std::string::npos)
      << state["screen"].dump(1);
}

TEST_F(PanelTest, ReviewStepsBackToBeforeTheLedCommandAndReturnsToLive) {
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n"})"), 200);
  EXPECT_EQ(Post("/api/keys", R"({"text": "3\r"})"), 200);
  // Four keys are on record: l, Enter, 3, Enter. The LED lights at the last one, so lit and dark
  // tell on which side of that key a reviewed instant lies.
  const Json lit = Json::array({0, 0, 0, 1, 0, 0, 0, 0});
  const Json dark = Json::array({0, 0, 0, 0, 0, 0, 0, 0});
  auto post = [this](const std::string& path, const std::string& body) {
    httplib::Result res = Client().Post(path, body, "application/json");
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << path << " " << res->body;
    return Json::parse(res->body, nullptr, false);
  };
  Json paused = post("/api/pause", "");
  EXPECT_EQ(paused["mode"], "review");
  EXPECT_EQ(paused["leds"], lit);
  const std::int64_t live_time = paused["time_ns"];
  // Pausing shows the live end itself, so the instant shown and the live time are equal until the
  // first step.
  EXPECT_EQ(paused["live_time_ns"], live_time);
  EXPECT_FALSE(paused.contains("diverged")) << paused["diverged"];

  // The board under review takes no input; the live one stands still.
  EXPECT_EQ(Post("/api/keys", R"({"text": "x"})"), 409);
  // Asked again after a round trip: had the live board kept running, its time would have moved on.
  EXPECT_EQ(State()["time_ns"], live_time);

  // The first step back lands just after the last input, the second Enter, so the LED is still
  // lit. The next step takes that Enter away and leaves the 3 typed, at the same time in
  // nanoseconds.
  Json at_three = post("/api/step", R"({"by": "input", "count": -1})");
  EXPECT_EQ(at_three["leds"], lit);
  // The keys of one request share an instant; each is a step of its own.
  Json before_enter = post("/api/step", R"({"by": "input", "count": -1})");
  EXPECT_EQ(before_enter["leds"], dark);
  EXPECT_EQ(before_enter["time_ns"], at_three["time_ns"]);
  EXPECT_FALSE(before_enter.contains("diverged")) << before_enter["diverged"];
  Json at_l = post("/api/step", R"({"by": "input", "count": -1})");
  EXPECT_EQ(at_l["leds"], dark);
  // One more step takes away the 3 and lands after the Enter of the first line. That line came in
  // an earlier request, hence the earlier time.
  EXPECT_LT(at_l["time_ns"], at_three["time_ns"]);
  // Two of the kernel's events back, and forward to the same board.
  Json events_back = post("/api/step", R"({"by": "event", "count": -2})");
  // An event step moves the index by exactly its count, so going 2 back and 2 forward has to
  // restore index, time and screen alike.
  EXPECT_EQ(events_back["event_index"], at_l["event_index"].get<std::uint64_t>() - 2);
  EXPECT_NE(events_back["event"], "");
  Json events_on = post("/api/step", R"({"by": "event", "count": 2})");
  EXPECT_EQ(events_on["event_index"], at_l["event_index"]);
  EXPECT_EQ(events_on["time_ns"], at_l["time_ns"]);
  EXPECT_EQ(events_on["screen"], at_l["screen"]);
  // Steps by time are in nanoseconds and may stop between events: one back from at_l is its time
  // minus 1.
  EXPECT_EQ(post("/api/step", R"({"by": "time", "ns": -1})")["time_ns"], at_l["time_ns"].get<std::int64_t>() - 1);
  Json start = post("/api/seek", R"({"time_ns": 0})");
  EXPECT_EQ(start["time_ns"], 0);
  EXPECT_EQ(start["leds"], dark);
  EXPECT_EQ(State()["mode"], "review");
  // A seek past the end is no error; it stops at the live end.
  EXPECT_EQ(post("/api/seek", R"({"time_ns": 999999999999999})")["time_ns"], live_time);

  // The live board still has its LED lit: stepping and seeking worked on a replay and left the
  // live one as it was.
  Json live = post("/api/live", "");
  EXPECT_EQ(live["mode"], "live");
  EXPECT_EQ(live["leds"], lit);
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n"})"), 200);

  // A second pause reaches the input given since the first.
  Json again = post("/api/pause", "");
  // The live board ran on between the two pauses, so the second live end is later. One input back
  // from it is the l typed in between, which also lies after the first pause.
  EXPECT_GT(again["time_ns"], live_time);
  EXPECT_GT(post("/api/step", R"({"by": "input", "count": -1})")["time_ns"], live_time);
}

// The session is the other front ends' too: what they do is what the API
// shows, and what it does is theirs.
TEST_F(PanelTest, AReviewMovedElsewhereIsTheOneThePanelShows) {
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n"})"), 200);
  // Makes a move as another front end would, by one byte through the pipe that the board's loop
  // watches.
  auto other = [&](char c) {
    ASSERT_EQ(::write(other_[1], &c, 1), 1);
    // Asked after the move: the simulation's thread takes them in turn.
    State();
  };
  other('1');
  Json paused = State();
  EXPECT_EQ(paused["mode"], "review");
  const std::int64_t live_time = paused["live_time_ns"];
  EXPECT_EQ(paused["time_ns"], live_time);
  EXPECT_EQ(Post("/api/keys", R"({"text": "3"})"), 409);
  other('<');
  Json stepped = State();
  // The pause was at the live end, so one input back has to be earlier. The timeline is then
  // checked against the state, as both should follow the one shared session.
  EXPECT_LT(stepped["time_ns"].get<std::int64_t>(), live_time);
  EXPECT_EQ(Timeline()["shown_ns"], stepped["time_ns"]);
  // Live again from here, and the other front end sees it.
  EXPECT_EQ(PostJson("/api/live", "")["mode"], "live");
  other('1');
  EXPECT_EQ(State()["mode"], "review");
  other('0');
  EXPECT_EQ(State()["mode"], "live");
  EXPECT_EQ(Post("/api/keys", R"({"text": "3"})"), 200);
}

TEST_F(PanelTest, ReviewRequestsAreCheckedLikeTheRest) {
  // Covers wrong types, missing fields, units that do not go with the kind of step, and counts of
  // zero. 18446744073709551615 is 2^64 - 1, one more bit than a signed 64-bit time holds; wrapped
  // round it would read as -1 and pass for a step back.
  const struct {
    const char* path;
    std::string body;
    const char* type;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/api/seek", R"({"time_ns": 5})", "text/plain", {}, 415},
      {"/api/seek", R"({"time_ns": -1})", "application/json", {}, 400},
      {"/api/seek", R"({"time_ns": 1.5})", "application/json", {}, 400},
      {"/api/seek", R"({"time": 5})", "application/json", {}, 400},
      {"/api/step", R"({"by": "event", "count": 0})", "application/json", {}, 400},
      {"/api/step", R"({"by": "event", "ns": 5})", "application/json", {}, 400},
      {"/api/step", R"({"by": "input", "count": 0})", "application/json", {}, 400},
      {"/api/step", R"({"by": "input", "ns": 5})", "application/json", {}, 400},
      {"/api/step", R"({"by": "time"})", "application/json", {}, 400},
      {"/api/step", R"({"by": "time", "ns": 18446744073709551615})", "application/json", {}, 400},
      {"/api/step", R"({"by": "event", "count": 18446744073709551615})", "application/json", {}, 400},
      {"/api/seek", R"({"time_ns": 18446744073709551615})", "application/json", {}, 400},
      {"/api/pause", R"({"now": true})", "application/json", {}, 400},
      {"/api/pause", "", "application/json", {{"Origin", "http://elsewhere.example"}}, 403},
      {"/api/live", "{", "application/json", {}, 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Post(c.path, c.body, c.headers, c.type), c.status) << c.path << " " << c.body;
  }
  // Several of the refused requests would have started a review, so being live still shows that
  // none of them took effect.
  EXPECT_EQ(State()["mode"], "live");
  httplib::Result get = Client().Get("/api/seek");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

TEST_F(PanelTest, TimelineMarksTheInputsTheLedChangeAndTheLogRecords) {
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n"})"), 200);
  EXPECT_EQ(Post("/api/keys", R"({"text": "3\r"})"), 200);
  Json line = Timeline();
  EXPECT_EQ(line["mode"], "live");
  EXPECT_EQ(line["power_on_ns"], 0);
  EXPECT_EQ(line["marks_dropped"], 0);
  const Json marks = line["marks"];
  std::vector<std::string> seen;
  // last starts at 0, the power-on time, and rises with each mark. The two instants start at -1,
  // so a label that is not found makes the order check below fail.
  std::int64_t last = 0, l_at = -1, three_at = -1;
  for (const Json& m : marks) {
    const std::int64_t t = m["time_ns"];
    EXPECT_GE(t, last) << "in time order";
    last = t;
    seen.push_back(m["kind"].get<std::string>() + " " + m["label"].get<std::string>());
    // The keys of one request arrive at one instant and make one mark, so the label names both of
    // them.
    if (m["label"] == "key 'l', key 0x0D") l_at = t;
    if (m["label"] == "key '3', key 0x0D") three_at = t;
  }
  EXPECT_LE(last, line["live_end_ns"].get<std::int64_t>());
  // The four start records, then what the two lines did.
  const std::vector<std::string> want = {
      "log Process LED startet", "log Process Operator startet", "log Process Switch startet",
      "log Process Frekvens startet", "input key 'l', key 0x0D", "log Kommando indtastet: l",
      "input key '3', key 0x0D", "leds LEDs 00010000"};
  // Compares the full list, so an extra mark or a different order fails as well as a missing one.
  EXPECT_EQ(seen, want);
  ASSERT_GT(three_at, l_at);
  EXPECT_EQ(marks.back()["time_ns"], three_at) << "the LEDs change as the key is read";

  // Under review the live end stands still and the instant shown moves.
  PostJson("/api/seek", "{\"time_ns\": " + std::to_string(l_at) + "}");
  // Asked for twice: the first answer gives the instant shown, and the second shows that the live
  // end has not moved between requests.
  line = Timeline();
  EXPECT_EQ(line["mode"], "review");
  EXPECT_EQ(line["shown_ns"], l_at);
  EXPECT_EQ(Timeline()["live_end_ns"], line["live_end_ns"]);
  // Marks later than the instant under review stay in the list; the timeline covers the recorded
  // run up to its live end.
  EXPECT_EQ(line["marks"].size(), marks.size());
}

TEST_F(PanelTest, TakingOverIsAskedOfTheHostAtTheInstantUnderReview) {
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n"})"), 200);
  // The order of the cases matters for the first one only: the board has to be live still for an
  // otherwise good request to get 409.
  const struct {
    std::string body;
    const char* type;
    httplib::Headers headers;
    int status;
  } refused[] = {
      {"{}", "application/json", {}, 409},  // live: nothing is under review
      {"", "text/plain", {}, 415},
      {R"({"time_ns": 5})", "application/json", {}, 400},
      {"[", "application/json", {}, 400},
      {"{}", "application/json", {{"Origin", "http://elsewhere.example"}}, 403},
      {"{}", "application/json", {{"Host", "elsewhere.example"}}, 403},
  };
  for (const auto& c : refused) EXPECT_EQ(Post("/api/branch", c.body, c.headers, c.type), c.status) << c.body;
  httplib::Result get = Client().Get("/api/branch");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(taken_at_, -1) << "no refusal reached the host";

  // No pause is needed first. A step from the live board begins the review, just as a seek does.
  const std::int64_t at = PostJson("/api/step", R"({"by": "input", "count": -1})")["time_ns"];
  take_over_error_ = true;
  Json failed = PostJson("/api/branch", "{}", 500);
  EXPECT_NE(failed["error"].get<std::string>().find("the disk is gone"), std::string::npos) << failed;
  // A failed take-over leaves the review where it was, so the same instant can be tried again
  // below.
  EXPECT_EQ(State()["mode"], "review");

  take_over_error_ = false;
  // An empty body is taken like "{}". This time the host's paths come back in the answer, and the
  // session goes live by itself.
  Json taken = PostJson("/api/branch", "");
  // The instant that reached the host, the one in the answer and the one stepped to have to be the
  // same.
  EXPECT_EQ(taken_at_, at);
  EXPECT_EQ(taken["took_over_at_ns"], at);
  EXPECT_EQ(taken["mode"], "live");
  EXPECT_EQ(taken["branch"]["future"], "/kept/branch-1/future.yaml");
  EXPECT_EQ(taken["branch"]["disk_before"], "/kept/branch-1/disk");
  EXPECT_EQ(State()["mode"], "live");
  EXPECT_EQ(Post("/api/keys", R"({"text": "3\r"})"), 200);
}

// The same board, but with a host that offers only the reason why it cannot take over.
class PanelWithoutTakeOverTest : public PanelTest {
 protected:
  bool CanTakeOver() const override { return false; }
};

TEST_F(PanelWithoutTakeOverTest, TakingOverIsRefusedWithTheReason) {
  // Puts the board under review first. A live board is refused with 409 too, and the test wants
  // the host's reason, not that one.
  PostJson("/api/pause", "");
  httplib::Result res = Client().Post("/api/branch", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(Json::parse(res->body)["error"], "--trace cannot follow");
}

TEST_F(PanelTest, SwitchesButtonSignalAndSpeed) {
  // The short form sets one switch and leaves the others alone. Switch 0 is the first array
  // element and the leftmost digit in the window.
  EXPECT_EQ(Post("/api/switches", R"({"switch": 0, "on": true})"), 200);
  EXPECT_EQ(Post("/api/button", ""), 200);
  Json state = State();
  EXPECT_EQ(state["switches"], Json::array({1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(WindowLine(state, " SWITCH: ").find("Switches: 10000000"), std::string::npos)
      << state["screen"].dump(1);

  // The long form replaces all eight positions at once, and takes numbers and booleans mixed: 0,
  // 1, false, true, 0, 0, 0, 1 reads back as 01010001.
  EXPECT_EQ(Post("/api/switches", R"({"switches": [0, 1, false, true, 0, 0, 0, 1]})"), 200);
  EXPECT_EQ(Post("/api/button", "{}"), 200);
  EXPECT_EQ(Post("/api/button", R"({"bounce": true})"), 200);
  EXPECT_EQ(Post("/api/button", R"({"bounce": false})"), 200);
  EXPECT_EQ(Post("/api/signal", R"({"hz": 250000})"), 200);
  EXPECT_EQ(Post("/api/speed", R"({"speed": 2})"), 200);
  state = State();
  EXPECT_EQ(state["switches"], Json::array({0, 1, 0, 1, 0, 0, 0, 1}));
  EXPECT_NE(WindowLine(state, " SWITCH: ").find("Switches: 01010001"), std::string::npos);
  EXPECT_EQ(state["signal_hz"], 250000);
  EXPECT_EQ(state["speed"], "2");
}

// The forms --speed takes, as text or as numbers; the state shows one form.
TEST_F(PanelTest, SpeedTakesTheOptionsForms) {
  // Each body is paired with the text the state should show. 2, "2" and 2.0 all become "2", and
  // "realtime" is shown as "1".
  const struct {
    const char* body;
    const char* shown;
  } kSpeeds[] = {
      {R"({"speed": 2})", "2"},          {R"({"speed": "2"})", "2"},
      {R"({"speed": 0.5})", "0.5"},      {R"({"speed": "0.5"})", "0.5"},
      {R"({"speed": 2.0})", "2"},        {R"({"speed": "1000"})", "1000"},
      {R"({"speed": "fast"})", "fast"},  {R"({"speed": "realtime"})", "1"},
  };
  for (const auto& c : kSpeeds) {
    EXPECT_EQ(Post("/api/speed", c.body), 200) << c.body;
    EXPECT_EQ(State()["speed"], c.shown) << c.body;
  }
  // "1e3" is refused although its value of 1000 is within bounds, because text has to be in one of
  // the accepted forms. The number 1001 is just past the upper bound.
  for (const char* bad : {R"({"speed": 0})", R"({"speed": "0"})", R"({"speed": -1})", R"({"speed": "slow"})",
                          R"({"speed": 1001})", R"({"speed": "1e3"})", R"({"speed": true})",
                          R"({"speed": null})", R"({"speed": " 2"})", "{}", ""}) {
    EXPECT_EQ(Post("/api/speed", bad), 400) << bad;
  }
  // The last speed accepted was "realtime", so "1" shows that the refused values changed nothing.
  EXPECT_EQ(State()["speed"], "1");
}

// The lanes recorded live meet the board the review replays at the same
// instant: each task's last change before it is the state the replay shows.
TEST_F(PanelTest, LanesAgreeWithTheTasksAtTheInstantShown) {
  // A key, so that the keyboard's routine runs.
  ASSERT_EQ(Post("/api/keys", R"({"text": "l"})"), 200);
  // Under review the task table comes from the replay, while the lanes were recorded as the board
  // ran. Comparing the two checks one against the other.
  ASSERT_EQ(Post("/api/pause", "{}"), 200);
  httplib::Result res = Client().Get("/api/tasks");
  ASSERT_TRUE(res);
  const Json view = Json::parse(res->body);
  res = Client().Get("/api/lanes");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const Json lanes = Json::parse(res->body);
  EXPECT_EQ(lanes["to_ns"], view["time_ns"]);
  // With no stretch asked for, the lanes cover the last 4 seconds, cut off at power-on. At 0.5 s
  // that gives 0 and at 6 s it would give 2 s.
  EXPECT_EQ(lanes["from_ns"], view["time_ns"].get<std::int64_t>() - 4 * sim::kSecond < 0
                                  ? 0
                                  : view["time_ns"].get<std::int64_t>() - 4 * sim::kSecond);
  ASSERT_EQ(lanes["tasks"].size(), view["tasks"].size()) << lanes.dump(1);
  for (std::size_t i = 0; i < view["tasks"].size(); ++i) {
    const Json& task = view["tasks"][i];
    const Json& lane = lanes["tasks"][i];
    SCOPED_TRACE(lane.dump());
    EXPECT_EQ(lane["name"], task["name"]);
    ASSERT_FALSE(lane["changes"].empty());
    // A change is an array of time, state and what the task waits for. The last one at or before
    // the instant shown is the state then in force.
    const Json& last = lane["changes"].back();
    EXPECT_LE(last[0].get<std::int64_t>(), view["time_ns"].get<std::int64_t>());
    EXPECT_EQ(last[1], task["state"]);
    const Json& waits = task["waits_for"];
    // The two views word a wait differently. The table calls the operator's wait a key, the lane
    // names the semaphore behind it, and for a task that is not blocked, even a delayed one, the
    // lane's text is empty.
    const std::string expected =
        task["state"] != "blocked" ? ""
        : waits["kind"] == "key"   ? "semaphore keyboard"
                                   : waits["kind"].get<std::string>() + " " + waits["name"].get<std::string>();
    EXPECT_EQ(last[2], expected);
  }
  // The keyboard's routine ran, and every run in the stretch ended by then.
  ASSERT_FALSE(lanes["interrupts"].empty()) << lanes.dump(1);
  EXPECT_EQ(lanes["interrupts"][0]["line"], 1);
  // A run is its start and its end. The number check comes first, so that a run without an end
  // fails by itself and not inside the comparison.
  for (const Json& run : lanes["interrupts"][0]["runs"]) {
    ASSERT_TRUE(run[1].is_number()) << run.dump();
    EXPECT_LE(run[0].get<std::int64_t>(), run[1].get<std::int64_t>());
  }
}

// A stretch asked for: each lane opens with its state at from, then only
// what came up to to.
TEST_F(PanelTest, LanesHoldTheStretchAskedFor) {
  // Both ends lie within the 500 ms that SetUp has already run, so the stretch is complete
  // whenever the request arrives.
  const std::int64_t from = 100 * sim::kMillisecond, to = 300 * sim::kMillisecond;
  httplib::Result res =
      Client().Get("/api/lanes?from_ns=" + std::to_string(from) + "&to_ns=" + std::to_string(to));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const Json lanes = Json::parse(res->body);
  // Without this flag the test would pass on lanes that hold nothing but their opening entry.
  bool changed_inside = false;
  for (const Json& lane : lanes["tasks"]) {
    SCOPED_TRACE(lane.dump());
    ASSERT_FALSE(lane["changes"].empty());
    // The opening entry may be older than the stretch: it tells since when the task has been in
    // the state it had at from.
    EXPECT_LE(lane["changes"][0][0].get<std::int64_t>(), from);
    // The entries after the first lie in the stretch without its start and with its end, so a
    // change exactly at from belongs to the opening entry.
    for (std::size_t i = 1; i < lane["changes"].size(); ++i) {
      const std::int64_t t = lane["changes"][i][0];
      EXPECT_GT(t, from);
      EXPECT_LE(t, to);
      changed_inside = true;
    }
  }
  EXPECT_TRUE(changed_inside) << "the signal task wakes every few milliseconds";
  // Covers a negative time, text, an empty value, an end before its start, and a fraction.
  for (const char* bad : {"?from_ns=-1", "?to_ns=abc", "?from_ns=", "?from_ns=5&to_ns=4", "?to_ns=1.5"}) {
    res = Client().Get(std::string("/api/lanes") + bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
}

// The forms --signal takes, as text; a number is hertz.
TEST_F(PanelTest, SignalTakesTheOptionsForms) {
  // A fraction is fine if it comes to whole hertz: "1.5kHz" is 1500. A signal of 0 is allowed, and
  // 10 MHz is the highest value.
  const struct {
    const char* body;
    int hz;
  } kSignals[] = {
      {R"({"hz": "1kHz"})", 1000},      {R"({"hz": "250 kHz"})", 250000}, {R"({"hz": "1MHz"})", 1000000},
      {R"({"hz": "2500"})", 2500},      {R"({"hz": "10MHz"})", 10000000}, {R"({"hz": 0})", 0},
      {R"({"hz": "1.5kHz"})", 1500},     {R"({"hz": 1500})", 1500},
  };
  for (const auto& c : kSignals) {
    EXPECT_EQ(Post("/api/signal", c.body), 200) << c.body;
    EXPECT_EQ(State()["signal_hz"], c.hz) << c.body;
  }
  // "11MHz" is above the bound and "1.5 Hz" is not a whole number of hertz. The empty text, true
  // and null are refused, not taken as 0.
  for (const char* bad : {R"({"hz": "11MHz"})", R"({"hz": "1.5 Hz"})", R"({"hz": "fast"})", R"({"hz": ""})",
                          R"({"hz": "-1"})", R"({"hz": true})", R"({"hz": null})"}) {
    EXPECT_EQ(Post("/api/signal", bad), 400) << bad;
  }
  // 1500 was the last value accepted, so the refused ones left the signal alone.
  EXPECT_EQ(State()["signal_hz"], 1500);
}

// The task table as data: at the prompt every task waits for its own thing,
// and the objects say who waits where.
TEST_F(PanelTest, TasksShowEveryTaskAndWhatItWaitsFor) {
  httplib::Result res = Client().Get("/api/tasks");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  const Json view = Json::parse(res->body);
  const std::int64_t now = view["time_ns"];
  EXPECT_GE(now, 500 * sim::kMillisecond);
  EXPECT_TRUE(view["interrupt_in_service"].is_null());

  const struct {
    const char* name;
    const char* state;
    Json waits_for;
  } kTasks[] = {
      {"main", "blocked", {{"kind", "semaphore"}, {"name", "mainStop"}}},
      {"Proc_VisLog", "blocked", {{"kind", "mailbox"}, {"name", "mb_vis_op"}}},
      {"Proc_Led", "blocked", {{"kind", "mailbox"}, {"name", "mb_led_op"}}},
      {"Proc_Operator", "blocked", {{"kind", "key"}, {"name", "keyboard"}}},
      {"Proc_Switch", "blocked", {{"kind", "semaphore"}, {"name", "knapSwitch"}}},
      {"Proc_Frekvens", "delayed", nullptr},
  };
  const Json& tasks = view["tasks"];
  ASSERT_EQ(tasks.size(), std::size(kTasks)) << tasks.dump(1);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Json& t = tasks[i];
    SCOPED_TRACE(t.dump());
    // Task numbers start at 1 while the array starts at 0.
    EXPECT_EQ(t["number"], i + 1);
    EXPECT_EQ(t["name"], kTasks[i].name);
    EXPECT_EQ(t["state"], kTasks[i].state);
    EXPECT_EQ(t["base_priority"], t["priority"]);
    if (kTasks[i].waits_for.is_null()) {
      EXPECT_EQ(t["waits_for"]["kind"], "delay");
      // The deadline may already lie behind now, but by less than 10 ms, which is the tick
      // interval checked further down.
      EXPECT_GT(t["waits_for"]["until_ns"].get<std::int64_t>(), now - 10 * sim::kMillisecond);
    } else {
      EXPECT_EQ(t["waits_for"], kTasks[i].waits_for);
    }
    // The time spent in the state is measured from the view's own instant, so both figures have to
    // come from one snapshot.
    EXPECT_EQ(t["for_ns"].get<std::int64_t>(), now - t["since_ns"].get<std::int64_t>());
    EXPECT_GE(t["for_ns"].get<std::int64_t>(), 0);
  }

  auto named = [](const Json& list, const std::string& name) {
    for (const Json& item : list) {
      if (item["name"] == name) return item;
    }
    return Json();
  };
  const Json keyboard = named(view["semaphores"], "keyboard");
  EXPECT_EQ(keyboard["kind"], "counting");
  EXPECT_EQ(keyboard["count"], 0);
  EXPECT_TRUE(keyboard["owner"].is_null());
  // The semaphore's side of the same wait: the task table says what Proc_Operator waits for, and
  // this list says who waits there.
  EXPECT_EQ(keyboard["waiters"], Json::array({"Proc_Operator"}));
  const Json led = named(view["mailboxes"], "mb_led_op");
  // An empty mailbox with its reader waiting: Proc_Led is among the getters, and nobody waits to
  // put.
  EXPECT_EQ(led["fill"], 0);
  EXPECT_EQ(led["slots"], 4);
  EXPECT_EQ(led["slot_size"], 1);
  EXPECT_EQ(led["getters"], Json::array({"Proc_Led"}));
  EXPECT_EQ(led["putters"], Json::array());
  EXPECT_EQ(view["tick"]["interval_ns"], 10 * sim::kMillisecond);
  EXPECT_GT(view["tick"]["count"].get<std::uint64_t>(), 0u);

  // A line typed for the LED task goes through its mailbox: the view moves
  // on with the board.
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n3\n"})"), 200);
  const Json later = Json::parse(Client().Get("/api/tasks")->body);
  EXPECT_GT(later["time_ns"].get<std::int64_t>(), now);
  // Index 2 is Proc_Led. It is blocked again, as before, so only the later start of that state
  // shows that it woke and handled the line in between.
  EXPECT_EQ(later["tasks"][2]["state"], "blocked");
  EXPECT_GT(later["tasks"][2]["since_ns"].get<std::int64_t>(), tasks[2]["since_ns"].get<std::int64_t>());
}

// Under review the tables are the instant's, as a replay of its own from
// power-on gives them, not the held live board's.
TEST_F(PanelTest, TasksUnderReviewAreTheReviewedInstants) {
  EXPECT_EQ(Post("/api/keys", R"({"text": "l\n3\n"})"), 200);
  const std::int64_t live = PostJson("/api/pause", "")["time_ns"];
  const Json live_tasks = Json::parse(Client().Get("/api/tasks")->body);
  // A second review over the same journal, without checkpoints: every
  // instant replayed from power-on. The live board is held, so the
  // journal stands still.
  journal::ReviewSession::LiveBoard held;
  // Only the clock is supplied. This session is used for nothing but seeking, on a board that the
  // panel's session already holds.
  held.now = [live] { return live; };
  journal::ReviewSession fresh(journal_, state_->PowerOnDisk(), ProgramMain, held);
  fresh.SetCheckpoints(0, 0);
  // Reading the journal from the test's thread relies on the pause above. There is an input to
  // find because the keys were sent first.
  const std::int64_t first_input = journal_.inputs.front().time;
  // The instants sit at the edges: power-on, one nanosecond before the first input, the input
  // itself, halfway, and the live end.
  for (std::int64_t t : {std::int64_t{0}, first_input - 1, first_input, live / 2, live}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(PostJson("/api/seek", Json{{"time_ns", t}}.dump())["time_ns"], t);
    httplib::Result res = Client().Get("/api/tasks");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    std::string error;
    const journal::BoardView* view = fresh.Seek(t, &error);
    ASSERT_TRUE(view) << error;
    // One side comes over HTTP from the panel's session, the other is built here from a replay of
    // its own. They have to agree in every field.
    EXPECT_EQ(Json::parse(res->body), TasksJson(view->kernel, view->time));
    // An answer that showed the held live board would fail here. At the live end both are the same
    // instant, so there is nothing to tell apart.
    if (t < live) {
      EXPECT_NE(Json::parse(res->body), live_tasks);
    }
  }
}

TEST_F(PanelTest, ServesItsOwnAssetsOnly) {
  httplib::Client client = Client();
  httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("/panel.js"), std::string::npos);
  EXPECT_EQ(client.Get("/panel.js")->status, 200);
  EXPECT_EQ(client.Get("/panel.css")->status, 200);

  // 256 glyphs of 16 rows, picked through the font's Unicode table.
  httplib::Result font = client.Get("/vga-font.bin");
  ASSERT_TRUE(font);
  ASSERT_EQ(font->body.size(), 256u * 16);
  // A glyph starts at its code times 16, so 0xDB starts at byte 3504. Without the cast a full row
  // could read as -1 where char is signed.
  auto row = [&](int byte, int y) { return static_cast<std::uint8_t>(font->body[byte * 16 + y]); };
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(row(0x20, y), 0) << "blank, row " << y;
    EXPECT_EQ(row(0xDB, y), 0xFF) << "full block, row " << y;
  }
  // The line may be drawn in row 7 or in row 8, so the two are joined before looking for all eight
  // pixels.
  EXPECT_EQ(row(0xC4, 7) | row(0xC4, 8), 0xFF);  // the horizontal line crosses the cell

  // Near misses of real paths are not found either: assets go by their exact path.
  for (const char* path : {"/index.html", "/panel.js/", "/etc/passwd", "/api"}) {
    EXPECT_EQ(client.Get(path)->status, 404) << path;
  }
  // Sent as raw bytes, so that the dots reach the server just as they are written here.
  EXPECT_EQ(RawStatus(port_, "GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 404);
}

TEST_F(PanelTest, RefusalsAnswer4xxAndChangeNothing) {
  // Taken before the first refusal and compared at the very end, so one request that took effect
  // anywhere in the test shows up there.
  Json before = State();
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  // Several rows sit just past a limit: 257 keys are too many for one request and give 400, while
  // 5000 make the body itself too large and give 413. The Referer on another port only adds a 0 to
  // the right address, so a plain comparison of beginnings would let it pass.
  const struct {
    const char* name;
    const char* path;
    std::string body;
    httplib::Headers headers;
    int status;
    // Rows that leave the type out get JSON, so only the cases about the content type have to name
    // one.
    const char* type = "application/json";
  } kPosts[] = {
      {"another host", "/api/button", "", {{"Host", "evil.example"}}, 403},
      {"a host that only starts like ours", "/api/button", "", {{"Host", "localhost.evil.example"}}, 403},
      {"another site's page", "/api/button", "", {{"Origin", "http://evil.example"}}, 403},
      {"a page on another port", "/api/button", "", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"an opaque origin", "/api/button", "", {{"Origin", "null"}}, 403},
      {"not JSON", "/api/switches", "{switch: 0}", {}, 400},
      {"JSON but not an object", "/api/switches", "[0, true]", {}, 400},
      {"a body for the button", "/api/button", R"({"times": 2})", {}, 400},
      {"a bounce that is no yes or no", "/api/button", R"({"bounce": "ja"})", {}, 400},
      {"no switch 8", "/api/switches", R"({"switch": 8, "on": true})", {}, 400},
      {"a position that is not one", "/api/switches", R"({"switch": 1, "on": "yes"})", {}, 400},
      {"seven switches", "/api/switches", R"({"switches": [1, 1, 1, 1, 1, 1, 1]})", {}, 400},
      {"a misspelt field", "/api/switches", R"({"switch": 1, "onn": true})", {}, 400},
      {"a negative signal", "/api/signal", R"({"hz": -1})", {}, 400},
      {"a fractional signal", "/api/signal", R"({"hz": 1.5})", {}, 400},
      {"a signal too fast", "/api/signal", R"({"hz": 10000001})", {}, 400},
      {"a signal in no unit there is", "/api/signal", R"({"hz": "1GHz"})", {}, 400},
      {"a character the keyboard lacks", "/api/keys", R"({"text": "l€"})", {}, 400},
      {"a NUL character", "/api/keys", R"({"text": "l\u0000"})", {}, 400},
      {"text and scan codes at once", "/api/keys", R"({"text": "l", "scan": 59})", {}, 400},
      {"scan code 0", "/api/keys", R"({"scan": [59, 0]})", {}, 400},
      {"scan code 256", "/api/keys", R"({"scan": 256})", {}, 400},
      {"too many keys", "/api/keys", R"({"text": ")" + std::string(257, 'l') + R"("})", {}, 400},
      {"a speed of 0", "/api/speed", R"({"speed": 0})", {}, 400},
      {"the least double as a speed", "/api/speed", R"({"speed": 4.9e-324})", {}, 400},
      {"a speed below the bound", "/api/speed", R"({"speed": 0.0009})", {}, 400},
      {"a speed above the bound", "/api/speed", R"({"speed": 1000.1})", {}, 400},
      {"a speed by name", "/api/speed", R"({"speed": "slow"})", {}, 400},
      {"plain text", "/api/switches", R"({"switch": 0, "on": true})", {}, 415, "text/plain"},
      {"a form", "/api/button", "a=1", {}, 415, "application/x-www-form-urlencoded"},
      {"an empty form", "/api/button", "", {}, 415, "application/x-www-form-urlencoded"},
      {"an empty plain text", "/api/button", "", {}, 415, "text/plain"},
      {"a multipart form", "/api/button", "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--x--\r\n",
       {}, 415, "multipart/form-data; boundary=x"},
      {"JSON in name only", "/api/button", "", {}, 415, "application/jsonp"},
      {"another site's page by Referer", "/api/button", "", {{"Referer", "http://evil.example/board"}}, 403},
      {"a Referer that only starts like ours", "/api/button", "",
       {{"Referer", "http://" + self + ".evil.example/"}}, 403},
      {"a Referer on another port", "/api/button", "", {{"Referer", "http://" + self + "0/"}}, 403},
      {"too large", "/api/keys", R"({"text": ")" + std::string(5000, 'l') + R"("})", {}, 413},
  };
  for (const auto& c : kPosts) {
    EXPECT_EQ(Post(c.path, c.body, c.headers, c.type), c.status) << c.name;
  }

  // Ends after the content type, without the blank line, so that each case below can add its own
  // length headers and body.
  const std::string json_post = "POST /api/button HTTP/1.1\r\nHost: " + self + "\r\nContent-Type: application/json\r\n";
  // These requests are written out byte by byte, because an HTTP client library would add or
  // correct the very headers they are about.
  const struct {
    const char* name;
    std::string request;
    int status;
  } kRaw[] = {
      {"state for another host", "GET /api/state HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", 403},
      {"tasks for another host", "GET /api/tasks HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"tasks for another site", "GET /api/tasks HTTP/1.1\r\nHost: " + self +
                                     "\r\nOrigin: http://evil.example\r\n\r\n", 403},
      {"the tasks by POST", "POST /api/tasks HTTP/1.1\r\nHost: " + self + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"no host", "GET /api/state HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET /api/state HTTP/1.1\r\nHost: " + self + "\r\nHost: evil.example\r\n\r\n", 400},
      {"a bracketed host that is no address", "GET / HTTP/1.1\r\nHost: [evil]:80\r\n\r\n", 403},
      {"events for another site", "GET /api/events HTTP/1.1\r\nHost: " + self +
                                      "\r\nOrigin: http://evil.example\r\n\r\n", 403},
      {"the button by GET", "GET /api/button HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 405},
      {"the state by POST", "POST /api/state HTTP/1.1\r\nHost: " + self + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"the button with no type", "POST /api/button HTTP/1.1\r\nHost: " + self + "\r\nContent-Length: 0\r\n\r\n", 415},
      {"the button with no type nor length", "POST /api/button HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 415},
      {"keys by DELETE", "DELETE /api/keys HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 405},
      {"garbage", "HELLO THERE\r\n\r\n", 400},
      {"a header too long", "GET / HTTP/1.1\r\nHost: " + self + "\r\nX-Pad: " + std::string(10000, 'x') + "\r\n\r\n", 400},
      {"two lengths", json_post + "Content-Length: 0\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"the same length twice", json_post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"a length beside chunks", json_post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400},
      {"a length with a sign", json_post + "Content-Length: +2\r\n\r\n{}", 400},
      {"a length in hex", json_post + "Content-Length: 0x2\r\n\r\n{}", 400},
      {"a length and more", json_post + "Content-Length: 2 2\r\n\r\n{}", 400},
      {"a coding but chunks", json_post + "Transfer-Encoding: gzip\r\n\r\n{}", 400},
  };
  for (const auto& c : kRaw) EXPECT_EQ(RawStatus(port_, c.request), c.status) << c.name;
  // A plain length with blanks around it, and chunks alone, pass.
  EXPECT_EQ(RawStatus(port_, json_post + "Content-Length:  2 \r\n\r\n{}"), 200);
  // One chunk of 2 bytes, then the chunk of length 0 that ends the body.
  EXPECT_EQ(RawStatus(port_, json_post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"), 200);
  // What a refused request carries is never read as a request of its own:
  // the connection ends with the refusal.
  {
    // Carried out, this inner request would turn on all eight switches, which the comparison at
    // the end of the test would also notice.
    const std::string body = R"({"switches": [1, 1, 1, 1, 1, 1, 1, 1]})";
    const std::string inner = "POST /api/switches HTTP/1.1\r\nHost: " + self +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    // The two lengths disagree on where the request ends. By the first, 0, the inner request would
    // be the next one on the connection; by the second it is the body.
    const std::string outer = json_post + "Content-Length: 0\r\nContent-Length: " + std::to_string(inner.size()) +
                              "\r\n\r\n" + inner;
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ::send(fd, outer.data(), outer.size(), MSG_NOSIGNAL);
    // The predicate asks for more without end, so this returns only when the connection does.
    // Reaching the next line is part of the check.
    const std::string got = ReadUntil(fd, [](const std::string&) { return true; });
    ::close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 400 ", 0), 0u) << got;
    // A second status line would mean that the inner request had been answered as well.
    EXPECT_EQ(Count(got, "HTTP/1.1 "), 1u) << got;
  }

  // Its own page's requests and its own names pass; a post with no
  // length has no body (as curl -X POST sends it).
  EXPECT_EQ(RawStatus(port_, "POST /api/button HTTP/1.1\r\nHost: " + self +
                                 "\r\nContent-Type: application/json\r\n\r\n"), 200);
  // 100000 Hz is the value at power-on, so these accepted posts leave the state equal to the one
  // taken at the start.
  EXPECT_EQ(Post("/api/signal", R"({"hz": 100000})", {{"Origin", "http://" + self}}), 200);
  EXPECT_EQ(Post("/api/signal", R"({"hz": 100000})", {{"Referer", "http://" + self + "/"}}), 200);
  EXPECT_EQ(RawStatus(port_, "GET /api/state HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n"), 200);
  EXPECT_EQ(RawStatus(port_, "GET /api/state HTTP/1.1\r\nHost: [::1]:" + std::to_string(port_) + "\r\n\r\n"), 200);

  Json after = State();
  // The time is left out because the board keeps running. These fields stay the same unless a
  // request changes them.
  for (const char* field : {"leds", "switches", "signal_hz", "speed", "screen"}) {
    EXPECT_EQ(after[field], before[field]) << field;
  }
}

TEST_F(PanelTest, EventsStreamTheStateAsItChanges) {
  httplib::Client client = Client();
  // Data arrives in pieces that need not match the events, so the unfinished tail waits here for
  // the next call.
  std::string buffer;
  std::vector<Json> events;
  bool pressed = false;
  httplib::Result res = client.Get("/api/events", [&](const char* data, std::size_t size) {
    buffer.append(data, size);
    // Each turn takes one event up to its blank line, and the loop's last part removes it together
    // with the two newlines. What is left has no complete event.
    for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
      std::string event = buffer.substr(0, end);
      if (event.rfind("data: ", 0) == 0) events.push_back(Json::parse(event.substr(6)));
    }
    // The switch is moved only after a first frame has come, so its new position has to arrive as
    // a change and not as part of the opening state.
    if (!events.empty() && !pressed) {
      pressed = true;
      EXPECT_EQ(Post("/api/switches", R"({"switch": 2, "on": true})"), 200);
    }
    // Returning false ends the request, which is how this test leaves an endless stream. The
    // result then counts as cancelled, so the frames are checked and res is not.
    return events.empty() || events.back()["switches"][2] != 1;
  });
  ASSERT_FALSE(events.empty());
  const Json& first = events.front();
  // Base64 turns 3 bytes into 4 characters: 4000 bytes are 1333 full groups, or 5332 characters,
  // and the one byte left over is padded to 4 more, 5336 in all.
  EXPECT_EQ(first["cells"].get<std::string>().size(), 4000u / 3 * 4 + 4);  // 4000 bytes in base64
  EXPECT_EQ(first["screen"].size(), 25u);
  EXPECT_EQ(first["cursor"].size(), 3u);
  EXPECT_EQ(events.back()["switches"], Json::array({0, 0, 1, 0, 0, 0, 0, 0}));
}

// Opens an event stream; its descriptor once the answer's status came, or -1.
int OpenStream(int port, int* status) {
  const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int fd = Connect(port);
  // The status is left as the caller set it, so callers start it at a value that is not a success.
  if (fd < 0) return -1;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Just the 12 bytes up to the end of the status are taken. The rest of the header is still
  // unread, so a later ReadUntil on this descriptor begins with it.
  char head[12] = {};
  *status = ::recv(fd, head, sizeof head, MSG_WAITALL) == 12 ? std::stoi(std::string(head + 9, 3)) : 0;
  return fd;
}

TEST_F(PanelTest, AFewDozenPagesWatchAndAClosedOneMakesRoomAtOnce) {
  std::vector<int> streams;
  // Fills every place for pages, and the first stream after that is turned away with 503.
  for (std::size_t i = 0; i < WebPanel::kMaxPages; ++i) {
    int status = 0;
    streams.push_back(OpenStream(port_, &status));
    ASSERT_EQ(status, 200) << "page " << i;
  }
  int status = 0;
  ::close(OpenStream(port_, &status));
  EXPECT_EQ(status, 503);

  // Closed without waiting for the next frame: the place is free as soon as
  // the server has seen the close, long before a keep-alive write.
  ::close(streams.back());
  streams.pop_back();
  // The server notices a close in its own time, so the test asks again every 10 ms, for about a
  // second at most.
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = OpenStream(port_, &status);
    // An accepted stream is kept to be closed with the others. A refused one is closed at once, so
    // the attempts do not pile up.
    if (status == 200) streams.push_back(fd); else ::close(fd);
  }
  EXPECT_EQ(status, 200);
  for (int fd : streams) ::close(fd);
}

// However fast the board runs, a page gets at most a frame per display
// refresh (60 a second).
TEST_F(PanelTest, FramesComeAtMostSixtyASecond) {
  ASSERT_EQ(Post("/api/speed", R"({"speed": "fast"})"), 200);
  int status = 0;
  int fd = OpenStream(port_, &status);
  ASSERT_EQ(status, 200);
  const auto start = std::chrono::steady_clock::now();
  // The time is looked at between reads only, so this can run past 500 ms until the next data
  // comes. That is why the real duration is measured afterwards.
  std::string got = ReadUntil(fd, [&](const std::string&) {
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500);
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  // Counts the frames that follow a line break, and adds one if the text begins with a frame.
  const std::size_t frames = Count(got, "\ndata: ") + (got.rfind("data: ", 0) == 0);
  EXPECT_GE(frames, 2u) << "the board runs fast: its clock moves on";
  // The 2 extra allow for the frame sent on opening and for one at the edge of the measured time:
  // half a second may bring 32.
  EXPECT_LE(static_cast<double>(frames), seconds * 60 + 2);
}

// At the cap, a newcomer pushes out connections idle between requests,
// never a page's event stream or a request the board is working on.
TEST_F(PanelTest, AtTheCapTheStreamAndTheRequestOnTheBoardStay) {
  // A take-over needs a board under review; a live one would be refused before it reached the
  // host.
  PostJson("/api/pause", "");
  int status = 0;
  const int stream = OpenStream(port_, &status);
  ASSERT_EQ(status, 200);
  // Set before the request is sent, because the board's thread reads it as the take-over begins.
  hold_take_over_ = true;
  const int branch = Connect(port_);
  const std::string request = "POST /api/branch HTTP/1.1\r\nHost: " + Self() +
                              "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n";
  ::send(branch, request.data(), request.size(), MSG_NOSIGNAL);
  // From here on the board's thread is known to be blocked inside the take-over, so the request
  // counts as being worked on while the newcomers arrive.
  ASSERT_EQ(taking_over_.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  // As many idle keep-alive connections as there are places, each its
  // asset answered while the board is held.
  std::vector<int> idle;
  const std::string asset = "GET /panel.css HTTP/1.1\r\nHost: " + Self() + "\r\n\r\n";
  // The stream and the take-over already take two connections, so this many more go past the cap
  // and some idle ones have to give way.
  for (std::size_t i = 0; i < HttpServer::kMaxConnections; ++i) {
    idle.push_back(Connect(port_));
    ::send(idle.back(), asset.data(), asset.size(), MSG_NOSIGNAL);
    // Waiting for each answer makes the connection idle before the next one opens. It also shows
    // that assets are served without the blocked thread.
    std::string head = ReadUntil(idle.back(), [](const std::string& got) {
      return got.find("\r\n\r\n") == std::string::npos;
    });
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << "connection " << i << ": " << head;
  }

  GoOn();
  // Both outcomes end this read: the body arrives, or the connection is gone. The checks below
  // tell which it was.
  const std::string taken =
      ReadUntil(branch, [](const std::string& got) { return got.find("took_over_at_ns") == std::string::npos; });
  EXPECT_EQ(taken.rfind("HTTP/1.1 200", 0), 0u) << taken;
  EXPECT_NE(taken.find("took_over_at_ns"), std::string::npos) << taken;
  // The stream was opened during the review, so a frame with the live mode can only have been sent
  // after the take-over.
  const std::string frames =
      ReadUntil(stream, [](const std::string& got) { return got.find("\"mode\":\"live\"") == std::string::npos; });
  EXPECT_NE(frames.find("\"mode\":\"live\""), std::string::npos) << "the page saw the board go live";
  ::close(branch);
  ::close(stream);
  for (int fd : idle) ::close(fd);
}

// Pipelined requests are answered one after the other, in order.
TEST_F(PanelTest, PipelinedRequestsAreAllAnswered) {
  std::string requests;
  // Ten requests for the state and one for the button go out in a single send, before any answer
  // is read. The last asks the server to close, which is what ends the read below.
  for (int i = 0; i < 10; ++i) requests += "GET /api/state HTTP/1.1\r\nHost: " + Self() + "\r\n\r\n";
  requests += "POST /api/button HTTP/1.1\r\nHost: " + Self() +
              "\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  std::string got = ReadUntil(fd, [](const std::string&) { return true; });
  ::close(fd);
  // One status line per request, ten and one. The "ok" looked for next belongs to the button's
  // answer, the last one sent.
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK\r\n"), 11u) << got.substr(0, 400);
  EXPECT_NE(got.find("\"ok\":true"), std::string::npos);
}

// Clients that send their request a byte at a time, or never read, hold
// a connection each: the panel still answers, and closes at once.
TEST_F(PanelTest, SlowClientsNeitherBlockThePanelNorItsClose) {
  // A head and half a body on every place the panel has, then half heads.
  const std::string half_head = "GET /api/state HTTP/1.1\r\nHo";
  // Promises 100 bytes and sends one, so the server is left waiting for the rest.
  const std::string half_body = "POST /api/keys HTTP/1.1\r\nHost: " + Self() +
                                "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
  std::vector<int> slow;
  // Goes 8 past the cap, so some of these connections already have to push out earlier ones. The
  // first ones hold half a body and the last 8 half a header.
  for (std::size_t i = 0; i < HttpServer::kMaxConnections + 8; ++i) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    const std::string& part = i < HttpServer::kMaxConnections ? half_body : half_head;
    ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // And a stream that is never read.
  int status = 0;
  slow.push_back(OpenStream(port_, &status));
  EXPECT_EQ(status, 200);

  // The oldest of the half-sent requests made room for these.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(State()["screen"].size(), 25u);
  // All the slow connections are still open on this side, so the panel has to close without
  // waiting for them to finish.
  EXPECT_TRUE(QuitAndClose());
  for (int fd : slow) ::close(fd);
}

// The program's end reaches the page: its last screen and exit code, in an
// "end" event, before the stream closes.
TEST_F(PanelTest, ThePageGetsTheLastScreenAndTheExitCode) {
  int status = 0;
  int fd = OpenStream(port_, &status);
  ASSERT_EQ(status, 200);
  // The x command ends the program, which lets the loop stop without a quit from the test.
  ASSERT_EQ(Post("/api/keys", R"({"text": "x\r"})"), 200);
  // Reads until the server closes the stream, so the end event has to come before that.
  std::string got = ReadUntil(fd, [](const std::string&) { return true; });
  ::close(fd);
  // An event stream may end its lines with either form, so both are looked for.
  std::size_t at = got.find("event: end\r\n");
  if (at == std::string::npos) at = got.find("event: end\n");
  ASSERT_NE(at, std::string::npos) << got.substr(got.size() > 300 ? got.size() - 300 : 0);
  std::size_t data = got.find("data: ", at);
  ASSERT_NE(data, std::string::npos);
  // The 6 skips "data: " and the text runs to the end of that line. A carriage return left at its
  // end is white space to the JSON parser.
  Json end = Json::parse(got.substr(data + 6, got.find('\n', data) - data - 6));
  EXPECT_EQ(end["exit_code"], 0);
  EXPECT_NE(end["screen"].dump().find("Program terminated, exit code: 0"), std::string::npos) << end["screen"].dump(1);
  EXPECT_TRUE(end.contains("cells"));
  EXPECT_TRUE(QuitAndClose());
}

TEST(WebPanelOpenTest, RefusesAnAddressItCannotUse) {
  // A plain listening socket stands in for another program. Its port is left 0 in the address, so
  // the system picks one and getsockname reads it back.
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const int port = ntohs(at.sin_port);

  // The machine is never started; opening the panel is all that is tested.
  sim::Machine machine;
  host::PollWaiter waiter;
  host::RunLoop loop(machine, host::Speed{}, waiter);
  std::string error;
  EXPECT_FALSE(WebPanel::Open({"127.0.0.1", port}, {}, machine, loop, &error));
  // The message names the option and the address. What follows the last colon is the reason, which
  // is not compared here.
  EXPECT_EQ(error.rfind("--web: cannot listen at 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << error;
  ::close(taken);

  // Nor a port that another panel serves.
  std::unique_ptr<WebPanel> first = WebPanel::Open({"127.0.0.1", 0}, {}, machine, loop, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(WebPanel::Open({"127.0.0.1", first->Port()}, {}, machine, loop, &error));
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

TEST(HostPolicyTest, LoopbackNamesAlwaysAndTheMachinesOwnWhenListeningEverywhere) {
  char name[256] = {};
  // Asks for one byte less than the buffer, which is filled with zeros, so a name that is cut off
  // still ends properly.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string machine_name = name;

  HostPolicy loopback("127.0.0.1");
  // Letter case does not matter, the port is optional, and any address that starts with 127 counts
  // as loopback.
  for (const char* host : {"localhost", "LOCALHOST:8080", "127.0.0.1", "127.0.0.1:80", "127.1.2.3", "[::1]:80"}) {
    EXPECT_TRUE(loopback.AllowsHost(host)) << host;
  }
  for (const char* host : {"", "evil.example", "localhost.evil.example", "127.0.0.1.evil.example",
                           "localhost:http", "[::2]:80", "local host", "localhost:80:80"}) {
    EXPECT_FALSE(loopback.AllowsHost(host)) << host;
  }
  // On a machine that is itself called localhost the name would rightly be allowed, so the check
  // is left out there.
  if (machine_name != "localhost") {
    EXPECT_FALSE(loopback.AllowsHost(machine_name));
  }

  // The three ways of saying all interfaces. Only then does the machine's own name join the
  // loopback names; other names still have to be listed.
  for (const char* wildcard : {"0.0.0.0", "0", "::"}) {
    HostPolicy everywhere(wildcard);
    EXPECT_TRUE(everywhere.AllowsHost(machine_name + ":8080")) << wildcard;
    EXPECT_TRUE(everywhere.AllowsHost("localhost")) << wildcard;
    EXPECT_FALSE(everywhere.AllowsHost("evil.example")) << wildcard;
    EXPECT_FALSE(everywhere.AllowsHost("myboard.local")) << wildcard;
  }

  // Listed names are compared without regard to case. An IPv6 address is listed bare but arrives
  // in brackets in a Host header.
  HostPolicy allowed("0.0.0.0", {"MyBoard.local", "10.0.0.7", "fe80::1"});
  for (const char* host : {"myboard.local:8080", "10.0.0.7", "[fe80::1]:8080", "localhost"}) {
    EXPECT_TRUE(allowed.AllowsHost(host)) << host;
  }
  EXPECT_FALSE(allowed.AllowsHost("other.local"));
  EXPECT_TRUE(allowed.AllowsOrigin("http://myboard.local:8080", "myboard.local:8080"));

  for (const char* referer : {"http://localhost:8080/", "http://LOCALHOST:8080/panel?x", "http://localhost:8080"}) {
    EXPECT_TRUE(loopback.AllowsReferer(referer, "localhost:8080")) << referer;
  }
  // The first has one digit more than the right port, the second goes on after it, the third
  // differs in its scheme only. An empty Referer is refused here too.
  for (const char* referer : {"http://localhost:80800/", "http://localhost:8080.evil.example/",
                              "https://localhost:8080/", "http://evil.example/", ""}) {
    EXPECT_FALSE(loopback.AllowsReferer(referer, "localhost:8080")) << referer;
  }

  // A name that the panel is told to listen at is accepted as a host without being listed.
  HostPolicy named("board.example");
  EXPECT_TRUE(named.AllowsHost("Board.Example:8080"));
  EXPECT_TRUE(named.AllowsOrigin("http://board.example:8080", "board.example:8080"));
  EXPECT_FALSE(named.AllowsOrigin("https://board.example:8080", "board.example:8080"));
  // The origin agrees with the Host header, yet both name a host that is not allowed. Agreement
  // alone is not enough.
  EXPECT_FALSE(named.AllowsOrigin("http://evil.example:8080", "evil.example:8080"));
}

TEST(WebAddressTest, ParsesPortWithOptionalAddress) {
  using A = web::WebAddress;
  // A number alone is a port, and the address is then the loopback one.
  EXPECT_EQ(web::ParseWebAddress("8080"), (A{"127.0.0.1", 8080}));
  EXPECT_EQ(web::ParseWebAddress("0"), (A{"127.0.0.1", 0}));
  EXPECT_EQ(web::ParseWebAddress("0.0.0.0:80"), (A{"0.0.0.0", 80}));
  EXPECT_EQ(web::ParseWebAddress("localhost:65535"), (A{"localhost", 65535}));
  // The brackets are needed to tell the address from the port, and are gone from the parsed
  // address.
  EXPECT_EQ(web::ParseWebAddress("[::1]:8080"), (A{"::1", 8080}));
  // The colon decides: "0" alone is port 0, but before a colon it is an address.
  EXPECT_EQ(web::ParseWebAddress("0:8080"), (A{"0", 8080}));
  // "::1:8080" is refused because without brackets its last colon could belong to the address.
  // "[::1]" lacks a port, 65536 is one past the highest, and a blank at the end is not trimmed.
  for (const char* bad : {"", "http", "65536", "-1", ":8080", "host:", "::1:8080", "[::1]", "[]:80",
                          "a b:80", "host/x:80", "8080 "}) {
    EXPECT_FALSE(web::ParseWebAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace web
