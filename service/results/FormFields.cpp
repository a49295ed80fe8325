/*
 * Helpers the form readers share. Typed starts a JSON object with its "type", and the InsertIfAny
 * pair add only non-empty values. KeyedFields splits KEY:value; bodies for FirstOf and AllOf to
 * search, and the remaining functions check or decode single values.
 */
#include "FormFields.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

namespace service::forms {

bool StartsWith(const QString& text, QLatin1StringView prefix) {
  return text.startsWith(prefix, Qt::CaseInsensitive);
}

QJsonObject Typed(const char* type) {
  QJsonObject object;
  object.insert(QStringLiteral("type"), QLatin1StringView(type));
  return object;
}

void InsertIfAny(QJsonObject& object, const char* key, const QString& value) {
  if (!value.isEmpty()) object.insert(QLatin1StringView(key), value);
}

void InsertIfAny(QJsonObject& object, const char* key, const QStringList& values) {
  if (!values.isEmpty()) object.insert(QLatin1StringView(key), QJsonArray::fromStringList(values));
}

std::optional<std::vector<Field>> KeyedFields(QStringView body) {
  std::vector<Field> fields;
  Field current;
  bool inKey = true;
  bool escaped = false;
  auto finish = [&]() -> bool {
    const QString key = current.key.trimmed().toUpper();
    // A segment still in its key part must be blank, as the empty field of a closing ";;" is; a
    // segment past its colon must have a key. Blank segments are dropped and keyed ones kept.
    const bool fine = inKey ? key.isEmpty() : !key.isEmpty();
    if (!inKey && fine) fields.push_back({key, current.value});
    current = {};
    inKey = true;
    return fine;
  };
  for (const QChar c : body) {
    QString& part = inKey ? current.key : current.value;
    if (escaped) {
      part += c;
      escaped = false;
    } else if (c == u'\\') {
      escaped = true;
    } else if (c == u';') {
      if (!finish()) return std::nullopt;
    } else if (c == u':' && inKey) {
      inKey = false;
    } else {
      part += c;
    }
  }
  // A lone backslash at the end is kept literally.
  if (escaped) (inKey ? current.key : current.value) += u'\\';
  if (!finish()) return std::nullopt;
  return fields;
}

QString FirstOf(const std::vector<Field>& fields, const char* key) {
  for (const Field& f : fields)
    if (f.key == QLatin1StringView(key)) return f.value;
  // An absent key reads the same as an empty value.
  return {};
}

QStringList AllOf(const std::vector<Field>& fields, const char* key) {
  QStringList values;
  for (const Field& f : fields)
    if (f.key == QLatin1StringView(key) && !f.value.isEmpty()) values << f.value;
  return values;
}

QString Unquoted(const QString& value) {
  // Both ends must be quotes, so a lone "\"" is left as it is.
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
    return value.mid(1, value.size() - 2);
  return value;
}

bool IsEmailAddress(const QString& text) {
  thread_local const QRegularExpression address(
      QStringLiteral(R"(^[^@\s,;:<>()\[\]"]+@[^@\s,;:<>()\[\]"]+\.[^@\s,;:<>()\[\]".]+$)"));
  return address.match(text).hasMatch();
}

bool IsPhoneNumber(const QString& text) {
  thread_local const QRegularExpression number(QStringLiteral(R"(^\+?[0-9()\-. *#pPwW]+$)"));
  if (!number.match(text).hasMatch()) return false;
  qsizetype digits = 0;
  // The allowed characters alone would let "--" or "()" through, so at least three digits are also
  // required: "12" fails, "+1 555" passes.
  for (const QChar c : text) digits += c.isDigit() ? 1 : 0;
  return digits >= 3;
}

QString PercentDecoded(QStringView text) {
  // The text goes through UTF-8, so percent sequences decode as UTF-8 characters.
  return QUrl::fromPercentEncoding(text.toUtf8());
}

}  // namespace service::forms
