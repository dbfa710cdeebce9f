#include "web/web_panel.h"

#include <httplib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>
#include <system_error>
#include <thread>

#include "assets.h"
#include "board_state.h"
#include "command_queue.h"
#include "host/run_loop.h"
#include "http_server.h"
#include "journal/journal.h"
#include "journal/review_session.h"
#include "journal/timeline.h"
#include "web/lanes.h"
#include "requests.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/screen.h"
#include "task_view.h"

namespace web {

namespace {

using httplib::Request;
using httplib::Response;
using Json = nlohmann::json;

// Requests are small; anything larger is not one of ours.
constexpr std::size_t kMaxBody = 4096;
// How long a request waits for the simulation's thread to take it.
constexpr auto kReplyTimeout = std::chrono::seconds(5);
// Taking over replays the run up to the instant on the live board itself.
constexpr auto kTakeOverTimeout = std::chrono::seconds(120);
// A timeline mark's label, and a batch of keys' joined ones, at most.
constexpr std::size_t kMaxLabel = 80;
// An event stream says something this often, so that a page that went away
// without a word is noticed.
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);
// The page's clock moves on at least this often in virtual time.
constexpr sim::Nanos kTimeStep = 100 * sim::kMillisecond;
// At most one frame per display refresh, whatever the speed.
constexpr auto kFrameInterval = std::chrono::microseconds(1'000'000 / 60);
// What GET /api/lanes spans when not told.
constexpr sim::Nanos kLanesDefault = 4 * sim::kSecond;
// How long a closing panel gives the pages to take its last frame.
constexpr auto kLastFrameTime = std::chrono::milliseconds(300);

void Reply(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void Refuse(Response& res, int status, const std::string& why) { Reply(res, status, {{"error", why}}); }

std::string Reason(int status) {
  switch (status) {
    case 404: return "no such page";
    case 405: return "not allowed here";
    case 413: return "the request is too large";
    case 414: return "the address is too long";
    default: return "bad request";
  }
}

bool IsJson(const std::string& content_type) {
  std::string type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "application/json";
}

int NewEventFd() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

// "data: ...": one Server-Sent Event, with its name unless it is a message.
std::shared_ptr<const std::string> Event(const char* name, const Json& data) {
  std::string text = *name ? std::string("event: ") + name + "\n" : "";
  return std::make_shared<const std::string>(text + "data: " + data.dump() + "\n\n");
}

// One page's event stream: woken through its descriptor when a frame is due.
struct Watcher {
  int wake = NewEventFd();
  std::uint64_t seen = 0;
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() { ::close(wake); }
  void Wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
};

// What the page was last sent, to tell whether there is anything new.
struct Shown {
  std::uint64_t screen_version = 0;
  std::uint8_t leds_lit = 0;
  std::uint8_t switches_on = 0;
  std::uint32_t signal_hz = 0;
  host::Speed speed;
  bool operator==(const Shown&) const = default;
};

}  // namespace

class WebPanel::Impl {
 public:
  Impl(sim::Machine& machine, host::RunLoop& loop, const std::string& bound,
       const std::vector<std::string>& allowed_hosts, std::optional<ReviewSource> source)
      : machine_(machine),
        loop_(loop),
        policy_(bound, allowed_hosts),
        session_(source ? source->session : nullptr),
        marks_(source ? source->marks : nullptr),
        failure_(source ? source->failure : std::optional<ReviewSource::Failure>{}),
        steps_(source ? source->steps : std::vector<ReviewSource::Step>{}),
        own_lanes_(source && source->lanes ? nullptr : std::make_unique<LaneRecorder>(machine)),
        lanes_(own_lanes_ ? *own_lanes_ : *source->lanes) {
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  }

  ~Impl() {
    SendLastFrame();
    // The pages take their last frame and end their streams by themselves;
    // then stopping closes every connection, after a moment for the answers
    // and last frames still on their way.
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (Watcher* w : watchers_) w->Wake();
    }
    server_.stop();
    commands_.Close();
    if (listener_.joinable()) listener_.join();
    ::close(timer_);
  }

