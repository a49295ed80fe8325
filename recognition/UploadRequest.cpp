#include "UploadRequest.h"

#include "CurlHandles.h"
#include "UploadBody.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>

namespace recognition {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAccept[] = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
// Short enough that a window painting through the wait hook stays responsive.
constexpr auto kSlice = std::chrono::milliseconds(25);

UploadError Failure(const QString& message) {
  return UploadError(message.toStdString());
}

QString DescribeDuration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return QStringLiteral("%1 秒").arg(duration.count() / 1000);
  return QStringLiteral("%1 毫秒").arg(duration.count());
}

QString DescribeSize(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = 1024 * kKiB;
  if (bytes > 0 && bytes % kMiB == 0) return QStringLiteral("%1 MiB").arg(bytes / kMiB);
  if (bytes > 0 && bytes % kKiB == 0) return QStringLiteral("%1 KiB").arg(bytes / kKiB);
  return QStringLiteral("%1 字节").arg(bytes);
}

bool ValidHost(const QString& host) {
  if (host.isEmpty()) return false;
  return std::all_of(host.begin(), host.end(), [](QChar c) {
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || QStringView(u".-_:[]").contains(c));
  });
}

bool ValidHeaderValue(const QByteArray& value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<uchar>(c);
    return u >= 0x20 && u != 0x7F;
  });
}

// What the callbacks learn about one exchange. They run inside libcurl and must not throw.
struct Exchange {
  enum class Stop { None, BadStatus, TooLarge, OutOfMemory };

  std::int64_t maxReplyBytes = 0;
  QByteArray reply;
  QByteArray statusLine;
  int statusCode = 0;
  Stop stop = Stop::None;
  bool connected = false;
  curl_off_t uploaded = 0;
  Clock::time_point lastActivity = Clock::now();
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};

  void touch() { lastActivity = Clock::now(); }
};

int OnConnected(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.connected = true;
  exchange.touch();
  return CURL_PREREQFUNC_OK;
}

// Sending counts as activity too: the wait for the reply starts when the request is out.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (uploaded != exchange.uploaded) {
    exchange.uploaded = uploaded;
    exchange.touch();
  }
  return 0;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const QByteArrayView line(data, static_cast<qsizetype>(length));
  exchange.touch();
  try {
    if (line.startsWith("HTTP/")) {
      QByteArrayView status = line;
      while (status.endsWith('\n') || status.endsWith('\r')) status.chop(1);
      exchange.statusLine = status.toByteArray();
      const qsizetype space = status.indexOf(' ');
      exchange.statusCode = space < 0 ? 0 : exchange.statusLine.mid(space + 1, 3).toInt();
    } else if (line == "\r\n" || line == "\n") {
      // End of a header block: an interim 1xx reply is followed by the real one.
      const bool interim = exchange.statusCode >= 100 && exchange.statusCode < 200;
      const bool success = exchange.statusCode >= 200 && exchange.statusCode < 300;
      if (!interim && !success) {
        exchange.stop = Exchange::Stop::BadStatus;
        return 0;
      }
    }
  } catch (...) {
    exchange.stop = Exchange::Stop::OutOfMemory;
    return 0;
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  exchange.touch();
  if (static_cast<std::int64_t>(exchange.reply.size()) + static_cast<std::int64_t>(length) >
      exchange.maxReplyBytes) {
    exchange.stop = Exchange::Stop::TooLarge;
    return 0;
  }
  try {
    exchange.reply.append(data, static_cast<qsizetype>(length));
  } catch (...) {
    exchange.stop = Exchange::Stop::OutOfMemory;
    return 0;
  }
  return length;
}

