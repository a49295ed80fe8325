#include "InterpretReply.h"

#include "JsonDocument.h"

namespace recognition {
namespace {

constexpr QByteArrayView kLineBreak = "<br />";

const QStringList& HelpLines() {
  static const QStringList lines{
      QStringLiteral("1.请确认的你二维码是否正确，图片是否存在二维码。"),
      QStringLiteral("2.图片中是否有多个二维码，请自己拆分后解码。"),
      QStringLiteral("3.二维码包含内容过多，内容复杂，导致解码失败。"),
  };
  return lines;
}

// A string shows its own characters, its "<br />" marks splitting it into lines. Any other
// value shows its text form cleaned of double quotes and of "<br />", on one line.
QStringList DisplayLines(const JsonDocument& doc, JsonDocument::Index value) {
  if (doc.kind(value) != JsonDocument::Kind::String) {
    QByteArray text = doc.textForm(value);
    text.replace('"', QByteArrayView());
    text.replace(kLineBreak, QByteArrayView());
    return {QString::fromUtf8(text)};
  }
  const QByteArrayView text = doc.scalarText(value);
  QStringList lines;
  qsizetype from = 0;
  for (qsizetype at; (at = text.indexOf(kLineBreak, from)) >= 0; from = at + kLineBreak.size()) {
    lines += QString::fromUtf8(text.sliced(from, at - from));
  }
  lines += QString::fromUtf8(text.sliced(from));
  return lines;
}

// The status bar has one line.
QString StatusLine(const JsonDocument& doc, JsonDocument::Index value) {
  return DisplayLines(doc, value).join(QLatin1Char(' '));
}

// "①" to "⑳", then "(21)" and on.
QString CodeNumber(int number) {
  if (number >= 1 && number <= 20) return QChar(char16_t(0x2460 + number - 1));
  return QStringLiteral("(%1)").arg(number);
}

// The codes of a reply that lists them, each text as it stands: its own "<br />" and quotes are
// content. Nothing when the member is missing or not a list of codes with a text each, so the
// reply is read from "txt" as any other service's would be.
std::optional<QStringList> CodeLines(const JsonDocument& doc) {
  const auto results = doc.member(doc.root(), "results");
  if (!results || doc.kind(*results) != JsonDocument::Kind::Array) return std::nullopt;
  struct Code {
    QString format;
    QString text;
  };
  QList<Code> codes;
  for (const JsonDocument::Index element : doc.elements(*results)) {
    if (doc.kind(element) != JsonDocument::Kind::Object) return std::nullopt;
    const auto text = doc.member(element, "text");
    if (!text || doc.kind(*text) != JsonDocument::Kind::String) return std::nullopt;
    Code code{QString(), QString::fromUtf8(doc.scalarText(*text))};
    const auto format = doc.member(element, "format");
    if (format && doc.kind(*format) == JsonDocument::Kind::String) {
      code.format = QString::fromUtf8(doc.scalarText(*format));
    }
    codes.append(std::move(code));
  }
  if (codes.isEmpty()) return std::nullopt;
  if (codes.size() == 1) return QStringList{codes.front().text};
  QStringList lines;
  for (qsizetype i = 0; i < codes.size(); ++i) {
    const QString number = CodeNumber(int(i + 1));
    lines += codes[i].format.isEmpty() ? number : number + u' ' + codes[i].format;
    lines += codes[i].text;
  }
  return lines;
}

ReplyOutcome Interpret(const QString& replyText) {
  ReplyOutcome outcome;

  qsizetype begin = 0;
  qsizetype end = replyText.size();
  while (begin < end && replyText[begin].unicode() <= 0x20) ++begin;
  while (end > begin && replyText[end - 1].unicode() <= 0x20) --end;
  // Lone surrogates come out as '?' here, so the reader only ever sees valid UTF-8.
  const QByteArray utf8 = QStringView(replyText).sliced(begin, end - begin).toUtf8();

  const std::optional<JsonDocument> doc = JsonDocument::Parse(utf8);
  if (!doc) return outcome;
  const auto status = doc->member(doc->root(), "status");
  if (!status) return outcome;
  const QByteArray statusText = doc->textForm(*status);

  if (statusText == "500") {
    outcome.memoLines = HelpLines();
    // A finished failure says why, rather than leaving the status at work in progress.
    const auto message = doc->member(doc->root(), "message");
    QString why = message ? StatusLine(*doc, *message) : QString();
    outcome.statusText = why.trimmed().isEmpty() ? QStringLiteral("识别失败") : why;
  } else if (statusText == "200") {
    if (auto lines = CodeLines(*doc)) {
      outcome.memoLines = std::move(*lines);
    } else {
      const auto txt = doc->member(doc->root(), "txt");
      if (!txt) return outcome;
      outcome.memoLines = DisplayLines(*doc, *txt);
    }
    const auto message = doc->member(doc->root(), "message");
    if (!message) return outcome;
    outcome.statusText = StatusLine(*doc, *message);
  }
  return outcome;
}

}  // namespace

ReplyOutcome InterpretReply(const QString& replyText) {
  try {
    return Interpret(replyText);
  } catch (...) {
    // Only running out of memory gets here; the reply then shows nothing, like any other
    // reply that cannot be read.
    return {};
  }
}

}  // namespace recognition
