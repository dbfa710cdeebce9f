#include "web/web_panel.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "assets.h"
#include "board_state.h"
#include "command_queue.h"
#include "host/run_loop.h"
#include "requests.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/screen.h"

namespace web {

namespace {

using httplib::Request;
using httplib::Response;
using Json = nlohmann::json;

// Requests are small; anything larger is not one of ours.
constexpr std::size_t kMaxBody = 4096;
// Each open page holds one server thread for its event stream.
constexpr int kMaxWatchers = 4;
constexpr int kThreads = 12;
// How long a request waits for the simulation's thread to take it.
constexpr auto kReplyTimeout = std::chrono::seconds(5);
// An event stream says something this often, so that a page that went away
// without a word is noticed.
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);
// The page's clock moves on at least this often in virtual time.
constexpr sim::Nanos kTimeStep = 100 * sim::kMillisecond;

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
  Impl(sim::Machine& machine, host::RunLoop& loop, const std::string& bound)
      : machine_(machine), loop_(loop), policy_(bound) {}

  ~Impl() {
    // The listening socket first: a connection whose stream ends then
    // closes at once instead of waiting for another request.
    server_.stop();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    commands_.Close();
    if (listener_.joinable()) listener_.join();
  }

  bool Listen(const WebAddress& address, std::string* error);
  int port() const { return port_; }
  std::string Url() const { return url_; }

  // The simulation's thread.
  int CommandFd() const { return commands_.fd(); }
  void RunCommands() { commands_.RunPending(); }
  void Publish();

 private:
  using Handler = std::function<void(const Request&, Response&)>;

  void Routes();
  // path answers method with handler, and every other method with 405.
  void Serve(const std::string& path, const std::string& method, Handler handler);
  bool Admit(const Request& req, Response& res) const;
  void Change(const Request& req, Response& res,
              std::optional<web::Change> (*parse)(const Json&, std::string*));
  void OnSimulation(Response& res, std::function<Json()> fn);
  void Events(Response& res);
  // Server threads: waits for a state newer than *seen, or kStreamKeepAlive.
  std::optional<BoardState> NextState(std::uint64_t* seen);

  sim::Machine& machine_;
  host::RunLoop& loop_;
  HostPolicy policy_;
  CommandQueue commands_;
  httplib::Server server_;
  std::thread listener_;
  std::atomic<bool> listening_done_{false};
  int port_ = 0;
  std::string url_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<BoardState> state_;  // the latest for the pages, if fresh
  std::uint64_t state_seq_ = 0;
  int watchers_ = 0;
  bool stopping_ = false;
  // Read on the simulation's thread without the lock.
  std::atomic<bool> watched_{false};
  std::atomic<bool> refresh_{false};

  // The simulation's thread only.
  Shown shown_;
  sim::Nanos shown_time_ = 0;
};

bool WebPanel::Impl::Listen(const WebAddress& address, std::string* error) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server_.set_payload_max_length(kMaxBody);
  server_.set_keep_alive_timeout(1);
  server_.set_read_timeout(2);
  server_.set_write_timeout(2);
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
    Refuse(res, 403, "this panel answers to its own address only");
    return false;
  }
  if (req.has_header("Origin") &&
      (req.get_header_value_count("Origin") != 1 ||
       !policy_.AllowsOrigin(req.get_header_value("Origin"), host))) {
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
    OnSimulation(res, [this] { return StateJson(CaptureState(machine_, loop_.speed()), false); });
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
}

void WebPanel::Impl::Change(const Request& req, Response& res,
                            std::optional<web::Change> (*parse)(const Json&, std::string*)) {
  Json body;
  if (!req.body.empty()) {
    if (!IsJson(req.get_header_value("Content-Type"))) {
      Refuse(res, 415, "send application/json");
      return;
    }
    body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      Refuse(res, 400, "the body is not JSON");
      return;
    }
  }
  std::string error;
  std::optional<web::Change> change = parse(body, &error);
  if (!change) {
    Refuse(res, 400, error);
    return;
  }
  OnSimulation(res, [this, change = std::move(*change)] {
    change(machine_, loop_);
    return Json{{"ok", true}, {"time_ns", machine_.Now()}};
  });
}

void WebPanel::Impl::OnSimulation(Response& res, std::function<Json()> fn) {
  std::future<Json> reply = commands_.Submit(std::move(fn));
  if (reply.wait_for(kReplyTimeout) != std::future_status::ready) {
    Refuse(res, 503, "the board is not taking requests");
    return;
  }
  try {
    Reply(res, 200, reply.get());
  } catch (...) {
    Refuse(res, 503, "the board has stopped");
  }
}

void WebPanel::Impl::Events(Response& res) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || watchers_ >= kMaxWatchers) {
      Refuse(res, 503, stopping_ ? "the panel is closing" : "too many pages are watching");
      return;
    }
    if (watchers_++ == 0) {
      // Whatever was kept from before is stale: ask for a fresh state.
      state_.reset();
      refresh_ = true;
      watched_ = true;
    }
  }
  commands_.Wake();
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, seen = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        std::optional<BoardState> state = NextState(&seen);
        {
          std::lock_guard lock(mutex_);
          if (stopping_) return false;
        }
        std::string event = state ? "data: " + StateJson(*state, true).dump() + "\n\n" : ": idle\n\n";
        return sink.write(event.data(), event.size());
      },
      [this](bool) {
        std::lock_guard lock(mutex_);
        if (--watchers_ == 0) watched_ = false;
      });
}

std::optional<BoardState> WebPanel::Impl::NextState(std::uint64_t* seen) {
  std::unique_lock lock(mutex_);
  bool fresh = changed_.wait_for(lock, kStreamKeepAlive, [&] {
    return stopping_ || (state_ && state_seq_ != *seen);
  });
  if (!fresh || stopping_) return std::nullopt;
  *seen = state_seq_;
  return *state_;
}

void WebPanel::Impl::Publish() {
  if (!watched_) return;
  const sim::IoCard& card = machine_.Card();
  Shown now{machine_.GetScreen().Version(), card.LitMask(), card.Switches(), card.SignalHz(),
            loop_.speed()};
  bool forced = refresh_.exchange(false);
  if (!forced && now == shown_ && machine_.Now() - shown_time_ < kTimeStep) return;
  shown_ = now;
  shown_time_ = machine_.Now();
  BoardState state = CaptureState(machine_, now.speed);
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    ++state_seq_;
  }
  changed_.notify_all();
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

std::unique_ptr<WebPanel> WebPanel::Open(const WebAddress& address, sim::Machine& machine,
                                         host::RunLoop& loop, std::string* error) {
  auto impl = std::make_unique<Impl>(machine, loop, address.host);
  if (!impl->Listen(address, error)) return nullptr;
  Impl* raw = impl.get();
  loop.AddInput(raw->CommandFd(), [raw] { raw->RunCommands(); });
  loop.AddBeforeWait([raw] { raw->Publish(); });
  return std::unique_ptr<WebPanel>(new WebPanel(std::move(impl)));
}

int WebPanel::Port() const { return impl_->port(); }

std::string WebPanel::Url() const { return impl_->Url(); }

}  // namespace web
