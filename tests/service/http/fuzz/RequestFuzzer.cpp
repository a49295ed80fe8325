// Request handling from raw bytes, as a session reads them: request reader → routes →
// multipart → picture → decode → JSON.
#include "DecoderRoutes.h"
#include "RequestReader.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const service::PictureLimits kLimits{4'000'000};
const service::DecodeLimits kServiceLimits{};

// The single-code reader: the search for all codes and the Micro QR detector abort on
// some pictures, which the service contains in its workers.
const service::Decoder kDecode = [](const QByteArray& picture) {
  return service::DecodePicture(picture, kLimits, service::ReadMode::SingleCode);
};

void Check(const service::HttpResponse& response) {
  if (response.contentType.starts_with("application/json") &&
      QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).isNull())
    std::abort();  // a reply the window could not read
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(Quiet);
  service::ConfigurePictureReading(kLimits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Uploads are decoded on the spot rather than on a queue's thread.
  static const service::Routes routes(service::DecoderRoutes(
      kDecode,
      {.run = [](const std::string&, std::int64_t, service::JobQueue::Job job,
                 service::JobQueue::Refuse) -> std::optional<service::Refusal> {
        job();
        return std::nullopt;
      }},
      kServiceLimits));
  const auto respond = [](service::HttpResponse response) { Check(response); };
  if (data[0] & 1) {
    // The rest is a form body under a fixed head, to reach the form parser sooner.
    service::HttpRequest request;
    request.method = "POST";
    request.path = service::kUploadPath;
    request.headers.emplace_back("content-type", "multipart/form-data; boundary=B");
    request.body = input;
    routes.Handle(std::move(request), respond);
    return 0;
  }
  // The other bits: how many bytes the socket delivers at a time.
  const std::size_t piece = (data[0] >> 1) == 0 ? SIZE_MAX : std::size_t(data[0] >> 1);
  service::ParsedRequest parsed = service::ParseRequest(
      input, 1u << 20, 64u << 10,
      [](const service::HttpRequest& head) { return routes.Admit(head); }, piece);
  if (parsed.early) Check(*parsed.early);
  if (parsed.request) routes.Handle(std::move(*parsed.request), respond);
  return 0;
}
