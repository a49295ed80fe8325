#pragma once

// What the readers of a code's text forms (see ParsedContent) share.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace service::forms {

using Parsed = std::optional<QJsonObject>;

// The patterns the readers match are thread_local: replies are written on several threads at
// once, and a pattern compiles on its first match.

bool StartsWith(const QString& text, QLatin1StringView prefix);

// An object of the form named, its fields to be added.
QJsonObject Typed(const char* type);
void InsertIfAny(QJsonObject& object, const char* key, const QString& value);
void InsertIfAny(QJsonObject& object, const char* key, const QStringList& values);

// A MECARD-style field: KEY:value; with \ escaping the separators.
struct Field {
  QString key;  // upper case
  QString value;
};

// Splits "K:v;K:v;;" into its fields; a backslash takes the next character as it is. Nothing
// when a field has no key or no colon.
std::optional<std::vector<Field>> KeyedFields(QStringView body);
QString FirstOf(const std::vector<Field>& fields, const char* key);
// Every non-empty value of the key.
QStringList AllOf(const std::vector<Field>& fields, const char* key);

// A value a generator put in double quotes (an SSID that would read as hex).
QString Unquoted(const QString& value);

bool IsEmailAddress(const QString& text);
// Digits with the separators people write between them, and dialling pauses.
bool IsPhoneNumber(const QString& text);
QString PercentDecoded(QStringView text);

}  // namespace service::forms