  bool Listen(const WebAddress& address, std::string* error);
  int port() const { return port_; }
  std::string Url() const { return url_; }

  // The simulation's thread.
  int CommandFd() const { return commands_.fd(); }
  void RunCommands() { commands_.RunPending(); }
  int TimerFd() const { return timer_; }
  void TimerFired();
  void Publish();

 private:
  using Handler = std::function<void(const Request&, Response&)>;
  enum class Wait { kFrame, kIdle, kGone };

  void Routes();
  // path answers method with handler, and every other method with 405.
  void Serve(const std::string& path, const std::string& method, Handler handler);
  bool Admit(const Request& req, Response& res) const;
  void Change(const Request& req, Response& res,
              std::optional<web::Change> (*parse)(const Json&, std::string*));
  // A JSON body, or the refusal already in res.
  std::optional<Json> Body(const Request& req, Response& res) const;
  // Any thread.
  bool Reviewing() const { return session_ && session_->Reviewing(); }
  // The simulation's thread: the instant under review, or null when live.
  const journal::BoardView* Reviewed() const { return session_ ? session_->Shown() : nullptr; }
  // The simulation's thread: the state shown, live or under review.
  Json ShownJson(bool with_cells);
  // The simulation's thread: pauses the live board into review at its
  // instant, then makes the move; the state shown, or an error.
  // status: 500 when the replay failed.
  Json Review(std::optional<ReviewMove> move, int* status);
  void ReviewRoutes();
  Json TimelineJson();
  Json TakeOver(int* status);
  // status, when given, is set by fn; else the answer is 200.
  void OnSimulation(Response& res, std::function<Json()> fn,
                    std::chrono::seconds timeout = kReplyTimeout, std::shared_ptr<const int> status = nullptr);
  void Events(Response& res);
  // Server threads: waits for a frame newer than the watcher saw, the
  // keep-alive time, or the page going away.
  Wait NextFrame(Watcher& watcher, std::shared_ptr<const std::string>* frame, bool* last);
  // The simulation's thread.
  void Send(std::shared_ptr<const std::string> frame, bool last);
  void SendLastFrame();

  sim::Machine& machine_;
  host::RunLoop& loop_;
  HostPolicy policy_;
  // Shared with the other front ends; null: the run cannot be reviewed.
  journal::ReviewSession* const session_;
  const journal::Marks* const marks_;
  const std::optional<ReviewSource::Failure> failure_;
  const std::vector<ReviewSource::Step> steps_;
  // The simulation's thread only.
  const std::unique_ptr<LaneRecorder> own_lanes_;
  LaneRecorder& lanes_;
  // The simulation's thread only: the session's version last sent.
  std::uint64_t review_shown_ = 0;
  CommandQueue commands_;
  HttpServer server_;
  std::thread listener_;
  std::atomic<bool> listening_done_{false};
  int port_ = 0;
  std::string url_;
  int timer_ = -1;

  std::mutex mutex_;
  std::condition_variable left_;  // a watcher left
  std::shared_ptr<const std::string> frame_;  // the latest for the pages, if fresh
  std::uint64_t frame_seq_ = 0;
  bool last_frame_ = false;  // frame_ is the one at the end
  std::set<Watcher*> watchers_;
  bool stopping_ = false;
  // Read on the simulation's thread without the lock.
  std::atomic<bool> watched_{false};
  std::atomic<bool> refresh_{false};

  // The simulation's thread only.
  Shown shown_;
  sim::Nanos shown_time_ = 0;
  Clock::time_point next_frame_{};
  bool timer_armed_ = false;
};

