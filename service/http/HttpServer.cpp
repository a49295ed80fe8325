#include "HttpServer.h"

#include "HttpServerImpl.h"
#include "Session.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace service {

using error_code = boost::system::error_code;

std::string EndpointText(const tcp::endpoint& endpoint) {
  const net::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

HttpServer::Impl::Impl(ServerLimits limits, HttpCallbacks callbacks)
    : ioc(std::max(1, limits.ioThreads)),
      limits(limits),
      callbacks(std::move(callbacks)),
      strand(net::make_strand(ioc)),
      idleTimer(strand),
      stopSignals(strand),
      bodyBudget(limits.maxBodyMemoryBytes) {}

void HttpServer::Impl::AddListener(tcp::acceptor acceptor) {
  if (address.empty()) address = EndpointText(acceptor.local_endpoint());
  listeners.push_back(std::make_unique<Listener>(std::move(acceptor), strand));
}

void HttpServer::Impl::Start() {
  for (std::size_t i = 0; i < listeners.size(); ++i) Accept(i);
  ArmIdleTimer();
}

void HttpServer::Impl::Accept(std::size_t i) {
  Listener& listener = *listeners[i];
  if (stopping || listener.accepting) return;
  if (listener.parked) {
    if (!Admit(*listener.parked)) return;
    listener.parked.reset();
  }
  listener.accepting = true;
  listener.acceptor.async_accept(
      net::make_strand(ioc),
      [this, i](const error_code& ec, tcp::socket socket) { OnAccept(i, ec, std::move(socket)); });
}

void HttpServer::Impl::OnAccept(std::size_t i, const error_code& ec, tcp::socket socket) {
  Listener& listener = *listeners[i];
  listener.accepting = false;
  if (stopping || ec == net::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or memory: the connection stays queued until some are freed.
    listener.retry.expires_after(std::chrono::milliseconds(50));
    listener.retry.async_wait([this, i](const error_code& e) {
      if (!e) Accept(i);
    });
    return;
  }
  if (!Admit(socket)) {
    listener.parked.emplace(std::move(socket));
    return;
  }
  Accept(i);
}

bool HttpServer::Impl::Admit(tcp::socket& socket) {
  if (sessions >= limits.maxConnections) {
    // The socket waits while the session in whose place it comes closes.
    if (evicting) return false;
    // Set before looking: a session that becomes idle after the look sees it and calls again.
    awaitingIdle = true;
    const std::shared_ptr<Session> oldest = TakeOldestIdle();
    if (!oldest) return false;
    evicting = true;
    oldest->MarkEvicted();
    net::post(oldest->executor(), [oldest] { oldest->OnEvict(); });
    return false;
  }
  ++sessions;
  idleTimer.cancel();
  auto session = std::make_shared<Session>(*this, std::move(socket));
  {
    std::lock_guard lock(liveMutex);
    live.emplace(session.get(), session);
  }
  session->Start();
  return true;
}

void HttpServer::Impl::OnEvictDeclined() {
  evicting = false;
  AcceptAll();
}

void HttpServer::Impl::AcceptAll() {
  awaitingIdle = false;
  for (std::size_t i = 0; i < listeners.size(); ++i) Accept(i);
}

void HttpServer::Impl::OnSessionEnded(bool evicted) {
  --sessions;
  if (evicted) evicting = false;
  if (sessions == 0) ArmIdleTimer();
  AcceptAll();
}

void HttpServer::Impl::EnterIdle(Session& session) {
  {
    std::lock_guard lock(liveMutex);
    if (!session.idleEntry)
      session.idleEntry = idle.insert(idle.end(), {&session, session.weak_from_this()});
  }
  if (awaitingIdle.exchange(false)) net::post(strand, [this] { AcceptAll(); });
}

void HttpServer::Impl::LeaveIdle(Session& session) {
  std::lock_guard lock(liveMutex);
  if (!session.idleEntry) return;
  idle.erase(*session.idleEntry);
  session.idleEntry.reset();
}

std::shared_ptr<Session> HttpServer::Impl::TakeOldestIdle() {
  std::lock_guard lock(liveMutex);
  while (!idle.empty()) {
    const IdleSession oldest = idle.front();
    idle.pop_front();
    oldest.raw->idleEntry.reset();
    // One on its way out ends by itself.
    if (auto session = oldest.session.lock()) return session;
  }
  return nullptr;
}

void HttpServer::Impl::ArmIdleTimer() {
  if (stopping || limits.idleExit.count() <= 0 || sessions > 0) return;
  idleTimer.expires_after(limits.idleExit);
  idleTimer.async_wait([this](const error_code& ec) {
    if (ec || sessions > 0 || stopping) return;
    idleExited = true;
    DoStop();
  });
}

void HttpServer::Impl::DoStop() {
  if (stopping.exchange(true)) return;
  if (callbacks.stopping) callbacks.stopping();
  idleTimer.cancel();
  error_code ignoredSignals;
  stopSignals.cancel(ignoredSignals);
  for (auto& listener : listeners) {
    error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
    listener->parked.reset();  // never served, as those still in the backlog
  }
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(liveMutex);
    for (auto& [raw, weak] : live)
      if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  // Outside the lock: the last hold on a session may go here, and it unregisters itself.
  for (auto& session : open) net::post(session->executor(), [session] { session->OnStop(); });
}

HttpServer::HttpServer(ServerLimits limits, HttpCallbacks callbacks)
    : impl_(std::make_unique<Impl>(limits, std::move(callbacks))) {}

HttpServer::~HttpServer() = default;

void HttpServer::Bind(const std::string& host, int port) {
  const std::string service = std::to_string(port);
  tcp::resolver resolver(impl_->ioc);
  error_code ec;
  const auto found =
      resolver.resolve(host, service, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) throw BindError("cannot resolve " + host + ": " + ec.message(), false);
  for (const auto& entry : found) {
    tcp::acceptor acceptor(impl_->strand);
    const tcp::endpoint endpoint = entry.endpoint();
    if (acceptor.open(endpoint.protocol(), ec) ||
        acceptor.set_option(net::socket_base::reuse_address(true), ec) ||
        acceptor.bind(endpoint, ec) ||
        acceptor.listen(net::socket_base::max_listen_connections, ec))
      continue;
    impl_->AddListener(std::move(acceptor));
    return;
  }
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + service;
  throw BindError("cannot listen on " + where + ": " + ec.message(),
                  ec == net::error::address_in_use);
}

void HttpServer::Adopt(int listeningFd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(listeningFd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6))
    throw BindError("descriptor " + std::to_string(listeningFd) + " is no TCP socket", false);
  tcp::acceptor acceptor(impl_->strand);
  error_code ec;
  acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), listeningFd, ec);
  if (ec)
    throw BindError(
        "cannot serve on descriptor " + std::to_string(listeningFd) + ": " + ec.message(), false);
  impl_->AddListener(std::move(acceptor));
}

void HttpServer::StopOnSignals(std::initializer_list<int> signalNumbers) {
  Impl& impl = *impl_;
  for (const int signal : signalNumbers) impl.stopSignals.add(signal);
  impl.stopSignals.async_wait([&impl](const error_code& ec, int) {
    if (!ec) impl.DoStop();
  });
}

std::string HttpServer::address() const {
  return impl_->address;
}

bool HttpServer::idleExited() const {
  return impl_->idleExited;
}

void HttpServer::Run() {
  Impl& impl = *impl_;
  net::post(impl.strand, [&impl] { impl.Start(); });
  const auto serve = [&impl] {
    for (;;) {
      try {
        impl.ioc.run();
        return;
      } catch (const std::exception& e) {
        // One connection's handler failed; the connection is gone, the others go on.
        std::fprintf(stderr, "velmarin-decoder: %s\n", e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < impl.limits.ioThreads; ++i) threads.emplace_back(serve);
  serve();
  for (auto& t : threads) t.join();
}

void HttpServer::Stop() {
  Impl& impl = *impl_;
  net::post(impl.strand, [&impl] { impl.DoStop(); });
}

}  // namespace service
