#include "DecoderRoutes.h"

#include "Multipart.h"
#include "Replies.h"

#include <memory>

namespace service {
namespace {

HttpResponse HealthResponse(bool ready) {
  HttpResponse r;
  r.contentType = "text/plain; charset=utf-8";
  if (ready) {
    r.body = "ok";
    return r;
  }
  // Balancers and the window read the status: nothing here would decode an upload now.
  r.status = 503;
  r.body = "no decoder answers";
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

}  // namespace

HttpResponse HandleUpload(const HttpRequest& request, const Decoder& decode,
                          const DecodeLimits& limits) {
  const std::string* contentType = request.header("content-type");
  const auto boundary = contentType ? FormDataBoundary(*contentType) : std::nullopt;
  if (!boundary) return ErrorResponse(400, "请求不是 multipart/form-data 表单");
  const auto parts = ParseMultipart(request.body, *boundary);
  if (!parts) return ErrorResponse(400, "multipart/form-data 表单格式有误");
  const auto upload = FindFormField(*parts, "upload");
  if (!upload) return ErrorResponse(400, "表单中没有名为 upload 的文件");
  if (upload->size() > limits.maxUploadBytes) return TransportErrorResponse(413, limits);

  const DecodeResult result =
      decode(QByteArray::fromRawData(upload->data(), qsizetype(upload->size())));
  return JsonResponse(200, DecodeReplyJson(result, limits), ReplyStatus(result));
}

std::vector<Route> DecoderRoutes(const Decoder& decode, JobRunner runJob,
                                 const DecodeLimits& limits, ReadinessCheck ready,
                                 JobRunner runCheck) {
  const auto upload = [&decode, &limits, runJob = std::move(runJob)](HttpRequest request,
                                                                     Responder respond) {
    // std::function wants a copyable job: the request goes in by shared pointer.
    auto shared = std::make_shared<HttpRequest>(std::move(request));
    const bool queued = runJob([shared, respond, &decode, &limits]() mutable {
      HttpResponse response;
      try {
        response = HandleUpload(*shared, decode, limits);
      } catch (const std::exception&) {
        response = ErrorResponse(500, "服务内部错误");
      }
      shared.reset();  // the body goes before the reply lets the next request in
      respond(std::move(response));
    });
    if (!queued) respond(TransportErrorResponse(503, limits));
  };
  const auto health = [ready = std::move(ready), runCheck = std::move(runCheck)](
                          const HttpRequest&, Responder respond) {
    if (!ready || !runCheck) return respond(HealthResponse(true));
    if (!runCheck([ready, respond] { respond(HealthResponse(ready())); }))
      respond(HealthResponse(false));
  };
  return {
      {kUploadPath, {"POST"}, "此地址只接受 POST 上传", upload},
      {kHealthPath, {"GET", "HEAD"}, "此地址只接受 GET 请求", health},
  };
}

}  // namespace service