bool WebPanel::Impl::Listen(const WebAddress& address, std::string* error) {
  server_.set_payload_max_length(kMaxBody);
  server_.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"},
  });
  // Errors the library answers by itself (no such path, a body too large,
  // a request it cannot parse) in JSON too.
  server_.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    Refuse(res, res.status, Reason(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  Routes();

  errno = 0;
  bool bound = address.port == 0 ? (port_ = server_.bind_to_any_port(address.host)) > 0
                                 : server_.bind_to_port(address.host, address.port);
  if (bound) server_.RaiseBacklog();
  if (!bound) {
    std::string why = errno ? std::strerror(errno) : "the address cannot be used";
    bool v6 = address.host.find(':') != std::string::npos;
    *error = "--web: cannot listen at " + (v6 ? "[" + address.host + "]" : address.host) + ":" +
             std::to_string(address.port) + ": " + why;
    return false;
  }
  if (address.port != 0) port_ = address.port;
  bool v6 = address.host.find(':') != std::string::npos;
  url_ = "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port_) + "/";
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    listening_done_ = true;
  });
  // stop() does nothing to a server that has not started listening yet, so
  // a panel closed at once would never finish: wait for it to start.
  while (!server_.is_running() && !listening_done_) std::this_thread::yield();
  return true;
}

void WebPanel::Impl::Serve(const std::string& path, const std::string& method, Handler handler) {
  Handler refuse = [method](const Request&, Response& res) {
    res.set_header("Allow", method);
    Refuse(res, 405, "use " + method);
  };
  server_.Get(path, method == "GET" ? handler : refuse);
  server_.Post(path, method == "POST" ? handler : refuse);
  server_.Put(path, refuse);
  server_.Patch(path, refuse);
  server_.Delete(path, refuse);
  server_.Options(path, refuse);
}

bool WebPanel::Impl::Admit(const Request& req, Response& res) const {
  if (req.get_header_value_count("Host") != 1) {
    Refuse(res, 400, "a request names its host once");
    return false;
  }
  std::string host = req.get_header_value("Host");
  if (!policy_.AllowsHost(host)) {
    Refuse(res, 403, "this panel answers to its own address only (see --web-allow-host)");
    return false;
  }
  if (req.has_header("Origin") &&
      (req.get_header_value_count("Origin") != 1 ||
       !policy_.AllowsOrigin(req.get_header_value("Origin"), host))) {
    Refuse(res, 403, "requests from other sites' pages are refused");
    return false;
  }
  // Where a browser leaves Origin out of a change, Referer still says whose
  // page asked; following a link to the panel is no change.
  if (req.method == "POST" && !req.has_header("Origin") && req.has_header("Referer") &&
      (req.get_header_value_count("Referer") != 1 ||
       !policy_.AllowsReferer(req.get_header_value("Referer"), host))) {
    Refuse(res, 403, "requests from other sites' pages are refused");
    return false;
  }
  return true;
}

void WebPanel::Impl::Routes() {
  for (const char* path : {"/", "/panel.css", "/panel.js", "/vga-font.bin"}) {
    const Asset* asset = FindAsset(path);
    Serve(path, "GET", [this, asset](const Request& req, Response& res) {
      if (!Admit(req, res)) return;
      res.set_content(asset->body.data(), asset->body.size(), std::string(asset->type).c_str());
    });
  }
  Serve("/api/state", "GET", [this](const Request& req, Response& res) {
    if (!Admit(req, res)) return;
    OnSimulation(res, [this] { return ShownJson(false); });
  });
  Serve("/api/tasks", "GET", [this](const Request& req, Response& res) {
    if (!Admit(req, res)) return;
    OnSimulation(res, [this] {
      if (const journal::BoardView* view = Reviewed()) return TasksJson(view->kernel, view->time);
      return TasksJson(sim::ReadKernelTables(machine_.Kernel()), machine_.Now());
    });
  });
  Serve("/api/lanes", "GET", [this](const Request& req, Response& res) {
    if (!Admit(req, res)) return;
    std::optional<sim::Nanos> from, to;
    for (auto [name, value] : {std::pair{"from_ns", &from}, std::pair{"to_ns", &to}}) {
      if (!req.has_param(name)) continue;
      const std::string text = req.get_param_value(name);
      sim::Nanos t = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), t);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || t < 0) {
        Refuse(res, 400, std::string(name) + " is virtual nanoseconds since power-on, a whole number");
        return;
      }
      *value = t;
    }
    if (from && to && *from > *to) {
      Refuse(res, 400, "from_ns is after to_ns");
      return;
    }
    OnSimulation(res, [this, from, to] {
      lanes_.Follow();
      // By default the stretch up to the instant shown.
      const journal::BoardView* view = Reviewed();
      const sim::Nanos until = to.value_or(view ? view->time : machine_.Now());
      return lanes_.Json(from.value_or(std::max<sim::Nanos>(0, until - kLanesDefault)), until);
    });
  });
  Serve("/api/events", "GET", [this](const Request& req, Response& res) {
    if (Admit(req, res)) Events(res);
  });
  const std::pair<const char*, std::optional<web::Change> (*)(const Json&, std::string*)> kChanges[] = {
      {"/api/button", ParseButton}, {"/api/switches", ParseSwitches}, {"/api/signal", ParseSignal},
      {"/api/keys", ParseKeys},     {"/api/speed", ParseSpeed},
  };
  for (const auto& [path, parse] : kChanges) {
    Serve(path, "POST", [this, parse = parse](const Request& req, Response& res) {
      if (Admit(req, res)) Change(req, res, parse);
    });
  }
  if (session_) ReviewRoutes();
}

