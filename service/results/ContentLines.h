#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace service::forms {

// A line of a vCard or iCalendar object.
struct ContentLine {
  QString name;  // upper case, without its group
  QMap<QString, QString> params;
  QString value;  // as written, escapes and all
};

// The lines of a vCard or iCalendar object, folded lines joined (and vCard 2.1's
// quoted-printable soft breaks), quoted-printable values decoded.
std::vector<ContentLine> ContentLines(const QString& text);

// A text value's escapes (\n, \, \; \\) resolved, split at its unescaped semicolons.
QStringList TextComponents(const QString& value);
// A text value's escapes resolved.
QString TextValue(const QString& value);

}  // namespace service::forms
