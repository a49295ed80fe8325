// Where to write or call: e-mail (mailto:, MATMSG, a bare address), telephone and SMS.

#include "Forms.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

namespace service::forms {
namespace {

// Splits at commas and skips empty parts. One bad address rejects the whole list, while an empty
// list comes back empty for Email to judge.
std::optional<QStringList> Addresses(const QString& list) {
  QStringList addresses;
  for (const QString& a : list.split(u',', Qt::SkipEmptyParts)) {
    const QString address = a.trimmed();
    if (!IsEmailAddress(address)) return std::nullopt;
    addresses << address;
  }
  return addresses;
}

Parsed Email(const QStringList& to, const QStringList& cc, const QStringList& bcc,
             const QString& subject, const QString& body) {
  // Without a "to" recipient there is no e-mail; cc and bcc alone do not count.
  if (to.isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("email");
  InsertIfAny(parsed, "to", to);
  InsertIfAny(parsed, "cc", cc);
  InsertIfAny(parsed, "bcc", bcc);
  InsertIfAny(parsed, "subject", subject);
  InsertIfAny(parsed, "body", body);
  return parsed;
}

Parsed Sms(const QString& numbers, const QString& body) {
  QStringList list;
  for (const QString& n : numbers.split(u',', Qt::SkipEmptyParts)) {
    const QString number = n.trimmed();
    if (!IsPhoneNumber(number)) return std::nullopt;
    list << number;
  }
  // Every number must pass IsPhoneNumber and at least one must be present.
  if (list.isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("sms");
  parsed.insert(QStringLiteral("numbers"), QJsonArray::fromStringList(list));
  InsertIfAny(parsed, "body", body);
  return parsed;
}

}  // namespace

Parsed MailTo(const QString& text) {
  // mid(7) drops "mailto:".
  const QString rest = text.mid(7);
  const qsizetype question = rest.indexOf(u'?');
  // With no '?' the index is -1 and left takes the whole rest. The address part is decoded before
  // its commas are split.
  auto to = Addresses(PercentDecoded(QStringView(rest).left(question)));
  if (!to) return std::nullopt;
  QStringList cc, bcc;
  QString subject, body;
  if (question >= 0) {
    // Queries are split before decoding, so that an encoded & stays in its value.
    for (const QString& pair : rest.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
      const QString key = pair.section(u'=', 0, 0).toLower();
      const QString value = PercentDecoded(pair.section(u'=', 1));
      if (key == QLatin1StringView("subject")) {
        subject = value;
      } else if (key == QLatin1StringView("body")) {
        body = value;
      } else if (key == QLatin1StringView("to") || key == QLatin1StringView("cc") ||
                 key == QLatin1StringView("bcc")) {
        const auto more = Addresses(value);
        // An invalid to, cc or bcc address rejects the whole mailto rather than being skipped.
        if (!more) return std::nullopt;
        (key == QLatin1StringView("to") ? *to : key == QLatin1StringView("cc") ? cc : bcc) << *more;
      }
    }
  }
  return Email(*to, cc, bcc, subject, body);
}

Parsed MatMsg(const QString& text) {
  // mid(7) drops "MATMSG:"; TO may hold several comma-separated addresses.
  const auto fields = KeyedFields(QStringView(text).mid(7));
  if (!fields) return std::nullopt;
  const auto to = Addresses(FirstOf(*fields, "TO"));
  if (!to) return std::nullopt;
  return Email(*to, {}, {}, FirstOf(*fields, "SUB"), FirstOf(*fields, "BODY"));
}

Parsed BareEmail(const QString& text) {
  // The whole trimmed text must be one address.
  if (!IsEmailAddress(text)) return std::nullopt;
  return Email({text}, {}, {}, {}, {});
}

Parsed Tel(const QString& text) {
  // Parameters such as ;ext= or ;phone-context= follow the number.
  QString number = PercentDecoded(QStringView(text).mid(4)).section(u';', 0, 0).trimmed();
  if (!IsPhoneNumber(number)) return std::nullopt;
  QJsonObject parsed = Typed("phone");
  parsed.insert(QStringLiteral("number"), number);
  return parsed;
}

// sms:NUMBER[,NUMBER]?body=TEXT (RFC 5724), and mms: alike.
Parsed SmsUri(const QString& text) {
  // Everything after the first colon is read, so sms: and mms: share this reader.
  const QString rest = text.mid(text.indexOf(u':') + 1);
  const qsizetype question = rest.indexOf(u'?');
  QString body;
  // Only the body query item is read, and the others are ignored.
  if (question >= 0)
    body = QUrlQuery(rest.mid(question + 1))
               .queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
  return Sms(PercentDecoded(QStringView(rest).left(question)), body);
}

// SMSTO:NUMBER:TEXT, and MMSTO: alike.
Parsed SmsTo(const QString& text) {
  // mid(6) fits both "SMSTO:" and "MMSTO:".
  const QString rest = text.mid(6);
  const qsizetype colon = rest.indexOf(u':');
  // The body is everything after the first colon, colons included: "SMSTO:+15550100:Hi: there"
  // gives the body "Hi: there". With no colon there is no body.
  return Sms(rest.left(colon), colon < 0 ? QString() : rest.mid(colon + 1));
}

}  // namespace service::forms