std::optional<Json> WebPanel::Impl::Body(const Request& req, Response& res) const {
  // Even with no body: a form or a text/plain post is what another site's
  // page can send without asking first.
  if (!IsJson(req.get_header_value("Content-Type"))) {
    Refuse(res, 415, "send application/json");
    return std::nullopt;
  }
  Json body;
  if (!req.body.empty()) {
    body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      Refuse(res, 400, "the body is not JSON");
      return std::nullopt;
    }
  }
  return body;
}

void WebPanel::Impl::Change(const Request& req, Response& res,
                            std::optional<web::Change> (*parse)(const Json&, std::string*)) {
  std::optional<Json> body = Body(req, res);
  if (!body) return;
  std::string error;
  std::optional<web::Change> change = parse(*body, &error);
  if (!change) {
    Refuse(res, 400, error);
    return;
  }
  // The speed may change under review; the board itself may not.
  if (Reviewing() && parse != ParseSpeed) {
    Refuse(res, 409, "the board is under review: POST /api/live first");
    return;
  }
  OnSimulation(res, [this, change = std::move(*change)] {
    if (Reviewing()) return Json{{"ok", false}, {"error", "the board is under review"}};
    change(machine_, loop_);
    return Json{{"ok", true}, {"time_ns", machine_.Now()}};
  });
}

void WebPanel::Impl::ReviewRoutes() {
  using Parse = std::optional<ReviewMove> (*)(const Json&, std::string*);
  const std::pair<const char*, Parse> kMoves[] = {
      {"/api/pause", nullptr}, {"/api/seek", ParseSeek}, {"/api/step", ParseStep}};
  for (const auto& [path, parse] : kMoves) {
    Serve(path, "POST", [this, parse = parse](const Request& req, Response& res) {
      if (!Admit(req, res)) return;
      std::optional<Json> body = Body(req, res);
      if (!body) return;
      std::optional<ReviewMove> move;
      std::string error;
      if (parse && !(move = parse(*body, &error))) {
        Refuse(res, 400, error);
        return;
      }
      if (!parse && !body->is_null() && !(body->is_object() && body->empty())) {
        Refuse(res, 400, "expected no body or {}");
        return;
      }
      auto status = std::make_shared<int>(200);
      OnSimulation(res, [this, move, status] { return Review(move, status.get()); }, kReplyTimeout, status);
    });
  }
  Serve("/api/live", "POST", [this](const Request& req, Response& res) {
    if (!Admit(req, res) || !Body(req, res)) return;
    if (session_->Held()) {
      Refuse(res, 409, "the run is over: its end is the last instant there is");
      return;
    }
    OnSimulation(res, [this] {
      session_->GoLive();
      return ShownJson(false);
    });
  });
  Serve("/api/timeline", "GET", [this](const Request& req, Response& res) {
    if (!Admit(req, res)) return;
    OnSimulation(res, [this] { return TimelineJson(); });
  });
  Serve("/api/branch", "POST", [this](const Request& req, Response& res) {
    if (!Admit(req, res)) return;
    std::optional<Json> body = Body(req, res);
    if (!body) return;
    if (!body->is_null() && !(body->is_object() && body->empty())) {
      Refuse(res, 400, "expected no body or {}: the board takes over at the instant under review");
      return;
    }
    if (!session_->CanTakeOver()) {
      Refuse(res, 409, session_->TakeOverRefused());
      return;
    }
    if (!Reviewing()) {
      Refuse(res, 409, "the board is live: POST /api/pause or /api/seek to the instant to take over at first");
      return;
    }
    auto status = std::make_shared<int>(200);
    OnSimulation(res, [this, status] { return TakeOver(status.get()); }, kTakeOverTimeout, status);
  });
}

