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
  } else if (statusText == "200") {
    const auto txt = doc->member(doc->root(), "txt");
    if (!txt) return outcome;
    outcome.memoLines = DisplayLines(*doc, *txt);
    const auto message = doc->member(doc->root(), "message");
    if (!message) return outcome;
    // The status bar has one line.
    outcome.statusText = DisplayLines(*doc, *message).join(QLatin1Char(' '));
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
