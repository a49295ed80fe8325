#include "PageRoutes.h"

#include "Headers.h"

#include <QCryptographicHash>
#include <QFile>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {
namespace {

struct PageFile {
  std::string_view path;
  const char* resource;
  const char* contentType;
};

constexpr PageFile kFiles[] = {
    {"/", ":/page/index.html", "text/html; charset=utf-8"},
    {"/page.css", ":/page/page.css", "text/css; charset=utf-8"},
    {"/page.js", ":/page/page.js", "text/javascript; charset=utf-8"},
};

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src blob: data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Served {
  std::string contentType;
  std::string body;
  std::string etag;
};

Served Load(const PageFile& file) {
  QFile resource(QString::fromLatin1(file.resource));
  if (!resource.open(QIODevice::ReadOnly))
    throw std::runtime_error(std::string("page file missing from the program: ") + file.resource);
  const QByteArray bytes = resource.readAll();
  const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  return {file.contentType, bytes.toStdString(), '"' + hash.left(32).toStdString() + '"'};
}

HeaderList PageHeaders(const Served& served) {
  return {
      {"ETag", served.etag},
      // Stored, but asked again each time: a new service's page shows at once.
      {"Cache-Control", "no-cache"},
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
}

// Whether an If-None-Match value names the entity tag, by weak comparison as that header wants.
bool MatchesEntityTag(std::string_view ifNoneMatch, std::string_view etag) {
  while (!ifNoneMatch.empty()) {
    const size_t comma = ifNoneMatch.find(',');
    std::string_view tag = Trim(ifNoneMatch.substr(0, comma));
    ifNoneMatch =
        comma == std::string_view::npos ? std::string_view() : ifNoneMatch.substr(comma + 1);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

}  // namespace

std::vector<Route> PageRoutes() {
  std::vector<Route> routes;
  for (const PageFile& file : kFiles) {
    const auto served = std::make_shared<const Served>(Load(file));
    const auto handle = [served](HttpRequest request, Responder respond) {
      HttpResponse r;
      r.headers = PageHeaders(*served);
      const std::string* ifNoneMatch = request.header("if-none-match");
      if (ifNoneMatch && MatchesEntityTag(*ifNoneMatch, served->etag)) {
        r.status = 304;
      } else {
        r.contentType = served->contentType;
        r.body = served->body;
      }
      respond(std::move(r));
    };
    routes.push_back({file.path, {"GET", "HEAD"}, "此地址只接受 GET 请求", handle});
  }
  return routes;
}

}  // namespace service
