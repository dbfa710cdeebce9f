// The panel's HTTP server: the library's request parsing and routing, with
// connections handled here, because the library's own handling lets one
// slow client hold a thread for ever (its timeout is per read, not per
// request), drops pipelined requests, and makes a stop wait for every
// client.
//
// Each connection has a thread of its own and a deadline for each request
// as a whole. At most kMaxConnections are held: a new one pushes out the
// longest-waiting connection whose request has not reached its handler, or
// gets 503 where every one's has. Stop closes idle and half-read
// connections at once, and answers already on their way after kAnswerGrace
// at the most.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace web {

using Clock = std::chrono::steady_clock;

class HttpServer : public httplib::Server {
 public:
  static constexpr std::size_t kMaxConnections = 128;
  // From connect (or the end of the last answer) to the whole next request.
  static constexpr auto kRequestTime = std::chrono::seconds(5);
  // How long an idle connection is kept for another request.
  static constexpr auto kKeepAlive = std::chrono::seconds(5);
  static constexpr std::size_t kRequestsPerConnection = 100;
  // For each write: a client that reads nothing for this long is dropped.
  static constexpr auto kWriteTime = std::chrono::seconds(5);
  // At a stop, for answers already being sent.
  static constexpr auto kAnswerGrace = std::chrono::milliseconds(500);
  // For a client refused with 503 to take its answer and close.
  static constexpr auto kBusyLinger = std::chrono::milliseconds(200);

  HttpServer();
  ~HttpServer() override;

  // After binding: a longer queue of connections waiting to be taken than
  // the library's 5, so that a burst of clients is not made to wait for
  // the second SYN. Where it fails, the library's queue stays: slower in a
  // burst, no less right.
  void RaiseBacklog();

  // Inside a handler: the socket of the connection it answers, to notice
  // that the client went away while a stream waits for something to send.
  static int CurrentSocket();
  // Inside a handler that may take a while: from here on, its connection is
  // not pushed out for a newcomer (until then, it may be: a client can be
  // slow with its body as well as with its head).
  static void Answering();

  class Connection;

 private:
  class Threads;
  friend class Threads;

  bool process_and_close_socket(socket_t sock) override;
  // False: refused (the server stops, or every place is busy).
  bool Enter(Connection* connection);
  static void Busy(int sock);
  void Leave(Connection* connection);
  // Shuts every connection's socket down; later ones are refused.
  void CloseAll();

  std::mutex mutex_;
  std::set<Connection*> connections_;
  std::condition_variable left_;
  std::atomic<bool> closing_ = false;
};

}  // namespace web
