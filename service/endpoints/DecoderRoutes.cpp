#include "DecoderRoutes.h"

#include "ClientAddress.h"
#include "Multipart.h"
#include "Replies.h"
#include "UploadCost.h"

#include <QString>

#include <memory>

namespace service {
namespace {

HttpResponse HealthResponse(Readiness ready) {
  HttpResponse r;
  r.contentType = "text/plain; charset=utf-8";
  if (ready.serving >= ready.decoders) {
    r.body = "ok";
    return r;
  }
  if (ready.serving > 0) {
    // Still serving, at less than its strength: worth a look, not worth taking out of use.
    r.body = "degraded: " + std::to_string(ready.decoders - ready.serving) + " of " +
             std::to_string(ready.decoders) + " decoders cannot serve";
    return r;
  }
  // Balancers and the window read the status: nothing here would decode an upload now.
  r.status = 503;
  r.body = "no decoder answers";
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

HttpResponse RefusedUpload(Refusal why, const UploadQueue& uploads, const DecodeLimits& limits) {
  std::string message;
  switch (why) {
    case Refusal::QueueFull:
      return TransportErrorResponse(503, limits);
    case Refusal::ClientFull:
      message = "同一来源的上传过多，请等前面的识别完成后再试";
      break;
    case Refusal::WaitedTooLong:
      message = QStringLiteral("服务繁忙：%1 秒内没有空闲的解码程序，请稍后再试")
                    .arg(double(uploads.maxWait.count()) / 1000.0)
                    .toStdString();
      break;
    case Refusal::Stopping:
      message = "服务正在停止，请稍后再试";
      break;
  }
  HttpResponse r = ErrorResponse(503, message);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// What decoding the upload will take: its picture's, or for a form that does not parse,
// which is answered at once, the least.
std::int64_t UploadCost(const HttpRequest& request, const DecodeLimits& limits) {
  const std::string* contentType = request.header("content-type");
  const auto boundary = contentType ? FormDataBoundary(*contentType) : std::nullopt;
  const auto parts = boundary ? ParseMultipart(request.body, *boundary) : std::nullopt;
  const auto upload = parts ? FindFormField(*parts, "upload") : std::nullopt;
  return PictureCost(upload.value_or(std::string_view()), limits.maxPixels);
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

std::vector<Route> DecoderRoutes(const Decoder& decode, UploadQueue uploads,
                                 const DecodeLimits& limits, ReadinessCheck ready,
                                 JobRunner runCheck) {
  auto queue = std::make_shared<const UploadQueue>(std::move(uploads));
  const auto upload = [&decode, &limits, queue](HttpRequest request, Responder respond) {
    const std::string client = ClientAddress(request, queue->trustedProxies);
    const std::int64_t cost = UploadCost(request, limits);
    // std::function wants a copyable job: the request goes in by shared pointer.
    auto shared = std::make_shared<HttpRequest>(std::move(request));
    const auto refuse = [queue, respond, &limits](Refusal why) {
      respond(RefusedUpload(why, *queue, limits));
    };
    const auto refused = queue->run(
        client, cost,
        [shared, respond, &decode, &limits]() mutable {
          HttpResponse response;
          try {
            response = HandleUpload(*shared, decode, limits);
          } catch (const std::exception&) {
            response = ErrorResponse(500, "服务内部错误");
          }
          shared.reset();  // the body goes before the reply lets the next request in
          respond(std::move(response));
        },
        refuse);
    if (refused) refuse(*refused);
  };
  const auto health = [ready = std::move(ready), runCheck = std::move(runCheck)](
                          const HttpRequest&, Responder respond) {
    if (!ready || !runCheck) return respond(HealthResponse({}));
    const auto notReady = [respond](Refusal) {
      respond(HealthResponse({.serving = 0, .decoders = 1}));
    };
    if (runCheck(
            {}, 1, [ready, respond] { respond(HealthResponse(ready())); }, notReady))
      notReady(Refusal::QueueFull);
  };
  return {
      {kUploadPath, {"POST"}, "此地址只接受 POST 上传", upload},
      {kHealthPath, {"GET", "HEAD"}, "此地址只接受 GET 请求", health},
  };
}

}  // namespace service
