#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

namespace web {

namespace {


int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// Waits for events on fd until deadline; false on timeout or a closed or
// failed socket (for POLLOUT).
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, MillisUntil(deadline));
    if (n > 0) return (p.revents & events) || (events == POLLIN && (p.revents & (POLLHUP | POLLERR)));
    if (n == 0 || errno != EINTR) return false;
  }
}

void Address(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// A body whose length could be read two ways, as a proxy in front may read
// it otherwise than here (request smuggling): more than one Content-Length,
// one beside a Transfer-Encoding, one that is not a plain decimal number,
// or a Transfer-Encoding other than a single chunked.
bool AmbiguousBody(const httplib::Request& req) {
  const std::size_t lengths = req.get_header_value_count("Content-Length");
  const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
  if (lengths > 1 || codings > 1 || (lengths && codings)) return true;
  auto trimmed = [](std::string_view text) {
    const std::size_t from = text.find_first_not_of(" \t");
    if (from == std::string_view::npos) return std::string_view();
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
  };
  if (codings) {
    const std::string coding(trimmed(req.get_header_value("Transfer-Encoding")));
    return ::strcasecmp(coding.c_str(), "chunked") != 0;
  }
  if (lengths) {
    // The library hands the value back by value: kept here, as the view
    // below looks into it.
    const std::string value = req.get_header_value("Content-Length");
    const std::string_view length = trimmed(value);
    // 18 digits: far above any body taken, and no overflow.
    return length.empty() || length.size() > 18 ||
           !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace

// One client's socket as the library's stream: reads buffered across
// requests (so that pipelined ones are all there), each read and write
// bounded by a deadline.
class HttpServer::Connection : public httplib::Stream {
 public:
  enum class Phase { kWaiting, kAnswering };

  explicit Connection(int fd) : fd_(fd) {}

  int fd() const { return fd_; }
  Phase phase() const { return phase_; }
  Clock::time_point since() const { return since_; }
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

  // Until the next request starts arriving, or deadline.
  bool AwaitRequest(Clock::time_point deadline) {
    phase_ = Phase::kWaiting;
    since_ = Clock::now();
    return begin_ < end_ || WaitFor(fd_, POLLIN, deadline);
  }
  // The whole request, its head and its body, must come by deadline.
  void Reading(Clock::time_point deadline) { read_deadline_ = deadline; }
  void Answering() { phase_ = Phase::kAnswering; }
  // This request is answered 400 unread, and the connection ends after it.
  void Refuse(bool refused) { refused_ = refused; }
  bool refused() const { return refused_; }

  bool is_readable() const override { return begin_ < end_ || WaitFor(fd_, POLLIN, read_deadline_); }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, Clock::now() + kWriteTime); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!WaitFor(fd_, POLLIN, read_deadline_)) return -1;
      ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n <= 0) return n < 0 ? -1 : 0;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  // All of it or nothing: the library writes a head in one call.
  ssize_t write(const char* ptr, size_t size) override {
    const Clock::time_point deadline = Clock::now() + kWriteTime;
    for (std::size_t done = 0; done < size;) {
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!WaitFor(fd_, POLLOUT, deadline)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) Address(address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) Address(address, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  // Read and written on the connection's thread; read by Enter under the
  // server's lock, where a stale value only picks another to push out.
  std::atomic<Phase> phase_{Phase::kWaiting};
  std::atomic<Clock::time_point> since_{Clock::now()};
  Clock::time_point read_deadline_ = Clock::now();
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool refused_ = false;
  char buffer_[4096];
};

// A thread for each connection, joined once it ends.
class HttpServer::Threads : public httplib::TaskQueue {
 public:
  explicit Threads(HttpServer& server) : server_(server) {}

  void enqueue(std::function<void()> fn) override {
    Reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          *done = true;
                        }),
                        done});
  }

  void shutdown() override {
    server_.CloseAll();
    for (Worker& worker : threads_) worker.thread.join();
    threads_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Reap() {
    threads_.remove_if([](Worker& worker) {
      if (!*worker.done) return false;
      worker.thread.join();
      return true;
    });
  }

  HttpServer& server_;
  std::list<Worker> threads_;
};

