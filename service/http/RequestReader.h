#pragma once

#include "HttpMessage.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace service {

// Request bodies held in memory across all connections: each request leases what its body
// takes and gives it back once the body is handled.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  // Raises `held` to `wanted` when the budget allows it; false, and nothing changed, if not.
  bool Lease(std::size_t& held, std::size_t wanted);
  void Release(std::size_t& held) { used_ -= std::exchange(held, 0); }
  std::size_t maxBytes() const { return maxBytes_; }

 private:
  const std::size_t maxBytes_;
  std::atomic<std::size_t> used_{0};
};

struct ReaderLimits {
  std::size_t maxBodyBytes = 20u << 20;
  std::size_t maxHeadBytes = 64u << 10;
};

// Reads one request at a time out of the bytes a connection delivers, with the server's
// parser set-up, head checks and limits: the session feeds it what its socket brings, tests
// and fuzz targets feed it whole requests.
class RequestReader {
 public:
  enum class Step {
    NeedMore,  // every byte given is taken, and the request is not complete
    Head,      // the head is in (head()); BeginBody() decides whether reading goes on
    Done,      // the whole request is in (TakeRequest())
    Failed,    // answer error(), or close without an answer when it is 0
  };

  RequestReader(ReaderLimits limits, BodyBudget& budget);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts on a new request; what the last one leased goes back.
  void Begin();
  // Takes what it can of `bytes`, which go on where the last call's `used` ended.
  Step Feed(std::string_view bytes, std::size_t& used);
  int error() const { return error_; }

  // After Step::Head: the request without its body, and whether the connection may stay.
  const HttpRequest& head() const { return head_; }
  HttpRequest& head() { return head_; }
  bool keepAlive() const;
  // After Step::Head, once the request is admitted: a declared body over the size limit
  // (413) or beyond the whole budget (503) is refused; 0 when its bytes are to be read.
  // The budget is leased as the bytes arrive, not as they are declared.
  int BeginBody();
  // The client waits for "100 Continue" before it sends the body that is not here yet.
  bool WantsContinue(std::size_t bytesAfterHead) const;
  bool done() const;
  // The whole request; the body's lease stays until Release() or Begin().
  HttpRequest TakeRequest();
  void Release();

  // The empty lines that may come before a request line.
  static std::size_t EmptyLinesAt(std::string_view bytes);

 private:
  struct Parser;

  // Raises the lease to what the body has and may add next; false where the budget is out.
  bool LeaseForBody();

  ReaderLimits limits_;
  BodyBudget& budget_;
  std::unique_ptr<Parser> parser_;
  HttpRequest head_;
  bool headSeen_ = false;
  int error_ = 0;
  std::size_t leased_ = 0;  // bytes of the body budget this request holds
};

struct ParsedRequest {
  std::optional<HttpRequest> request;
  int error = 0;                      // HTTP status to answer when there is no request
  std::optional<HttpResponse> early;  // the admission's answer, sent without the body
  bool continued = false;             // a session would have sent "100 Continue"
};

// Sees a request's head before its body is read; a response returned is sent at once.
using Admission = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// Reads one whole request from `bytes` as a session does from a socket that delivers them
// `pieceBytes` at a time: the request it would hand on, or the status it would answer.
ParsedRequest ParseRequest(std::string_view bytes, std::size_t maxBodyBytes = 20u << 20,
                           std::size_t maxHeadBytes = 64u << 10, const Admission& admit = {},
                           std::size_t pieceBytes = SIZE_MAX);

}  // namespace service