Json WebPanel::Impl::TakeOver(int* status) {
  const journal::BoardView* view = Reviewed();
  if (!view) {
    *status = 409;
    return Json{{"error", "no instant is under review"}};
  }
  const sim::Nanos t = view->time;
  std::string error;
  const std::optional<journal::Branch> taken = session_->TakeOver(&error);
  if (!taken) {
    *status = 500;
    return Json{{"error", "cannot take over at " + std::to_string(t) + " ns: " + error}};
  }
  Json out = ShownJson(false);
  out["took_over_at_ns"] = t;
  out["branch"] = {{"folder", taken->folder}, {"future", taken->future}, {"disk_before", taken->disk_before}};
  if (!taken->diverged.empty()) out["diverged"] = taken->diverged;
  return out;
}

Json WebPanel::Impl::TimelineJson() {
  struct Entry {
    sim::Nanos time;
    const char* kind;
    std::string label;
  };
  std::vector<Entry> entries;
  const journal::Journal& journal = session_->GetJournal();
  for (const journal::Input& input : journal.inputs) {
    // Keys read together are one mark.
    if (!input.after_run && !entries.empty() && entries.back().time == input.time &&
        std::string_view(entries.back().kind) == "input") {
      std::string& label = entries.back().label;
      if (label.size() < kMaxLabel) label += ", " + journal::Describe(input);
      continue;
    }
    entries.push_back({input.time, "input", journal::Describe(input)});
  }
  std::size_t dropped = 0;
  if (const journal::Marks* marks = marks_) {
    for (const journal::Mark& mark : marks->All()) entries.push_back({mark.time, journal::KindName(mark.kind), mark.label});
    dropped = marks->Dropped();
  }
  if (failure_) entries.push_back({failure_->time_ns, journal::KindName(journal::Mark::kFailure), failure_->text});
  if (machine_.Ended() && !machine_.FatalMessage().empty()) {
    entries.push_back({machine_.Now(), journal::KindName(journal::Mark::kFailure), machine_.FatalMessage()});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
  Json steps = Json::array();
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const ReviewSource::Step& step = steps_[i];
    steps.push_back({{"number", i + 1}, {"time_ns", step.time_ns}, {"line", step.line}, {"kind", step.kind}});
  }
  Json marks = Json::array();
  for (Entry& e : entries) {
    if (e.label.size() > kMaxLabel) e.label = e.label.substr(0, kMaxLabel) + "...";
    marks.push_back({{"kind", e.kind}, {"time_ns", e.time}, {"label", std::move(e.label)}});
  }
  const journal::BoardView* view = Reviewed();
  return Json{{"power_on_ns", journal.board.power_on_at},
              {"live_end_ns", session_->Reviewing() ? session_->End() : machine_.Now()},
              {"shown_ns", view ? view->time : machine_.Now()},
              {"mode", session_->Reviewing() ? "review" : "live"},
              {"marks", std::move(marks)},
              {"marks_dropped", dropped},
              {"steps", std::move(steps)},
              {"held", session_->Held()},
              {"can_take_over", session_->CanTakeOver()},
              {"failure", failure_ ? Json{{"time_ns", failure_->time_ns}, {"text", failure_->text}} : Json(nullptr)}};
}

