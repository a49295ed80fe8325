// Request handling from raw bytes: HTTP parser → multipart → picture → decode → JSON.
#include "HttpServer.h"
#include "Service.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const service::PictureLimits kLimits{4'000'000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(Quiet);
  service::ConfigurePictureReading(kLimits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  service::HttpRequest request;
  if (data[0] & 1) {
    // The rest is a form body under a fixed head, to reach the form parser sooner.
    request.method = "POST";
    request.path = service::kUploadPath;
    request.headers.emplace_back("content-type", "multipart/form-data; boundary=B");
    request.body = input;
  } else {
    service::ParsedRequest parsed = service::ParseRequest(input, 1u << 20);
    if (!parsed.request) return 0;
    request = std::move(*parsed.request);
  }
  if (service::AdmitRequest(request)) return 0;
  // The single-code reader: the search for all codes and the Micro QR detector abort on
  // some pictures, which the service contains in its workers.
  const service::HttpResponse response = service::HandleRequest(
      request,
      [](const QByteArray& picture) {
        return service::DecodePicture(picture, kLimits, service::ReadMode::SingleCode);
      },
      {});
  if (response.contentType.starts_with("application/json") &&
      QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).isNull())
    std::abort();  // a reply the window could not read
  return 0;
}