curl::Slist RequestHeaders(const MultipartBody& body, const UploadOptions& options) {
  const QByteArray lines[] = {
      "Content-Type: multipart/form-data; boundary=" + body.boundary,
      "Content-Length: " + QByteArray::number(body.bytes.size()),
      "Host: " + options.host.toLatin1(),
      "Connection: keep-alive",
      QByteArray("Accept: ") + kAccept,
      // The ';' form sends the header even when its value is empty.
      options.userAgent.isEmpty() ? "User-Agent;" : "User-Agent: " + options.userAgent,
      // HTTP/1.0 gets no Expect from libcurl; make sure it never does.
      "Expect:",
  };
  curl::Slist list;
  for (const QByteArray& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (!grown) throw Failure(QStringLiteral("内存不足，无法完成上传."));
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

template <typename T>
void SetOption(CURL* easy, CURLoption option, T value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
    throw Failure(
        QStringLiteral("HTTP 客户端不支持所需的设置（%1）.").arg(static_cast<int>(option)));
  }
}

// The host name of "host:port", "[v6]:port" or "host".
QString HostName(const QString& host) {
  if (host.startsWith(u'[')) return host.mid(1, host.indexOf(u']') - 1);
  if (host.count(u':') == 1) return host.left(host.indexOf(u':'));
  return host;
}

// The transfer's failure in the user's words, and what to do about it. Every text ends in "."
// so the error box adds no second full stop after a Chinese one.
UploadError TransferFailure(CURLcode result, CURL* easy, const Exchange& exchange,
                            const UploadOptions& options) {
  const QString& host = options.host;
  switch (result) {
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      if (osError == ECONNREFUSED) {
        return UploadError(
            QStringLiteral("无法连接识别服务 %1：连接被拒绝。请先启动识别服务 velmarin-decoder.")
                .arg(host)
                .toStdString(),
            UploadError::Kind::Refused);
      }
      if (osError == ENETUNREACH || osError == EHOSTUNREACH) {
        return Failure(
            QStringLiteral("无法连接识别服务 %1：网络不可达。请检查网络连接.").arg(host));
      }
      return Failure(
          QStringLiteral("无法连接识别服务 %1。请检查网络连接，并确认识别服务正在运行.").arg(host));
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure(QStringLiteral("找不到识别服务的主机 %1。请检查识别服务的地址和网络连接.")
                         .arg(HostName(host)));
    case CURLE_OPERATION_TIMEDOUT:
      if (!exchange.connected) {
        return Failure(
            QStringLiteral(
                "连接识别服务 %1 超时：%2内未能建立连接。请检查网络连接，并确认识别服务正在运行.")
                .arg(host, DescribeDuration(options.connectTimeout)));
      }
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return Failure(
          QStringLiteral("与识别服务 %1 的连接中断，未收到完整的回复。请稍后再试.").arg(host));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
      return Failure(
          QStringLiteral("识别服务 %1 的回复无法读取：不是有效的 HTTP 回复。请检查识别服务的地址.")
              .arg(host));
    case CURLE_OUT_OF_MEMORY:
      return Failure(QStringLiteral("内存不足，无法完成上传."));
    default:
      break;
  }
  // Rare failures keep the HTTP client's own words, for whoever looks into them.
  const char* text =
      exchange.errorBuffer[0] != '\0' ? exchange.errorBuffer.data() : curl_easy_strerror(result);
  return Failure(
      QStringLiteral("与识别服务 %1 通信失败（%2）.").arg(host, QString::fromUtf8(text)));
}

// Runs one transfer in short slices, the wait hook between them. Throws on a stalled reply and
// when the hook gives the exchange up; returns libcurl's result otherwise.
CURLcode Run(CURL* easy, Exchange& exchange, const UploadOptions& options) {
  const curl::Multi multi(curl_multi_init());
  if (!multi) throw Failure(QStringLiteral("无法启动 HTTP 客户端."));
  const curl::MultiMembership membership(multi.get(), easy);
  if (!membership.added()) throw Failure(QStringLiteral("无法启动 HTTP 客户端."));

  for (;;) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code != CURLM_OK)
      throw Failure(QStringLiteral("HTTP 客户端出错（%1）.").arg(curl_multi_strerror(code)));
    if (running == 0) break;
    if (exchange.connected && Clock::now() - exchange.lastActivity > options.replyIdleTimeout) {
      throw Failure(QStringLiteral("识别服务 %1 没有回复：%2内没有收到任何数据。请稍后再试.")
                        .arg(options.host, DescribeDuration(options.replyIdleTimeout)));
    }
    if (options.waitHook && !options.waitHook()) throw UploadAbandoned();
    code = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kSlice.count()), nullptr);
    if (code != CURLM_OK)
      throw Failure(QStringLiteral("HTTP 客户端出错（%1）.").arg(curl_multi_strerror(code)));
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  return result;
}

