#include "Replies.h"

#include "CodeJson.h"

#include <QStringList>

#include <algorithm>

namespace service {
namespace {

// txt is HTML by its "<br />": a code's text in it is escaped, so that markup in a code stays
// text in a client that shows txt as HTML.
QString WithBreakTags(const QString& raw) {
  QString text = raw.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.replace(QLatin1Char('\n'), QStringLiteral("<br />"));
  return text;
}

// The codes come from more than one page of the file.
bool OnSeveralPages(const DecodeResult& result) {
  return std::any_of(result.codes.begin(), result.codes.end(),
                     [&](const Code& c) { return c.page != result.codes.front().page; });
}

// The frames of an animation are not pages.
QString PageUnit(const DecodeResult& result) {
  return result.frames ? QStringLiteral("帧") : QStringLiteral("页");
}

QString PageName(const DecodeResult& result, int page) {
  return QStringLiteral("第 %1 %2").arg(page).arg(PageUnit(result));
}

QString DecodedMessage(const DecodeResult& result) {
  if (OnSeveralPages(result)) {
    QStringList pages;
    for (std::size_t i = 0; i < result.codes.size();) {
      const int page = result.codes[i].page;
      QStringList formats;
      for (; i < result.codes.size() && result.codes[i].page == page; ++i)
        formats << result.codes[i].format;
      pages << PageName(result, page) + QStringLiteral("：") + formats.join(QStringLiteral("、"));
    }
    return QStringLiteral("识别成功：共 %1 个码（%2）")
        .arg(result.codes.size())
        .arg(pages.join(QStringLiteral("；")));
  }
  if (result.codes.size() == 1)
    return QStringLiteral("识别成功：%1").arg(result.codes.front().format);
  QStringList formats;
  for (const Code& c : result.codes) formats << c.format;
  return QStringLiteral("识别成功：共 %1 个码（%2）")
      .arg(result.codes.size())
      .arg(formats.join(QStringLiteral("、")));
}

// A file whose later pages a limit left unread says so.
QString UnreadPages(const DecodeResult& result) {
  if (result.pagesSearched >= result.pages) return {};
  return QStringLiteral("（文件共 %1 %3，只识别了前 %2 %3）")
      .arg(result.pages)
      .arg(result.pagesSearched)
      .arg(PageUnit(result));
}

// The pages whose search used up its share of the time, "第 1、3 页"; a picture alone.
QString GivenUpPages(const DecodeResult& result) {
  if (result.pages <= 1) return result.pages == 1 ? QStringLiteral("页面") : QStringLiteral("图片");
  QStringList pages;
  for (const int page : result.pagesGivenUp) pages << QString::number(page);
  return QStringLiteral("第 %1 %2").arg(pages.join(QStringLiteral("、")), PageUnit(result));
}

QString GivenUpNote(const DecodeResult& result) {
  if (result.pagesGivenUp.empty()) return {};
  return QStringLiteral("（%1在限定时间内未能识别完，已放弃）").arg(GivenUpPages(result));
}

// Nothing found: only where the search went through every page it read is that "no code".
QString NothingFoundMessage(const DecodeResult& result) {
  if (result.pagesGivenUp.empty())
    return QStringLiteral("未在图片中找到可识别的二维码或条形码") + UnreadPages(result);
  QString message =
      QStringLiteral("识别未完成：%1在限定时间内未能识别完，已放弃").arg(GivenUpPages(result));
  if (int(result.pagesGivenUp.size()) < result.pagesSearched)
    message += QStringLiteral("；其余各%1未找到可识别的二维码或条形码").arg(PageUnit(result));
  return message + UnreadPages(result);
}

QString Message(const DecodeResult& result, const DecodeLimits& limits) {
  switch (result.outcome) {
    case Outcome::Decoded:
      return DecodedMessage(result) + GivenUpNote(result) + UnreadPages(result);
    case Outcome::NothingFound:
      return NothingFoundMessage(result);
    case Outcome::Unreadable:
      if (result.encrypted)
        return QStringLiteral("无法读取文件：PDF 已加密，需要密码才能打开，请先去除密码再上传");
      return QStringLiteral(
          "无法读取图片：文件不是 GIF、PNG、JPEG、BMP、WebP、TIFF、HEIC、AVIF 图片或 PDF，"
          "或已损坏");
    case Outcome::TooLarge:
      return QStringLiteral("图片过大：%1 × %2 像素，超过 %3 百万像素的上限")
          .arg(result.width)
          .arg(result.height)
          .arg(double(limits.maxPixels) / 1e6);
    case Outcome::Crashed:
      return QStringLiteral("解码程序在处理这张图片时意外退出，无法识别");
    case Outcome::TimedOut:
      return QStringLiteral("解码超时：超过 %1 秒仍未完成，已放弃")
          .arg(double(limits.decodeTimeout.count()) / 1000.0);
    case Outcome::OutOfMemory:
      return QStringLiteral("图片过大：解码所需内存超过 %1 MiB 的上限").arg(limits.workerMemoryMib);
  }
  return {};
}

}  // namespace

int ReplyStatus(const DecodeResult& result) {
  return result.outcome == Outcome::Decoded ? 200 : 500;
}

std::string JoinedText(const DecodeResult& result) {
  const bool pageNamed = OnSeveralPages(result);
  QStringList parts;
  // GS1 content as people read it: its element string holds unprintable separators.
  for (const Code& c : result.codes)
    parts << (pageNamed ? PageName(result, c.page) + QStringLiteral("：") : QString()) +
                 WithBreakTags(c.hri.isEmpty() ? c.text : c.hri);
  return parts.join(QStringLiteral("<br />")).toStdString();
}

std::string DecodeReplyJson(const DecodeResult& result, const DecodeLimits& limits) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("status");
  w.Int(ReplyStatus(result));
  w.Key("txt");
  WriteString(w, JoinedText(result));
  w.Key("message");
  WriteString(w, Message(result, limits));
  w.Key("results");
  w.StartArray();
  for (const Code& c : result.codes) {
    w.StartObject();
    WriteCodeMembers(w, c);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return {out.GetString(), out.GetSize()};
}

HttpResponse JsonResponse(int status, std::string body, int replyStatus) {
  HttpResponse response;
  response.status = status;
  response.contentType = "application/json; charset=utf-8";
  response.body = std::move(body);
  response.replyStatus = replyStatus;
  return response;
}

HttpResponse ErrorResponse(int status, const std::string& message) {
  return JsonResponse(status, ErrorReplyJson(status, message), status);
}

HttpResponse TransportErrorResponse(int status, const DecodeLimits& limits) {
  switch (status) {
    case 408:
      return ErrorResponse(408, "请求未能在限定时间内传完");
    case 413: {
      const double mib = double(limits.maxUploadBytes) / double(1u << 20);
      return ErrorResponse(413,
                           QStringLiteral("上传文件超过 %1 MiB 的上限").arg(mib).toStdString());
    }
    case 431:
      return ErrorResponse(431, "请求头过大");
    case 503: {
      HttpResponse r = ErrorResponse(503, "服务繁忙，请稍后再试");
      r.headers.emplace_back("Retry-After", "1");
      return r;
    }
    case 501:
      return ErrorResponse(501, "不支持分块以外的传输编码");
    case 505:
      return ErrorResponse(505, "只支持 HTTP/1.0 和 HTTP/1.1");
    default:
      return ErrorResponse(400, "请求格式有误");
  }
}

std::string ErrorReplyJson(int httpStatus, const std::string& message) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("status");
  w.Int(httpStatus);
  w.Key("message");
  WriteString(w, message);
  w.EndObject();
  return {out.GetString(), out.GetSize()};
}

}  // namespace service