namespace {
thread_local HttpServer::Connection* current = nullptr;
}  // namespace

HttpServer::HttpServer() {
  new_task_queue = [this] { return new Threads(*this); };
  // Not the library's SO_REUSEPORT: a second server on a port in use must
  // fail, not share its connections.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_keep_alive_max_count(kRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kKeepAlive).count());
  // Before the body is read and before any route.
  set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!current || !current->refused()) return HandlerResponse::Unhandled;
    res.status = 400;
    return HandlerResponse::Handled;
  });
}

HttpServer::~HttpServer() = default;

void HttpServer::RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }

int HttpServer::CurrentSocket() { return current ? current->fd() : -1; }

void HttpServer::Answering() {
  if (current) current->Answering();
}

bool HttpServer::Enter(Connection* connection) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  if (connections_.size() >= kMaxConnections) {
    Connection* oldest = nullptr;
    for (Connection* c : connections_) {
      if (c->phase() == Connection::Phase::kWaiting && (!oldest || c->since() < oldest->since())) oldest = c;
    }
    if (!oldest) return false;
    // It leaves by itself once its socket is down.
    oldest->Shutdown();
    connections_.erase(oldest);
  }
  connections_.insert(connection);
  return true;
}

void HttpServer::Leave(Connection* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
  left_.notify_all();
}

void HttpServer::CloseAll() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  // An answer being sent (the reply to the very request that ended the
  // program, a page's last frame) gets a moment to go out; the rest go now.
  for (Connection* c : connections_) {
    if (c->phase() == Connection::Phase::kWaiting) c->Shutdown();
  }
  left_.wait_for(lock, kAnswerGrace, [this] { return connections_.empty(); });
  for (Connection* c : connections_) c->Shutdown();
  connections_.clear();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  Connection connection(sock);
  bool ok = false;
  if (Enter(&connection)) {
    current = &connection;
    for (std::size_t served = 0; served < kRequestsPerConnection; ++served) {
      // The first request's time runs from the connect, the others' from
      // their first byte.
      const Clock::time_point now = Clock::now();
      if (!connection.AwaitRequest(now + (served == 0 ? kRequestTime : kKeepAlive))) break;
      connection.Reading(served == 0 ? now + kRequestTime : Clock::now() + kRequestTime);
      bool closed = false;
      ok = process_request(connection, served + 1 == kRequestsPerConnection, closed,
                           [&connection](httplib::Request& req) {
                             connection.Refuse(AmbiguousBody(req));
                             if (connection.refused()) {
                               // Its body, whatever it is, is never read.
                               req.headers.erase("Content-Length");
                               req.headers.erase("Transfer-Encoding");
                               req.headers.erase("Connection");
                               req.set_header("Connection", "close");
                             }
                             // A request with neither has no body (RFC 9112, 6.3); the
                             // library would read one up to the connection's close.
                             if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
                               req.set_header("Content-Length", "0");
                             }
                           });
      if (!ok || closed || closing_ || connection.refused()) break;
    }
    current = nullptr;
    Leave(&connection);
  } else if (!closing_) {
    Busy(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

// Every place is taken by an answer under way: the newcomer is told so
// rather than cut off. Its request is read away before the close, which
// would otherwise reset the connection and lose the answer with it.
void HttpServer::Busy(int sock) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n"
      "Connection: close\r\n\r\nevery place is taken\r\n";
  if (::send(sock, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(kBusy.size())) {
    return;
  }
  ::shutdown(sock, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kBusyLinger;
  char scratch[4096];
  while (WaitFor(sock, POLLIN, deadline) && ::recv(sock, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace web
