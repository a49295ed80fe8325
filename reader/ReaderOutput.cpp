#include "ReaderOutput.h"

#include "CodeJson.h"

namespace reader {
namespace {

// Controls that reorder the text shown around them: embeddings and overrides, isolates, and
// the direction marks. "abc" U+202E "txt.exe" shows as "abcexe.txt".
bool TurnsText(char16_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
         c == 0x200f || c == 0x061c;
}

// A cell a spreadsheet would take for a formula (or a tab or line break before one).
bool RunsAsFormula(const QString& field) {
  if (field.isEmpty()) return false;
  switch (field.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

QString EscapedText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      case u'\r':
        out += QStringLiteral("\\r");
        break;
      case u'\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
          out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if ((c.unicode() >= 0x80 && c.unicode() < 0xa0) || TurnsText(c.unicode()))
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out;
}

QString CsvField(const QString& text) {
  const QString field = RunsAsFormula(text) ? u'\'' + text : text;
  if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') &&
      !field.contains(u'\r'))
    return field;
  QString quoted = field;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

std::string OutputHeader(OutputForm form) {
  return form == OutputForm::Csv ? "path,format,text\r\n" : "";
}

std::string CodeLine(OutputForm form, const QString& path, const service::Code& code) {
  switch (form) {
    case OutputForm::Json:
      return service::CodeJson(code, path) + '\n';
    case OutputForm::Csv:
      // Line ends as RFC 4180 has them; a line break within a text stays as it is, quoted.
      return (CsvField(path) + u',' + CsvField(code.format) + u',' + CsvField(code.text))
                 .toStdString() +
             "\r\n";
    case OutputForm::Lines:
      break;
  }
  return (EscapedText(path) + QStringLiteral(": ") + code.format + QStringLiteral(": ") +
          EscapedText(code.text))
             .toStdString() +
         '\n';
}

}  // namespace reader