// The settings every exchange with the service shares.
void SetCommonOptions(CURL* h, Exchange& exchange, const QByteArray& url,
                      const UploadOptions& options) {
  SetOption(h, CURLOPT_ERRORBUFFER, exchange.errorBuffer.data());
  SetOption(h, CURLOPT_URL, url.constData());
  SetOption(h, CURLOPT_PROTOCOLS_STR, "http");
  SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  SetOption(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Environment proxies must not reroute the upload.
  SetOption(h, CURLOPT_PROXY, "");
  SetOption(h, CURLOPT_NOPROXY, "*");
  SetOption(h, CURLOPT_NOSIGNAL, 1L);
  SetOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  SetOption(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOption(h, CURLOPT_HEADERDATA, &exchange);
  SetOption(h, CURLOPT_WRITEFUNCTION, &OnBody);
  SetOption(h, CURLOPT_WRITEDATA, &exchange);
  SetOption(h, CURLOPT_PREREQFUNCTION, &OnConnected);
  SetOption(h, CURLOPT_PREREQDATA, &exchange);
  SetOption(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  SetOption(h, CURLOPT_XFERINFODATA, &exchange);
  SetOption(h, CURLOPT_NOPROGRESS, 0L);
}

// The file is read on a thread of its own while the wait hook runs, so that a slow disk does
// not stop a window. Given up, the read still ends soon: it stops at the upload limit.
MultipartBody ComposeWaiting(const QString& path, const UploadOptions& options) {
  if (!options.waitHook)
    return ComposeUploadBody(path, QDateTime::currentDateTime(), options.maxUploadBytes);
  auto composed = std::async(std::launch::async, [path, time = QDateTime::currentDateTime(),
                                                  limit = options.maxUploadBytes] {
    return ComposeUploadBody(path, time, limit);
  });
  while (composed.wait_for(kSlice) != std::future_status::ready) {
    if (!options.waitHook()) throw UploadAbandoned();
  }
  return composed.get();
}

}  // namespace

QString DefaultServiceHost() {
  return QStringLiteral(VELMARIN_SERVICE_HOST);
}

QString PostPicture(const QString& path, const UploadOptions& options) {
  if (!ValidHost(options.host)) {
    throw Failure(QStringLiteral("识别服务的地址“%1”无效，应为“主机:端口”.").arg(options.host));
  }
  if (!ValidHeaderValue(options.userAgent)) throw Failure(QStringLiteral("User-Agent 无效."));
  const MultipartBody body = ComposeWaiting(path, options);

  curl::EnsureGlobalInit();
  Exchange exchange;
  exchange.maxReplyBytes = options.maxReplyBytes;
  const curl::Slist headers = RequestHeaders(body, options);
  const QByteArray url = "http://" + options.host.toLatin1() + kUploadPath;

  const curl::Easy easy(curl_easy_init());
  if (!easy) throw Failure(QStringLiteral("无法启动 HTTP 客户端."));
  CURL* const h = easy.get();
  SetCommonOptions(h, exchange, url, options);
  SetOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  SetOption(h, CURLOPT_POST, 1L);
  SetOption(h, CURLOPT_POSTFIELDS, body.bytes.constData());
  SetOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
  SetOption(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode result = Run(h, exchange, options);

  switch (exchange.stop) {
    case Exchange::Stop::BadStatus:
      throw UploadError(QString::fromUtf8(exchange.statusLine).toStdString());
    case Exchange::Stop::TooLarge:
      throw Failure(QStringLiteral("识别服务 %1 的回复超过 %2 的上限.")
                        .arg(options.host, DescribeSize(options.maxReplyBytes)));
    case Exchange::Stop::OutOfMemory:
      throw Failure(QStringLiteral("内存不足，无法完成上传."));
    case Exchange::Stop::None:
      break;
  }
  if (result != CURLE_OK) throw TransferFailure(result, h, exchange, options);
  if (exchange.statusCode < 200 || exchange.statusCode >= 300) {
    throw UploadError(QString::fromUtf8(exchange.statusLine).toStdString());
  }
  return QString::fromUtf8(exchange.reply);
}

bool ServiceAnswers(const QString& host, std::chrono::milliseconds timeout,
                    const std::function<bool()>& waitHook) {
  if (!ValidHost(host)) return false;
  curl::EnsureGlobalInit();
  UploadOptions options;
  options.host = host;
  options.connectTimeout = timeout;
  options.replyIdleTimeout = timeout;
  options.maxReplyBytes = 1024;
  options.waitHook = waitHook;
  Exchange exchange;
  exchange.maxReplyBytes = options.maxReplyBytes;
  const QByteArray url = "http://" + host.toLatin1() + "/healthz";
  const curl::Easy easy(curl_easy_init());
  if (!easy) return false;
  try {
    SetCommonOptions(easy.get(), exchange, url, options);
    if (Run(easy.get(), exchange, options) != CURLE_OK) return false;
  } catch (const UploadError&) {
    return false;
  }
  return exchange.stop == Exchange::Stop::None && exchange.statusCode == 200 &&
         exchange.reply.trimmed() == "ok";
}

}  // namespace recognition
