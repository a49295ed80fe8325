#include "RequestReader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdint>

namespace service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using error_code = beast::error_code;

namespace {

// What one read may add to a body: a body of unknown length holds this much of the
// memory budget beyond its size.
constexpr std::size_t kReadAheadBytes = 64 * 1024;

std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

std::string PathOf(std::string_view target) {
  // absolute-form: http://host/path
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

HttpRequest FromHead(const http::request_header<>& head) {
  HttpRequest request;
  request.method = View(head.method_string());
  request.target = View(head.target());
  request.path = PathOf(request.target);
  request.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : head)
    request.headers.emplace_back(ToLower(View(field.name_string())), View(field.value()));
  return request;
}

// The status for a head the parser took but the server does not; 0 when it is served.
int HeadError(const http::request_header<>& head) {
  const std::string_view target = View(head.target());
  if (!target.starts_with('/') && !target.starts_with("http://") &&
      !target.starts_with("https://") && target != "*")
    return 400;
  return 0;
}

// The status to answer a request the parser gave up on, given the bytes it did not take;
// 0 when there is no one to answer.
int StatusFor(const error_code& ec, std::string_view unparsed) {
  if (ec == http::error::bad_version) {
    // A well-formed version other than 1.0 and 1.1 is one we do not speak.
    const std::string_view line = unparsed.substr(0, unparsed.find('\r'));
    const std::string_view version = line.substr(line.size() < 8 ? 0 : line.size() - 8);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
                   version[6] == '.' && digit(version[7])
               ? 505
               : 400;
  }
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

// A string body that grows as bytes arrive: a declared length reserves nothing, so that a
// head alone holds no memory; the reader reserves what the budget has granted.
struct GrowingBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      const std::size_t at = body_.size();
      const std::size_t n = net::buffer_size(buffers);
      body_.resize(at + n);
      ec = {};
      return net::buffer_copy(net::buffer(body_.data() + at, n), buffers);
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// A transfer coding other than chunked alone, which the server does not decode.
bool OtherTransferCoding(const http::request_header<>& head) {
  const auto codings = head[http::field::transfer_encoding];
  if (codings.empty()) return false;
  for (const auto& coding : http::token_list(codings))
    if (!beast::iequals(coding, "chunked")) return true;
  return false;
}

}  // namespace

struct RequestReader::Parser {
  http::request_parser<GrowingBody> parser;
};

bool BodyBudget::Lease(std::size_t& held, std::size_t wanted) {
  if (wanted <= held) return true;
  std::size_t used = used_.load();
  do {
    if (used + (wanted - held) > maxBytes_) return false;
  } while (!used_.compare_exchange_weak(used, used + (wanted - held)));
  held = wanted;
  return true;
}

RequestReader::RequestReader(ReaderLimits limits, BodyBudget& budget)
    : limits_(limits), budget_(budget) {}

RequestReader::~RequestReader() {
  Release();
}

std::size_t RequestReader::EmptyLinesAt(std::string_view bytes) {
  const size_t start = bytes.find_first_not_of("\r\n");
  return start == std::string_view::npos ? bytes.size() : start;
}

void RequestReader::Begin() {
  Release();
  parser_ = std::make_unique<Parser>();
  auto& parser = parser_->parser;
  parser.header_limit(std::uint32_t(std::min<std::size_t>(limits_.maxHeadBytes, UINT32_MAX)));
  parser.body_limit(boost::none);  // checked against Content-Length after the admission
  head_ = {};
  headSeen_ = false;
  error_ = 0;
}

RequestReader::Step RequestReader::Feed(std::string_view bytes, std::size_t& used) {
  used = 0;
  auto& parser = parser_->parser;
  while (!parser.is_done()) {
    if (bytes.empty()) return Step::NeedMore;
    error_code ec;
    const std::size_t n = parser.put(net::buffer(bytes.data(), bytes.size()), ec);
    if (ec == http::error::need_more) {
      // In the body, what waits for more is a chunk's size line or the trailer: neither
      // may grow without end.
      if (headSeen_ && bytes.size() > limits_.maxHeadBytes) {
        error_ = bytes.find("\r\n") == std::string_view::npos ? 400 : 431;
        return Step::Failed;
      }
      return Step::NeedMore;
    }
    if (ec) {
      error_ = StatusFor(ec, bytes);
      return Step::Failed;
    }
    used += n;
    bytes.remove_prefix(n);
    if (parser.is_header_done() && !headSeen_) {
      headSeen_ = true;
      if ((error_ = HeadError(parser.get().base()))) return Step::Failed;
      if (OtherTransferCoding(parser.get().base())) {
        error_ = 501;
        return Step::Failed;
      }
      head_ = FromHead(parser.get().base());
      return Step::Head;
    }
    if (!LeaseForBody()) {
      error_ = 503;
      return Step::Failed;
    }
    if (n == 0) return Step::NeedMore;
  }
  return Step::Done;
}

bool RequestReader::LeaseForBody() {
  // The body grows, doubling, by what the budget grants: never beyond a declared length,
  // and a read ahead of what has come.
  auto& parser = parser_->parser;
  std::string& body = parser.get().body();
  const auto length = parser.content_length();
  const std::size_t most = length ? std::size_t(*length) : limits_.maxBodyBytes;
  const std::size_t needed = std::min(body.size() + kReadAheadBytes, most);
  if (needed <= leased_) return true;
  if (!budget_.Lease(leased_, std::max(needed, std::min(2 * leased_, most)))) return false;
  body.reserve(leased_);
  return true;
}

bool RequestReader::keepAlive() const {
  const auto& message = parser_->parser.get();
  // HTTP/1.0 knows no chunks: after a chunked body, where the next request begins is not
  // to be trusted.
  if (message.version() == 10 && message.chunked()) return false;
  return message.keep_alive();
}

int RequestReader::BeginBody() {
  auto& parser = parser_->parser;
  const auto length = parser.content_length();
  if (length && *length > limits_.maxBodyBytes) return 413;
  if (parser.is_done()) return 0;
  // A body that could never fit the budget is refused now rather than when it has come.
  if (length && *length > budget_.maxBytes()) return 503;
  if (!LeaseForBody()) return 503;
  parser.body_limit(limits_.maxBodyBytes);
  return 0;
}

bool RequestReader::WantsContinue(std::size_t bytesAfterHead) const {
  const auto& parser = parser_->parser;
  const auto length = parser.content_length();
  const bool bodyHere = length ? bytesAfterHead >= *length : bytesAfterHead > 0;
  const auto& head = parser.get().base();
  return head.version() == 11 && !bodyHere &&
         http::token_list(head[http::field::expect]).exists("100-continue");
}

bool RequestReader::done() const {
  return parser_ && parser_->parser.is_done();
}

HttpRequest RequestReader::TakeRequest() {
  HttpRequest request = std::move(head_);
  request.body = std::move(parser_->parser.get().body());
  return request;
}

void RequestReader::Release() {
  parser_.reset();
  budget_.Release(leased_);
}

ParsedRequest ParseRequest(std::string_view bytes, std::size_t maxBodyBytes,
                           std::size_t maxHeadBytes, const Admission& admit,
                           std::size_t pieceBytes) {
  ParsedRequest out;
  BodyBudget budget(SIZE_MAX);
  RequestReader reader({maxBodyBytes, maxHeadBytes}, budget);
  reader.Begin();
  bytes.remove_prefix(RequestReader::EmptyLinesAt(bytes));
  pieceBytes = std::max<std::size_t>(pieceBytes, 1);
  // What the socket has delivered and the reader not yet taken.
  std::size_t delivered = std::min(pieceBytes, bytes.size());
  for (;;) {
    std::size_t used = 0;
    const auto step = reader.Feed(bytes.substr(0, delivered), used);
    bytes.remove_prefix(used);
    delivered -= used;
    switch (step) {
      case RequestReader::Step::NeedMore:
        if (delivered == bytes.size()) {
          out.error = 400;  // the bytes end before the request does
          return out;
        }
        delivered = std::min(delivered + pieceBytes, bytes.size());
        break;
      case RequestReader::Step::Head:
        if (admit) {
          if (auto early = admit(reader.head())) {
            out.early = std::move(early);
            return out;
          }
        }
        if ((out.error = reader.BeginBody())) return out;
        out.continued = !reader.done() && reader.WantsContinue(delivered);
        break;
      case RequestReader::Step::Done:
        out.request = reader.TakeRequest();
        out.error = 0;
        return out;
      case RequestReader::Step::Failed:
        out.error = std::max(400, reader.error());
        return out;
    }
  }
}

}  // namespace service
