#include "Routes.h"

#include "Replies.h"

#include <algorithm>

namespace service {

const Route* Routes::Find(std::string_view path) const {
  for (const Route& route : routes_)
    if (route.path == path) return &route;
  return nullptr;
}

std::optional<HttpResponse> Routes::Admit(const HttpRequest& head) const {
  const Route* route = Find(head.path);
  if (!route) return ErrorResponse(404, "没有这个地址");
  if (std::find(route->methods.begin(), route->methods.end(), head.method) != route->methods.end())
    return std::nullopt;
  HttpResponse r = ErrorResponse(405, std::string(route->wrongMethod));
  std::string allow;
  for (const std::string_view method : route->methods)
    allow += (allow.empty() ? "" : ", ") + std::string(method);
  r.headers.emplace_back("Allow", std::move(allow));
  return r;
}

void Routes::Handle(HttpRequest request, Responder respond) const {
  const Route* route = Find(request.path);
  if (!route) return respond(ErrorResponse(404, "没有这个地址"));
  route->handle(std::move(request), std::move(respond));
}

}  // namespace service