Json WebPanel::Impl::Review(std::optional<ReviewMove> move, int* status) {
  std::string error;
  const journal::BoardView* view = session_->Pause(&error);
  if (view && move) {
    switch (move->kind) {
      case ReviewMove::kSeek: view = session_->Seek(move->amount, &error); break;
      case ReviewMove::kInputs: view = session_->StepInputs(static_cast<int>(move->amount), &error); break;
      case ReviewMove::kTime: view = session_->StepTime(move->amount, &error); break;
      case ReviewMove::kEvents: view = session_->StepEvents(static_cast<int>(move->amount), &error); break;
    }
  }
  if (!view) {
    *status = 500;
    return Json{{"ok", false}, {"error", error}};
  }
  return ShownJson(false);
}

Json WebPanel::Impl::ShownJson(bool with_cells) {
  const journal::BoardView* view = Reviewed();
  Json out = StateJson(view ? ViewState(*view, loop_.speed()) : CaptureState(machine_, loop_.speed()), with_cells);
  out["mode"] = Reviewing() ? "review" : "live";
  if (Reviewing()) {
    out["live_time_ns"] = session_->End();
    if (view && !view->diverged.empty()) out["diverged"] = view->diverged;
    if (!session_->Note().empty()) out["note"] = session_->Note();
    if (view) {
      out["event_index"] = view->event_index;
      out["event"] = view->event;
    }
  }
  return out;
}

void WebPanel::Impl::OnSimulation(Response& res, std::function<Json()> fn, std::chrono::seconds timeout,
                                  std::shared_ptr<const int> status) {
  HttpServer::Answering();
  std::future<Json> reply = commands_.Submit(std::move(fn));
  if (reply.wait_for(timeout) != std::future_status::ready) {
    Refuse(res, 503, "the board is not taking requests");
    return;
  }
  try {
    Json body = reply.get();
    Reply(res, status ? *status : 200, body);
  } catch (...) {
    Refuse(res, 503, "the board has stopped");
  }
}

void WebPanel::Impl::Events(Response& res) {
  HttpServer::Answering();
  auto watcher = std::make_shared<Watcher>();
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || last_frame_ || watchers_.size() >= kMaxPages) {
      Refuse(res, 503, stopping_ || last_frame_ ? "the panel is closing" : "too many pages are watching");
      return;
    }
    if (watchers_.empty()) {
      // Whatever was kept from before is stale: ask for a fresh frame.
      frame_.reset();
      refresh_ = true;
      watched_ = true;
    }
    watchers_.insert(watcher.get());
  }
  commands_.Wake();
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, watcher](std::size_t, httplib::DataSink& sink) {
        std::shared_ptr<const std::string> frame;
        bool last = false;
        switch (NextFrame(*watcher, &frame, &last)) {
          case Wait::kGone: return false;
          case Wait::kIdle: return sink.write(": idle\n\n", 8);
          case Wait::kFrame: break;
        }
        if (!sink.write(frame->data(), frame->size())) return false;
        if (last) sink.done();
        return true;
      },
      [this, watcher](bool) {
        std::lock_guard lock(mutex_);
        watchers_.erase(watcher.get());
        if (watchers_.empty()) watched_ = false;
        left_.notify_all();
      });
}

WebPanel::Impl::Wait WebPanel::Impl::NextFrame(Watcher& watcher, std::shared_ptr<const std::string>* frame,
                                               bool* last) {
  const int socket = HttpServer::CurrentSocket();
  const Clock::time_point idle_at = Clock::now() + kStreamKeepAlive;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // A frame not yet sent goes first, so that a stop still delivers the
      // last one.
      if (frame_ && frame_seq_ != watcher.seen) {
        watcher.seen = frame_seq_;
        *frame = frame_;
        *last = last_frame_;
        return Wait::kFrame;
      }
      if (stopping_) return Wait::kGone;
    }
    // A page that closes shuts its side down: notice it now, not at the
    // next write.
    pollfd fds[2] = {{socket, POLLRDHUP, 0}, {watcher.wake, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle_at - Clock::now()).count();
    int n = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left, 0)));
    if (n < 0 && errno != EINTR) return Wait::kGone;
    if (n == 0) return Wait::kIdle;
    if (fds[0].revents) return Wait::kGone;
    if (fds[1].revents) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(watcher.wake, &count, sizeof count);
    }
  }
}

