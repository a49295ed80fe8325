#pragma once

#include "HttpMessage.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// Answers an admitted request, at once or later from another thread; must not block.
using Handler = std::function<void(HttpRequest, Responder)>;

struct Route {
  std::string_view path;
  std::vector<std::string_view> methods;
  std::string_view wrongMethod;  // the 405 reply's message
  Handler handle;
};

// The service's addresses: a new endpoint is one more route.
class Routes {
 public:
  explicit Routes(std::vector<Route> routes) : routes_(std::move(routes)) {}

  // Before the body is read: 404 or 405 with their JSON bodies, or nothing when a route
  // takes the request.
  std::optional<HttpResponse> Admit(const HttpRequest& head) const;
  // An admitted request, to its route's handler.
  void Handle(HttpRequest request, Responder respond) const;

 private:
  const Route* Find(std::string_view path) const;

  std::vector<Route> routes_;
};

}  // namespace service
