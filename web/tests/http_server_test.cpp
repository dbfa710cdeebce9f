// The panel's HTTP server on its own, with handlers that hold their answer
// until the test lets them go: which connection goes at the cap, and what a
// stop does to an answer under way.
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace web {
namespace {

void Send(int fd, const std::string& path, bool close = false) {
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
}

// One answer, head and body, or what came of it before the connection
// ended; "" if nothing did.
std::string Answer(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const std::size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t at = got.find("Content-Length: ");
      const std::size_t length = at < head ? std::stoul(got.substr(at + 16)) : 0;
      if (got.size() >= head + 4 + length) return got;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// True once the server has ended the connection (nothing more comes).
bool Ended(int fd) {
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Holds its answer until let go; counts the handlers holding one.
    server_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      HttpServer::Answering();
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return let_go_; });
      res.set_content("held answer", "text/plain");
    });
    server_.Get("/quick", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("quick answer", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    server_.RaiseBacklog();
    listening_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    LetGo();
    if (!stopped_) server_.stop();
    listening_.join();
    for (int fd : fds_) ::close(fd);
  }

  int Open() {
    const int fd = Connect(port_);
    fds_.push_back(fd);
    return fd;
  }
  // Connections whose handler holds its answer, once every one does.
  std::vector<int> Held(std::size_t n) {
    std::vector<int> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(Open());
      Send(out.back(), "/held");
    }
    std::unique_lock lock(mutex_);
    asked_ += n;
    changed_.wait(lock, [this] { return held_ == asked_; });
    return out;
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

  HttpServer server_;
  int port_ = 0;
  std::thread listening_;
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0, asked_ = 0;
  bool let_go_ = false;
  bool stopped_ = false;
};

// A newcomer at the cap pushes out the connection idle between requests,
// not one whose answer is under way; once every place holds an answer
// under way, the newcomer is refused with 503 and the rest still answered.
TEST_F(HttpServerTest, AtTheCapTheIdleGoFirstAndAnswersUnderWayStay) {
  std::vector<int> held = Held(HttpServer::kMaxConnections - 1);
  const int idle = Open();
  Send(idle, "/quick");
  EXPECT_NE(Answer(idle).find("quick answer"), std::string::npos);

  const int newcomer = Open();
  Send(newcomer, "/quick", true);
  EXPECT_EQ(Answer(newcomer).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_TRUE(Ended(idle));

  const std::vector<int> last = Held(1);
  held.push_back(last[0]);
  const int refused = Open();
  Send(refused, "/quick");
  const std::string busy = Answer(refused);
  EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
  EXPECT_TRUE(Ended(refused));

  LetGo();
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_NE(Answer(held[i]).find("held answer"), std::string::npos) << "connection " << i;
  }
}

// At a stop the idle connections go at once, and an answer under way is
// still sent in the grace it gets.
TEST_F(HttpServerTest, AStopLetsAnAnswerUnderWayGoOut) {
  const int held = Held(1)[0];
  const int idle = Open();
  Send(idle, "/quick");
  EXPECT_NE(Answer(idle).find("quick answer"), std::string::npos);

  stopped_ = true;
  std::thread stopping([this] { server_.stop(); });
  EXPECT_TRUE(Ended(idle));  // the stop has begun
  LetGo();
  EXPECT_NE(Answer(held).find("held answer"), std::string::npos);
  stopping.join();
}

}  // namespace
}  // namespace web