void WebPanel::Impl::Send(std::shared_ptr<const std::string> frame, bool last) {
  std::lock_guard lock(mutex_);
  frame_ = std::move(frame);
  ++frame_seq_;
  last_frame_ = last;
  for (Watcher* w : watchers_) w->Wake();
}

void WebPanel::Impl::Publish() {
  lanes_.Follow();
  if (!watched_) return;
  // A move of the review, from any front end, goes out at once.
  if (session_ && session_->Version() != review_shown_) {
    review_shown_ = session_->Version();
    refresh_ = true;
  }
  if (Reviewing()) {
    if (!refresh_.exchange(false)) return;
    Send(Event("", ShownJson(true)), false);
    return;
  }
  const sim::IoCard& card = machine_.Card();
  Shown now{machine_.Screen().Version(), card.LitMask(), card.Switches(), card.SignalHz(),
            loop_.speed()};
  bool forced = refresh_.exchange(false);
  bool changed = !(now == shown_);
  if (!forced && !changed && machine_.Now() - shown_time_ < kTimeStep) return;
  const Clock::time_point wall = Clock::now();
  if (!forced && wall < next_frame_) {
    // A change that came too soon goes out with the next frame, even if
    // nothing else calls here by then.
    if (changed && !timer_armed_) {
      auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(next_frame_.time_since_epoch()).count();
      itimerspec when{{0, 0}, {static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)}};
      timer_armed_ = ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr) == 0;
    }
    return;
  }
  next_frame_ = wall + kFrameInterval;
  shown_ = now;
  shown_time_ = machine_.Now();
  Send(Event("", ShownJson(true)), false);
}

void WebPanel::Impl::TimerFired() {
  std::uint64_t expirations;
  [[maybe_unused]] ssize_t n = ::read(timer_, &expirations, sizeof expirations);
  timer_armed_ = false;
  Publish();
}

void WebPanel::Impl::SendLastFrame() {
  if (!watched_) return;
  Json end = StateJson(CaptureState(machine_, loop_.speed()), true);
  // Null when the host switched the board off instead.
  end["exit_code"] = machine_.Ended() && !machine_.PoweredOff() ? Json(machine_.ExitCode()) : Json(nullptr);
  Send(Event("end", end), true);
  std::unique_lock lock(mutex_);
  left_.wait_for(lock, kLastFrameTime, [this] { return watchers_.empty(); });
}

WebPanel::WebPanel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebPanel::~WebPanel() = default;

std::optional<WebAddress> ParseWebAddress(std::string_view text) {
  WebAddress address{"127.0.0.1", 0};
  std::string_view port = text;
  if (text.starts_with('[')) {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (address.host.empty() || address.host.find(':') != std::string::npos) return std::nullopt;
  }
  for (char c : address.host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return std::nullopt;
  }
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 ||
      number > 65535) {
    return std::nullopt;
  }
  address.port = number;
  return address;
}

std::unique_ptr<WebPanel> WebPanel::Open(const WebAddress& address,
                                         const std::vector<std::string>& allowed_hosts,
                                         sim::Machine& machine, host::RunLoop& loop, std::string* error,
                                         std::optional<ReviewSource> review) {
  auto impl = std::make_unique<Impl>(machine, loop, address.host, allowed_hosts, std::move(review));
  if (!impl->Listen(address, error)) return nullptr;
  Impl* raw = impl.get();
  loop.AddInput(raw->CommandFd(), [raw] { raw->RunCommands(); });
  loop.AddInput(raw->TimerFd(), [raw] { raw->TimerFired(); });
  loop.AddBeforeWait([raw] { raw->Publish(); });
  return std::unique_ptr<WebPanel>(new WebPanel(std::move(impl)));
}

int WebPanel::Port() const { return impl_->port(); }

std::string WebPanel::Url() const { return impl_->Url(); }

}  // namespace web
