#include "ReaderOutput.h"

#include "CodeJson.h"

namespace reader {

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
        else if (c.unicode() >= 0x80 && c.unicode() < 0xa0)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out;
}

QString CsvField(const QString& field) {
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
