/*
 * Turns the text of a vCard or iCalendar object into ContentLine records. Unfolded first rejoins
 * lines split by folding or by quoted-printable soft breaks. ContentLineOf then splits each
 * logical line into an upper-case name, its parameters and its value, decodes quoted-printable
 * values, and drops lines with no name. Values keep their escapes, and the readers resolve them
 * afterwards with TextComponents or TextValue.
 */
#include "ContentLines.h"

#include "FormFields.h"

#include <QStringDecoder>

#include <cctype>
#include <optional>

namespace service::forms {
namespace {

bool IsQuotedPrintable(const QString& head) {
  return head.contains(QLatin1StringView("QUOTED-PRINTABLE"), Qt::CaseInsensitive);
}

// Works on the UTF-8 bytes of the value: each "=" followed by two hex digits becomes one byte and
// anything else is copied, so "a=3Db" becomes "a=b". The bytes are then read in the line's
// CHARSET.
QString DecodeQuotedPrintable(const QString& value, const QString& charset) {
  QByteArray bytes;
  const QByteArray in = value.toUtf8();
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size() && std::isxdigit(uchar(in[i + 1])) &&
        std::isxdigit(uchar(in[i + 2]))) {
      bytes.append(char(QByteArray::fromHex(in.mid(i + 1, 2)).at(0)));
      i += 2;
    } else {
      bytes.append(in[i]);
    }
  }
  QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
  // An unknown charset name falls back to UTF-8 rather than producing nothing.
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
  return decoder.decode(bytes);
}

// The physical lines joined where a line continues the one before.
QStringList Unfolded(const QString& text) {
  // CRLF and a lone CR both become LF before the split.
  QStringList physical = QString(text)
                             .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                             .replace(u'\r', u'\n')
                             .split(u'\n');
  QStringList logical;
  for (const QString& line : physical) {
    if (!logical.isEmpty() && (line.startsWith(u' ') || line.startsWith(u'\t'))) {
      // The leading space or tab of a continuation line is dropped and the rest appended.
      logical.back() += line.mid(1);
    } else if (!logical.isEmpty() && logical.back().endsWith(u'=') &&
               IsQuotedPrintable(logical.back().section(u':', 0, 0))) {
      // A quoted-printable line that ends in '=' is a soft break: the '=' is removed and the next
      // line is appended as it stands.
      logical.back().chop(1);
      logical.back() += line;
    } else {
      logical << line;
    }
  }
  return logical;
}

// Nothing where the line has no name before its value.
std::optional<ContentLine> ContentLineOf(const QString& line) {
  // The value starts after the first colon outside a quoted parameter.
  qsizetype colon = -1;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    // A colon between double quotes, as in a parameter value, does not end the name.
    if (line[i] == u'"') quoted = !quoted;
    if (line[i] == u':' && !quoted) {
      colon = i;
      break;
    }
  }
  // -1 means no colon and 0 an empty name; both lines are skipped.
  if (colon <= 0) return std::nullopt;
  QStringList head = line.left(colon).split(u';');
  ContentLine content;
  // A group prefix is cut off, so "item1.TEL" gives "TEL".
  content.name = head.takeFirst().section(u'.', -1).trimmed().toUpper();
  // QMap::insert replaces, so of several bare types only the last is kept.
  for (const QString& param : head) {
    const qsizetype eq = param.indexOf(u'=');
    // vCard 2.1 writes a bare type: "TEL;CELL:".
    if (eq < 0)
      content.params.insert(QStringLiteral("TYPE"), param.toUpper());
    else
      content.params.insert(param.left(eq).trimmed().toUpper(), Unquoted(param.mid(eq + 1)));
  }
  content.value = line.mid(colon + 1);
  if (content.params.value(QStringLiteral("ENCODING"))
          .compare(QLatin1StringView("QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0)
    content.value =
        DecodeQuotedPrintable(content.value, content.params.value(QStringLiteral("CHARSET")));
  return content;
}

}  // namespace

std::vector<ContentLine> ContentLines(const QString& text) {
  std::vector<ContentLine> lines;
  for (const QString& line : Unfolded(text))
    if (std::optional<ContentLine> content = ContentLineOf(line))
      lines.push_back(std::move(*content));
  return lines;
}

QStringList TextComponents(const QString& value) {
  // Starts with one empty part, so an empty value gives one empty component and "a;;b" gives
  // three.
  QStringList parts(1);
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    // A backslash takes the next character: n or N becomes a newline and anything else is kept
    // literally; a backslash at the very end stays as it is.
    if (c == u'\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      parts.back() += (next == u'n' || next == u'N') ? QChar(u'\n') : next;
    } else if (c == u';') {
      parts << QString();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

QString TextValue(const QString& value) {
  // Joining again with ';' means an escaped and an unescaped semicolon both read as ';' here.
  return TextComponents(value).join(u';');
}

}  // namespace service::forms
