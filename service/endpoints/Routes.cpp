#include "Service.h"

#include <QDateTime>

namespace service {
namespace {

HttpResponse Json(int status, std::string body, int replyStatus) {
  HttpResponse response;
  response.status = status;
  response.contentType = "application/json; charset=utf-8";
  response.body = std::move(body);
  response.replyStatus = replyStatus;
  return response;
}

HttpResponse Error(int status, const std::string& message) {
  return Json(status, ErrorReplyJson(status, message), status);
}

}  // namespace

std::optional<HttpResponse> AdmitRequest(const HttpRequest& head) {
  if (head.path == kUploadPath) {
    if (head.method == "POST") return std::nullopt;
    HttpResponse r = Error(405, "此地址只接受 POST 上传");
    r.headers.emplace_back("Allow", "POST");
    return r;
  }
  if (head.path == kHealthPath) {
    if (head.method == "GET" || head.method == "HEAD") return std::nullopt;
    HttpResponse r = Error(405, "此地址只接受 GET 请求");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  return Error(404, "没有这个地址");
}

HttpResponse HandleRequest(const HttpRequest& request, const Decoder& decode,
                           const ReplyTexts& texts, std::size_t maxUploadBytes) {
  if (request.path == kHealthPath) {
    HttpResponse r;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "ok";
    return r;
  }
  const std::string* contentType = request.header("content-type");
  const auto boundary = contentType ? FormDataBoundary(*contentType) : std::nullopt;
  if (!boundary) return Error(400, "请求不是 multipart/form-data 表单");
  const auto parts = ParseMultipart(request.body, *boundary);
  if (!parts) return Error(400, "multipart/form-data 表单格式有误");
  const auto upload = FindFormField(*parts, "upload");
  if (!upload) return Error(400, "表单中没有名为 upload 的文件");
  if (upload->size() > maxUploadBytes) return ErrorResponse(413, maxUploadBytes);

  const DecodeResult result =
      decode(QByteArray::fromRawData(upload->data(), qsizetype(upload->size())));
  return Json(200, DecodeReplyJson(result, texts), ReplyStatus(result));
}

void DispatchRequest(HttpRequest request, Responder respond, JobQueue& decodes,
                     const Decoder& decode, const ReplyTexts& texts, std::size_t maxUploadBytes) {
  if (request.path != kUploadPath) return respond(HandleRequest(request, decode, texts));
  // std::function wants a copyable job: the request goes in by shared pointer.
  auto shared = std::make_shared<HttpRequest>(std::move(request));
  const bool queued = decodes.TryPost([shared, respond, &decode, &texts, maxUploadBytes]() mutable {
    HttpResponse response;
    try {
      response = HandleRequest(*shared, decode, texts, maxUploadBytes);
    } catch (const std::exception&) {
      response = Error(500, "服务内部错误");
    }
    shared.reset();  // the body goes before the reply lets the next request in
    respond(std::move(response));
  });
  if (!queued) respond(ErrorResponse(503, maxUploadBytes));
}

HttpResponse ErrorResponse(int status, std::size_t maxUploadBytes) {
  switch (status) {
    case 408:
      return Error(408, "请求未能在限定时间内传完");
    case 413: {
      const double mib = double(maxUploadBytes) / double(1u << 20);
      return Error(413, QStringLiteral("上传文件超过 %1 MiB 的上限").arg(mib).toStdString());
    }
    case 431:
      return Error(431, "请求头过大");
    case 503: {
      HttpResponse r = Error(503, "服务繁忙，请稍后再试");
      r.headers.emplace_back("Retry-After", "1");
      return r;
    }
    case 505:
      return Error(505, "只支持 HTTP/1.0 和 HTTP/1.1");
    default:
      return Error(400, "请求格式有误");
  }
}

std::string AccessLogLine(const AccessRecord& r) {
  const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  return time.toStdString() + " " + r.peer + " " + (r.method.empty() ? "-" : r.method) + " " +
         (r.path.empty() ? "-" : r.path) + " " + std::to_string(r.httpStatus) + " " +
         (r.replyStatus < 0 ? std::string("-") : std::to_string(r.replyStatus)) + " " +
         std::to_string(r.bytesReceived) + " " + std::to_string(r.elapsed.count()) + "ms";
}

}  // namespace service
