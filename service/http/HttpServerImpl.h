#pragma once

// The server's state shared by its listeners and sessions; only http/ sees it.
#include "HttpServer.h"
#include "RequestReader.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace service {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class Session;

class HttpServer::Impl {
 public:
  Impl(ServerLimits limits, HttpCallbacks callbacks);

  void AddListener(tcp::acceptor acceptor);

  // The rest runs on the strand.
  void Start();
  void Accept(std::size_t i);
  void OnAccept(std::size_t i, const boost::system::error_code& ec, tcp::socket socket);
  void AcceptAll();
  // Starts a session on the socket; false, and the socket left as it was, at the cap. There
  // the oldest idle session is told to close, and the socket is taken once it has.
  bool Admit(tcp::socket& socket);
  // The session told to close had begun a request meanwhile.
  void OnEvictDeclined();
  void OnSessionEnded(bool evicted);
  void ArmIdleTimer();
  void DoStop();

  // Any thread.
  void Forget(Session* session) {
    std::lock_guard lock(liveMutex);
    live.erase(session);
  }
  struct IdleSession {
    Session* raw;  // valid while listed: a session leaves the list before it goes
    std::weak_ptr<Session> session;
  };
  using IdleList = std::list<IdleSession>;
  // A session waits for a request's first byte, or no longer.
  void EnterIdle(Session& session);
  void LeaveIdle(Session& session);
  // Takes the session that has waited longest out of the idle ones, or nothing.
  std::shared_ptr<Session> TakeOldestIdle();

  struct Listener {
    Listener(tcp::acceptor a, const net::strand<net::io_context::executor_type>& s)
        : acceptor(std::move(a)), retry(s) {}
    tcp::acceptor acceptor;
    net::steady_timer retry;
    bool accepting = false;
    // Accepted at the cap with no idle session to take its place: it waits here, its bytes
    // unread, until one ends or becomes idle; meanwhile the next wait in the backlog.
    std::optional<tcp::socket> parked;
  };

  net::io_context ioc;  // first: the others hold on to it
  ServerLimits limits;
  HttpCallbacks callbacks;
  net::strand<net::io_context::executor_type> strand;  // listeners, counts, timer, signals
  std::vector<std::unique_ptr<Listener>> listeners;
  net::steady_timer idleTimer;
  net::signal_set stopSignals;
  std::size_t sessions = 0;
  // A session is told to give way to a new connection and has not yet ended or declined.
  bool evicting = false;
  std::string address;
  std::atomic<bool> stopping{false};
  std::atomic<bool> idleExited{false};
  BodyBudget bodyBudget;
  std::mutex liveMutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> live;
  // Under liveMutex: the idle sessions, the longest waiting first. At the connection cap the
  // first of them is closed for a new connection, so silent sockets cannot keep others out.
  IdleList idle;
  // A listener stopped at the cap until a session becomes idle.
  std::atomic<bool> awaitingIdle{false};
};

// "127.0.0.1:41234", "[::1]:41234"
std::string EndpointText(const tcp::endpoint& endpoint);

}  // namespace service
